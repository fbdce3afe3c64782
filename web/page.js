// The page around the game: it loads the game once (its compiled module,
// its media, the font), starts a fresh game at every start, brings it the
// keys, the on-screen buttons and the taps, keeps the scores in the
// browser's storage and shows them, and lets the sound rest while nothing
// plays.
'use strict';
(function () {
  var stage = document.getElementById('stage');
  var button = document.getElementById('start');
  var progress = document.getElementById('progress');
  var scores = document.getElementById('scores');
  // What the page is doing, for whoever looks: loading, ready, starting,
  // playing, over (another game offered), broken. While playing, endScreen
  // tells that the game shows "Vous avez perdu" (a tap leaves it).
  var page = window.carolime = { state: 'loading', game: null, endScreen: false };

  // ---- The keys. The game hears only what the page sends it: arrows and
  // Escape, from the keyboard wherever the focus is, from the buttons and
  // from taps, all as the same key events, in the order they come. Every
  // other key keeps its usual meaning (Tab moves between the page's
  // controls), so nothing is ever trapped.
  var GAME_KEYS = { ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, Escape: 27 };
  var keys = null;       // the running game's own element for key events
  var typedEarly = [];   // keys that came between a start and the game

  function send(type, key) {
    if (page.state === 'starting') {
      typedEarly.push([type, key]);
      return;
    }
    if (page.state !== 'playing' || !keys) return;
    var event = new KeyboardEvent(type, { key: key, cancelable: true });
    Object.defineProperty(event, 'keyCode', { value: GAME_KEYS[key] });
    Object.defineProperty(event, 'which', { value: GAME_KEYS[key] });
    keys.dispatchEvent(event);
  }
  function press(key) {
    send('keydown', key);
    send('keyup', key);
  }

  function onKey(event) {
    if (!(event.key in GAME_KEYS) || (page.state !== 'playing' && page.state !== 'starting')) return;
    // With a modifier it is the browser's (Alt+Left goes back) or the
    // system's, never a note.
    if (event.altKey || event.ctrlKey || event.metaKey || event.shiftKey) return;
    event.preventDefault();  // the arrows never scroll the page
    if (event.type === 'keydown' && event.repeat) return;  // a key held is one press
    send(event.type, event.key);
  }
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('keyup', onKey, true);

  // A touch, a pen, or the mouse's main button: what presses a note (the
  // other buttons of a mouse have their own meanings).
  function mainPress(event) {
    return event.pointerType !== 'mouse' || event.button === 0;
  }

  // The three buttons: pressed and released as a key is, by touch, pen or
  // mouse; by the keyboard too (Enter or Space on a focused button).
  [['left', 'ArrowLeft'], ['up', 'ArrowUp'], ['right', 'ArrowRight']].forEach(function (b) {
    var element = document.getElementById(b[0]);
    var down = false;
    element.addEventListener('pointerdown', function (event) {
      if (!mainPress(event)) return;
      event.preventDefault();
      if (down) return;
      down = true;
      element.classList.add('pressed');
      send('keydown', b[1]);
    });
    function up() {
      if (!down) return;
      down = false;
      element.classList.remove('pressed');
      send('keyup', b[1]);
    }
    element.addEventListener('pointerup', up);
    element.addEventListener('pointercancel', up);
    element.addEventListener('pointerleave', up);
    element.addEventListener('click', function (event) {
      if (event.detail === 0) press(b[1]);  // Enter or Space, not a pointer
    });
    // Enter held on a focused button clicks again at every repeat: one
    // press is one note, as for the arrows.
    element.addEventListener('keydown', function (event) {
      if (event.repeat && (event.key === 'Enter' || event.key === ' ')) event.preventDefault();
    });
    element.addEventListener('contextmenu', function (event) { event.preventDefault(); });
  });

  // A tap or click on a note's place on the stage is that note's arrow; on
  // the end screen, anywhere on the stage leaves it, as Escape does.
  var PLACES = [[10, 490, 'ArrowLeft'], [690, 490, 'ArrowRight'], [350, 10, 'ArrowUp']];
  stage.addEventListener('pointerdown', function (event) {
    if (page.state !== 'playing' || event.target === button || !mainPress(event)) return;
    event.preventDefault();
    if (page.endScreen) {
      press('Escape');
      return;
    }
    var box = stage.getBoundingClientRect();
    var x = (event.clientX - box.left) * 800 / box.width;
    var y = (event.clientY - box.top) * 600 / box.height;
    PLACES.forEach(function (p) {
      if (x >= p[0] && x < p[0] + 100 && y >= p[1] && y < p[1] + 100) press(p[2]);
    });
  });

  // ---- The stage takes the largest 4:3 that leaves the buttons and the
  // text in view: their room is measured, not guessed, whatever the text
  // takes on a narrow screen or at a large zoom.
  var main = document.querySelector('main');
  var aside = document.querySelector('aside');
  function makeRoom() {
    var beside = getComputedStyle(main).flexDirection === 'row';
    main.style.setProperty('--side', beside ? Math.ceil(aside.offsetWidth + 16) + 'px' : '0px');
    main.style.setProperty('--below', beside ? '0px' : Math.ceil(aside.offsetHeight + 8) + 'px');
  }
  if (window.ResizeObserver) new ResizeObserver(makeRoom).observe(aside);
  window.addEventListener('resize', makeRoom);
  makeRoom();

  // ---- What happens, told: the page sees each picture the game draws on
  // its screen (a message, a note, the screen cleared to white) as it is
  // drawn, says it in the status region for whoever cannot see the stage,
  // and lights the button of the note shown for as long as it is shown.
  var status = document.getElementById('status');
  var result = document.getElementById('result');
  var screen = null;  // the running game's canvas
  var NOTE_BUTTONS = ['left', 'right', 'up'];
  var told = { round: 0, lit: -1 };
  var TOUCH = window.matchMedia && window.matchMedia('(pointer: coarse)').matches;
  function say(text, urgent) {
    status.setAttribute('aria-live', urgent ? 'assertive' : 'polite');
    status.textContent = text;
  }
  function light(note) {
    if (told.lit === note) return;
    if (told.lit >= 0) document.getElementById(NOTE_BUTTONS[told.lit]).classList.remove('lit');
    told.lit = note;
    if (note >= 0) document.getElementById(NOTE_BUTTONS[note]).classList.add('lit');
  }
  function drawn(text) {
    light(-1);
    if (text === 'Observez attentivement !') {
      told.round++;
      say('Observez attentivement\u00a0! Manche ' + told.round);
    } else if (text === 'C\u2019est \u00e0 vous !' || text === "C'est \u00e0 vous !") {
      say('C\u2019est \u00e0 vous\u00a0! ' + told.round + (told.round > 1 ? ' notes' : ' note'));
    } else if (text === 'Bravo !') {
      say('Bravo\u00a0!');
    } else if (text === 'Vous avez perdu') {
      var record = Math.max(page.record || 0, told.round);
      var way = TOUCH ? 'Touchez l\u2019\u00e9cran pour continuer' : '\u00c9chap pour continuer';
      say('Vous avez perdu. Score\u00a0: ' + told.round + '. Record\u00a0: ' + record + '. ' +
          way + '.', true);
      told.result = 'Score\u00a0: ' + told.round + ' \u00b7 Record\u00a0: ' + record;
      result.textContent = told.result + ' \u2014 ' + way;
      result.hidden = false;
    }
  }
  var PLACES_DRAWN = [[10, 490], [690, 490], [350, 10]];
  var drawImage = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (image) {
    if (screen && this.canvas === screen) {
      if (image && image.carolimeText) {
        drawn(image.carolimeText);
      } else if (arguments.length === 9 && arguments[3] === 100 && arguments[4] === 100) {
        for (var n = 0; n < 3; n++) {
          if (arguments[5] === PLACES_DRAWN[n][0] && arguments[6] === PLACES_DRAWN[n][1]) light(n);
        }
      }
    }
    return drawImage.apply(this, arguments);
  };
  var fillRect = CanvasRenderingContext2D.prototype.fillRect;
  CanvasRenderingContext2D.prototype.fillRect = function (x, y, w, h) {
    if (screen && this.canvas === screen && x === 0 && y === 0 && w === 800 && h === 600) light(-1);
    return fillRect.apply(this, arguments);
  };
  function toldAnew(canvas) {
    screen = canvas;
    told.round = 0;
    told.result = '';
    result.hidden = true;
    light(-1);
  }

  // ---- The sound. Every game of the page plays through one sound context,
  // made at the first start (a page may start sound only then). It rests a
  // second after the last note ends, and wakes before the next one starts.
  var RealAudioContext = window.AudioContext || window.webkitAudioContext;
  var audio = null;
  var playing = 0;
  var restTimer = 0;
  var REST_AFTER_MS = 1000;
  function restSoon() {
    clearTimeout(restTimer);
    restTimer = setTimeout(function () {
      if (playing === 0 && audio.state === 'running') audio.suspend();
    }, REST_AFTER_MS);
  }
  function sharedAudio() {
    if (audio || !RealAudioContext) return audio;
    audio = new RealAudioContext();
    var create = audio.createBufferSource.bind(audio);
    audio.createBufferSource = function () {
      var source = create();
      var start = source.start;
      var started = false;
      source.start = function () {
        var self = this, args = arguments;
        if (!started) {
          started = true;
          playing++;
          clearTimeout(restTimer);
          source.addEventListener('ended', function () {
            if (--playing === 0) restSoon();
          });
        }
        // Never into a sleeping context: woken first, the note starts then.
        if (audio.state === 'running') return start.apply(self, args);
        audio.resume().then(function () { start.apply(self, args); });
      };
      return source;
    };
    return audio;
  }
  if (RealAudioContext) window.AudioContext = window.webkitAudioContext = sharedAudio;
  page.soundState = function () { return audio ? audio.state : 'none'; };

  // ---- The scores, kept by the browser (IndexedDB, where the game's files
  // under /save are kept) and shown beside the stage.
  var SCORES = /^Record : (\d+)\nDernier Score : (\d+)\n$/;
  function showScores(text) {
    var m = text && SCORES.exec(text);
    scores.textContent = m ? 'Record\u00a0: ' + m[1] + ' \u00b7 Dernier Score\u00a0: ' + m[2] : '';
    if (m) page.record = Number(m[1]);
  }

  // What the storage holds, looked at before the game reads it: an entry
  // that is not what the game itself would keep (a broken date, a folder
  // where the score file should be, a score file that is no score) is
  // dropped, with one line in the console, and the next save takes its
  // place. Nothing stored can then stop the game from reading or saving.
  var REGULAR = 0o100000, FOLDER = 0o040000, KIND = 0o170000;
  function sound(key, entry) {
    if (!entry || !(entry.timestamp instanceof Date) || isNaN(entry.timestamp.getTime()) ||
        typeof entry.mode !== 'number') return false;
    var kind = entry.mode & KIND;
    if (key === '/save/score.txt') {
      return kind === REGULAR && entry.contents instanceof Uint8Array &&
        SCORES.test(new TextDecoder('latin1').decode(entry.contents));
    }
    return kind === FOLDER || (kind === REGULAR && entry.contents instanceof Uint8Array);
  }
  function cleanStore() {
    return new Promise(function (done) {
      var open;
      try { open = indexedDB.open('/save'); } catch (none) { done(null); return; }
      var kept = null;
      // A new database: nothing kept yet, and the game makes it as it wants it.
      open.onupgradeneeded = function () { open.transaction.abort(); };
      open.onerror = function () { done(null); };
      open.onsuccess = function () {
        var db = open.result;
        if (!db.objectStoreNames.contains('FILE_DATA')) {
          db.close();
          done(null);
          return;
        }
        var tx = db.transaction('FILE_DATA', 'readwrite');
        tx.objectStore('FILE_DATA').openCursor().onsuccess = function (event) {
          var cursor = event.target.result;
          if (!cursor) return;
          if (!sound(cursor.key, cursor.value)) {
            console.warn('carolime3: a kept entry that the game cannot read was dropped: ' + cursor.key);
            cursor.delete();
          } else if (cursor.key === '/save/score.txt') {
            kept = new TextDecoder('latin1').decode(cursor.value.contents);
          }
          cursor.continue();
        };
        tx.oncomplete = tx.onabort = tx.onerror = function () {
          db.close();
          done(kept);
        };
      };
    });
  }

  // score.txt from the storage, in place before the game starts; the game's
  // save copies it back (and, with the lock, reads it again first).
  function keepScores(module) {
    var FS = module.FS;
    FS.mkdir('/save');
    FS.mount(FS.filesystems.IDBFS, {}, '/save');
    module.addRunDependency('scores');
    cleanStore().then(function () {
      FS.syncfs(true, function (error) {
        if (error) console.warn('carolime3: the kept scores cannot be read: ' + error);
        try {
          FS.writeFile('/score.txt', FS.readFile('/save/score.txt'));
        } catch (none) { /* the first game here */ }
        module.removeRunDependency('scores');
      });
    });
  }

  // ---- Loading, once for the page: the compiled game, its media and the
  // font, with the progress shown and a clear word when a file cannot be
  // had.
  var loaded = { module: null, data: null, font: null };
  // (Their names carry their content's hash, put in when the site is laid
  // out.)
  var FILES = [['{{carolime3.wasm}}', 'module'], ['{{carolime3.data}}', 'data'],
               ['{{police.woff2}}', 'font']];
  var sizes = {};
  function fetchWithProgress(name) {
    return fetch(name).then(function (response) {
      if (!response.ok) throw new Error(name + ': ' + response.status);
      var total = Number(response.headers.get('Content-Length')) || 0;
      sizes[name] = { loaded: 0, total: total };
      if (!response.body || !response.body.getReader) return response.arrayBuffer();
      var reader = response.body.getReader(), parts = [], length = 0;
      function next() {
        return reader.read().then(function (chunk) {
          if (chunk.done) {
            var whole = new Uint8Array(length), at = 0;
            parts.forEach(function (p) { whole.set(p, at); at += p.length; });
            return whole.buffer;
          }
          parts.push(chunk.value);
          length += chunk.value.length;
          sizes[name].loaded = length;
          showProgress();
          return next();
        });
      }
      return next();
    });
  }
  function showProgress() {
    var done = 0, total = 0;
    Object.keys(sizes).forEach(function (k) { done += sizes[k].loaded; total += sizes[k].total || sizes[k].loaded; });
    if (total) progress.value = done / total;
  }
  function loadAll() {
    return Promise.all(FILES.map(function (f) {
      return fetchWithProgress(f[0]).then(function (bytes) {
        if (f[1] === 'module') return WebAssembly.compile(bytes).then(function (m) { loaded.module = m; });
        loaded[f[1]] = bytes;
      });
    })).then(function () {
      var face = new FontFace('police.ttf', loaded.font);
      document.fonts.add(face);
      return face.load();
    });
  }

  // ---- The games. What a game adds to the window or the document stays
  // only as long as the game: it is taken away when the game is over. (The
  // page's own listeners there were added before this.)
  var added = [];
  [window, document].forEach(function (target) {
    var add = target.addEventListener;
    target.addEventListener = function (type, listener, options) {
      added.push([target, type, listener, options]);
      return add.call(target, type, listener, options);
    };
  });
  function forgetGameListeners() {
    added.forEach(function (a) { a[0].removeEventListener(a[1], a[2], a[3]); });
    added = [];
  }

  // A new game on a canvas of its own, from the page's one copy of the game.
  function prepare() {
    var canvas = document.createElement('canvas');
    canvas.width = 800;
    canvas.height = 600;
    var old = stage.querySelector('canvas');
    if (old) stage.removeChild(old);
    stage.insertBefore(canvas, button);
    var own = document.createElement('div');  // never in the page: only the page writes to it
    page.game = { canvas: canvas };  // listeners from here on are the game's
    return createCarolime({
      canvas: canvas,
      keyboardListeningElement: own,
      noAudioDecoding: true,
      instantiateWasm: function (imports, receive) {
        WebAssembly.instantiate(loaded.module, imports).then(function (instance) {
          receive(instance, loaded.module);
        });
        return {};
      },
      getPreloadedPackage: function () { return loaded.data.slice(0); },
      print: function (text) { console.log(text); },
      printErr: function (text) { console.warn(text); },
      preRun: [keepScores, function (module) {
        module.FS.writeFile('/police.ttf', new Uint8Array(loaded.font));
      }],
      onMessage: function (text) { if (text === 'Vous avez perdu') page.endScreen = true; },
      onScoreNotKept: function () { page.scoreNotKept = true; },
      onGameOver: over,
    }).then(function (game) {
      keys = own;
      return game;
    });
  }

  function ready(game) {
    page.game = game;
    page.state = 'ready';
    page.readyAt = performance.now();
    progress.hidden = true;
    button.textContent = TOUCH ? 'Touchez pour jouer' : 'Cliquez pour jouer';
    button.disabled = false;
  }

  function over() {
    var game = page.game;
    page.state = 'over';
    page.endScreen = false;
    keys = null;
    forgetGameListeners();
    try {
      showScores(game.FS.readFile('/save/score.txt', { encoding: 'utf8' }));
    } catch (none) { /* nothing was saved */ }
    if (page.scoreNotKept) {
      // Said once, where the scores stand: the storage refused them.
      page.scoreNotKept = false;
      scores.textContent = 'Le record n\u2019a pas pu \u00eatre gard\u00e9\u00a0: ' +
        'le stockage du navigateur est plein ou indisponible.';
    }
    button.textContent = 'Rejouer';
    button.hidden = false;
    // The score stays where it was shown, under "Rejouer".
    if (told.result) result.textContent = told.result;
    button.disabled = false;
    button.focus();
  }

  function start(game) {
    page.game = game;
    page.state = 'playing';
    button.hidden = true;
    toldAnew(game.canvas);
    // The play area keeps the focus while a game is on, so that a screen
    // reader lets the arrows through to it.
    stage.focus();
    game.callMain([]);
    // What was typed while the game was being made, in order.
    var early = typedEarly;
    typedEarly = [];
    early.forEach(function (k) { send(k[0], k[1]); });
  }

  function broken(error) {
    console.error('carolime3: the game cannot start: ' + error);
    page.state = 'broken';
    progress.hidden = true;
    button.textContent = 'Le jeu n\u2019a pas pu se charger. Touchez pour r\u00e9essayer.';
    button.disabled = false;
    button.onclick = function () { location.reload(); };
  }

  button.addEventListener('click', function () {
    if (page.state !== 'ready' && page.state !== 'over') return;
    var context = sharedAudio();
    if (context && context.state === 'suspended') context.resume();
    button.disabled = true;
    if (page.state === 'ready') {
      start(page.game);
    } else {
      page.state = 'starting';
      prepare().then(start, broken);
    }
  });

  cleanStore().then(showScores);
  loadAll().then(prepare).then(ready, broken);
  // The site kept for the next visit, with the network or without.
  if ('serviceWorker' in navigator) {
    navigator.serviceWorker.register('sw.js').catch(function (error) {
      console.warn('carolime3: the game will not be kept for offline play: ' + error);
    });
  }
})();

// Starts the game in the page: one click to start (a page may play sound
// only after one), the font loaded first, a fresh game for every start, and
// the scores kept in the browser's storage across visits.
'use strict';
(function () {
  var stage = document.getElementById('stage');
  var button = document.getElementById('start');
  // What the page is doing, for whoever looks: loading, ready, playing, over.
  var page = window.carolime = { state: 'loading', game: null };

  // Every game of the page plays through one sound context, made at the
  // first click: a page may start sound only then, and has few contexts.
  var RealAudioContext = window.AudioContext || window.webkitAudioContext;
  var audio = null;
  function sharedAudio() {
    if (!audio && RealAudioContext) audio = new RealAudioContext();
    return audio;
  }
  if (RealAudioContext) window.AudioContext = window.webkitAudioContext = sharedAudio;

  // The browser's lasting storage holds score.txt between visits: mounted at
  // /save and put in place before the game starts; the game's save copies
  // it back there.
  function keepScores(module) {
    var FS = module.FS;
    FS.mkdir('/save');
    FS.mount(FS.filesystems.IDBFS, {}, '/save');
    module.addRunDependency('scores');
    FS.syncfs(true, function (error) {
      if (error) console.error('carolime3: the kept scores cannot be read: ' + error);
      try {
        FS.writeFile('/score.txt', FS.readFile('/save/score.txt'));
      } catch (none) { /* the first game here */ }
      module.removeRunDependency('scores');
    });
  }

  // The font the page loaded for the messages is the game's police.ttf too:
  // fetched once (the browser has it already) and put among its files.
  var font = null;
  function placeFont(module) {
    module.addRunDependency('font');
    font = font || fetch('police.ttf').then(function (response) {
      if (!response.ok) throw new Error('police.ttf: ' + response.status);
      return response.arrayBuffer();
    });
    font.then(function (bytes) {
      module.FS.writeFile('/police.ttf', new Uint8Array(bytes));
      module.removeRunDependency('font');
    }, function (error) {
      console.error('carolime3: ' + error);
      module.removeRunDependency('font');
    });
  }

  // A new game on a canvas of its own, which alone takes the keys.
  function prepare() {
    var canvas = document.createElement('canvas');
    canvas.width = 800;
    canvas.height = 600;
    canvas.tabIndex = 0;
    var old = stage.querySelector('canvas');
    if (old) stage.removeChild(old);
    stage.insertBefore(canvas, button);
    return createCarolime({
      canvas: canvas,
      keyboardListeningElement: canvas,
      noAudioDecoding: true,
      print: function (text) { console.log(text); },
      printErr: function (text) { console.error(text); },
      preRun: [keepScores, placeFont],
      onGameOver: over,
    });
  }

  function ready(game) {
    page.game = game;
    page.state = 'ready';
    page.readyAt = performance.now();
    button.textContent = 'Cliquez pour jouer';
    button.disabled = false;
  }

  function over() {
    page.state = 'over';
    button.textContent = 'Rejouer';
    button.hidden = false;
    button.disabled = false;
  }

  button.addEventListener('click', function () {
    var start = function (game) {
      page.game = game;
      page.state = 'playing';
      button.hidden = true;
      game.canvas.focus();
      game.callMain([]);
    };
    var context = sharedAudio();
    if (context && context.state === 'suspended') context.resume();
    button.disabled = true;
    if (page.state === 'ready') start(page.game);
    else prepare().then(start);
  });

  // The arrows are the game's, never the page's scrolling.
  window.addEventListener('keydown', function (event) {
    if (event.key && event.key.indexOf('Arrow') === 0) event.preventDefault();
  });

  // The messages drawn at start-up need the font already there.
  document.fonts.load('50px "police.ttf"').then(prepare).then(ready, function (error) {
    console.error('carolime3: the game cannot start: ' + error);
    button.textContent = 'Le jeu ne peut pas démarrer';
  });
})();

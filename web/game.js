// The games: each start a fresh one, on a canvas of its own, from the
// page's one copy of the compiled game and its media. What a game adds to
// the window or the document stays only as long as the game: it is taken
// away when the game is over. (The page's own listeners are added before
// the first game is made.)

import { keepScores, spareRead, spareWrite } from './scores.js';

let added = null;
function noteListeners() {
  if (added) return;
  added = [];
  [window, document].forEach((target) => {
    const add = target.addEventListener;
    target.addEventListener = function (type, listener, options) {
      added.push([target, type, listener, options]);
      return add.call(target, type, listener, options);
    };
  });
}

export function forgetGame() {
  if (!added) return;
  added.forEach(([target, type, listener, options]) => target.removeEventListener(type, listener, options));
  added.length = 0;
}

// Gives the game, made and waiting for its start (`callMain`), with
// `canvas`, and `keys`: the element it listens on for keys, which only the
// page writes to. `on` has the page's answers: message(text) for each
// message drawn, phase(kind, number, record) where the game stands,
// scoreNotKept() and over().
export function makeGame(loaded, stage, before, on) {
  noteListeners();
  const canvas = document.createElement('canvas');
  canvas.width = 800;
  canvas.height = 600;
  const old = stage.querySelector('canvas');
  if (old) stage.removeChild(old);
  stage.insertBefore(canvas, before);
  const keys = document.createElement('div');  // never in the page
  const game = {
    canvas: canvas,
    keyboardListeningElement: keys,
    // The page decodes the sounds itself, and the pictures as below.
    noAudioDecoding: true,
    noImageDecoding: true,
    // Each picture decoded by the browser from its bytes, before the game
    // starts, into the pictures the game finds ready: from a Blob, never
    // through a blob: address (emscripten's own way), which a host's
    // strict Content-Security-Policy may refuse.
    preloadPlugins: [{
      canHandle: (name) => /\.jpg$/i.test(name),
      handle(bytes, name, onload, onerror) {
        createImageBitmap(new Blob([bytes], { type: 'image/jpeg' })).then((picture) => {
          game.preloadedImages[name] = picture;
          onload(bytes);
        }, (error) => {
          console.error('carolime3: cannot decode ' + name + ': ' + error);
          onerror();
        });
      },
    }],
    instantiateWasm(imports, receive) {
      WebAssembly.instantiate(loaded.module, imports).then((instance) => receive(instance, loaded.module));
      return {};
    },
    getPreloadedPackage: () => loaded.data.slice(0),
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    preRun: [keepScores, (module) => module.FS.writeFile('/police.ttf', new Uint8Array(loaded.font))],
    onMessage: on.message,
    onPhase: on.phase,
    onScoreNotKept: on.scoreNotKept,
    spareScores: { read: spareRead, write: spareWrite },
    onGameOver: on.over,
  };
  return window.createCarolime(game).then((made) => {
    made.canvas = canvas;
    made.keys = keys;
    return made;
  });
}

// The page around the game: it loads the game once, starts a fresh game at
// every start and wires the page's rooms together: the keys, the sound,
// the kept scores, the loading, and what the player is told.

import { takeKeys } from './keys.js';
import { wakeSound, noteComing, notesOver, soundState, soundControls } from './sound.js';
import { showScores, showNotKept, cleanStore, savedBy, spareRead, keepLeftGame } from './scores.js';
import { loadAll, FILES } from './load.js';
import { follow, over as toldOver, listen, stopListening, whenShown, roundsBegun, phase } from './tell.js';
import { makeGame, forgetGame } from './game.js';
import { TOUCH } from './notes.js';

const stage = document.getElementById('stage');
const button = document.getElementById('start');
const listenButton = document.getElementById('listen');
const progress = document.getElementById('progress');

// What the page is doing, for whoever looks: loading, ready, starting,
// playing, over (another game offered), broken. While playing, endScreen
// tells that the game shows "Vous avez perdu" (a tap leaves it).
const page = window.carolime = {
  state: 'loading', game: null, endScreen: false, record: 0, soundState, sound: soundControls,
};
const keys = takeKeys(page, stage, button);
let loaded = null;
let notKept = false;  // the storage refused this game's scores

// The sound wakes a second before the notes, and rests on the end screen.
whenShown((text) => {
  if (text === 'Observez attentivement !') noteComing();
  if (text === 'Vous avez perdu') notesOver();
  if (text === 'C\u2019est \u00e0 vous !' || text === "C'est \u00e0 vous !") takeFocus();
});

// The play area keeps the focus while a game is on, so that a screen
// reader lets the arrows through to it (Orca goes into its focus mode
// there) and names it: how to play. It takes it at the game's first turn,
// where nothing sounds, not as the game starts, where the screen reader's
// words would cover the first demonstration. The buttons, out of sight
// since the start, are taken away only once an arrow or a press has come
// to the play area: then the screen reader has surely heard where the
// focus went (an arrow comes through only in its focus mode). Orca,
// seeing a button taken away from beside its focus before it has heard
// of the play area's (two frames were enough in Chromium, not always in
// Firefox, which tells it from another process), takes it for
// the focus itself gone and moves on silently, staying in its browse
// mode, where the arrows move its own reading cursor instead of reaching
// the game.
function takeFocus() {
  if (page.state !== 'playing' || document.activeElement === stage) return;
  stage.focus();
}
function putOffersAway() {
  if (page.state === 'playing' && document.activeElement === stage) button.hidden = listenButton.hidden = true;
}
document.addEventListener('keydown', (event) => { if (event.key.startsWith('Arrow')) putOffersAway(); }, true);
document.addEventListener('pointerdown', putOffersAway, true);

// The stage takes the largest 4:3 that leaves the buttons and the text in
// view: their room is measured, not guessed, whatever the text takes on a
// narrow screen or at a large zoom. With very little room, only the buttons
// stand beside the stage, and the text goes below it.
const main = document.querySelector('main');
const aside = document.querySelector('aside');
const pad = document.getElementById('pad');
function makeRoom() {
  const compact = getComputedStyle(aside).display === 'contents';
  const beside = compact || getComputedStyle(main).flexDirection === 'row';
  // (A scroll bar, where the page scrolls, takes its own room.)
  const bar = window.innerWidth - document.documentElement.clientWidth;
  const side = (compact ? pad.offsetWidth + 8 : aside.offsetWidth + 16) + bar;
  main.style.setProperty('--side', beside ? Math.ceil(side) + 'px' : '0px');
  main.style.setProperty('--below', beside ? '0px' : Math.ceil(aside.offsetHeight + 8) + 'px');
}
if (window.ResizeObserver) {
  const watch = new ResizeObserver(makeRoom);
  watch.observe(aside);
  watch.observe(pad);
}
window.addEventListener('resize', makeRoom);
makeRoom();

function prepare() {
  page.game = null;
  return makeGame(loaded, stage, button, {
    message(text) { if (text === 'Vous avez perdu') page.endScreen = true; },
    phase,
    scoreNotKept() { notKept = true; },
    over: ended,
  }).then((game) => { page.game = game; return game; });
}

function offer(text) {
  button.textContent = text;
  button.hidden = listenButton.hidden = false;
  stage.classList.remove('playing');
  button.disabled = listenButton.disabled = false;
  button.removeAttribute('aria-disabled');
}

function ready() {
  page.state = 'ready';
  page.readyAt = performance.now();
  progress.hidden = true;
  offer(TOUCH ? 'Touchez pour jouer' : 'Cliquez pour jouer');
}

function start(game) {
  page.state = 'playing';
  // The buttons go out of sight (the stage's "playing" look); the play
  // area takes the focus at the first turn.
  stage.classList.add('playing');
  follow(game.canvas, page.record);
  game.callMain([]);
  keys.listenOn(game.keys);
}

function ended() {
  page.state = 'over';
  page.endScreen = false;
  keys.listenOn(null);
  forgetGame();
  toldOver();
  const saved = savedBy(page.game);
  if (saved) page.record = showScores(saved);
  if (notKept) {
    notKept = false;
    showNotKept();
  }
  offer('Rejouer');
  button.focus();
}

function broken(error) {
  console.error('carolime3: the game cannot start: ' + error);
  window.carolimeBroken(FILES.map(([name]) => name));
}

button.addEventListener('click', () => {
  if (page.state !== 'ready' && page.state !== 'over') return;
  stopListening();
  wakeSound();
  // (The button keeps the focus until the play area takes it: a disabled
  // one would lose it to the page, from where Orca follows the focus into
  // the play area without a word and without its focus mode.)
  button.setAttribute('aria-disabled', 'true');
  listenButton.disabled = true;
  if (page.state === 'ready') {
    start(page.game);
  } else {
    page.state = 'starting';
    prepare().then(start, broken);
  }
});
listenButton.addEventListener('click', () => {
  if (page.game && (page.state === 'ready' || page.state === 'over')) listen(page.game, wakeSound);
});

cleanStore().then((text) => { page.record = showScores(spareRead() || text); });
// A game on as the page goes ends there, its score kept (nothing before
// its first round). A page kept by the browser and shown again goes on
// with it, and its own end saves again.
window.addEventListener('pagehide', () => {
  if (page.state === 'playing' && roundsBegun() > 0) keepLeftGame(roundsBegun(), page.record);
});
loadAll(progress).then((files) => { loaded = files; return prepare(); }).then(ready, broken);
// The site kept for the next visit, with the network or without. Where a
// file of the game came altered (a host or a proxy changed it), the game
// plays now but cannot be kept: said once.
if ('serviceWorker' in navigator) {
  navigator.serviceWorker.addEventListener('message', (event) => {
    const offline = document.getElementById('offline');
    if (!event.data || event.data.carolime3 !== 'not-offline' || !offline.hidden) return;
    console.warn('carolime3: the game will not be kept for offline play: ' + event.data.file);
    offline.textContent = 'Le jeu ne pourra pas se jouer hors ligne\u00a0: un de ses fichiers ' +
      'est arriv\u00e9 modifi\u00e9 par le r\u00e9seau ou l\u2019h\u00e9bergeur.';
    offline.hidden = false;
  });
  navigator.serviceWorker.startMessages();
  navigator.serviceWorker.register('sw.js').catch((error) => {
    console.warn('carolime3: the game will not be kept for offline play: ' + error);
  });
}

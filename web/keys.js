// The keys. The game hears only what the page sends it: arrows and Escape,
// from the keyboard wherever the focus is, from the on-screen buttons and
// from taps on the stage, all as the same key events, in the order they
// come. Every other key keeps its usual meaning (Tab moves between the
// page's controls, an arrow with a modifier is the browser's), so nothing
// is ever trapped.

import { NOTES } from './notes.js';
import { wakeBeforeKey } from './sound.js';

const GAME_KEYS = { ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, Escape: 27 };

// A touch, a pen, or the mouse's main button: what presses a note (the
// other buttons of a mouse have their own meanings).
function mainPress(event) {
  return event.pointerType !== 'mouse' || event.button === 0;
}

// Follows `page.state`: keys typed while a game is being made ('starting')
// wait for it; while one plays ('playing') they go to the element it
// listens on, given by `listenOn`. On the end screen (`page.endScreen`) a
// tap anywhere on the stage is Escape.
export function takeKeys(page, stage, startButton) {
  let target = null;
  let early = [];
  // Keys held for the next task, in order: an arrow that wakes the
  // resting sound, and whatever comes before the game has it.
  let handOver = null;
  const hop = new MessageChannel();
  hop.port1.onmessage = () => {
    const keys = handOver;
    handOver = null;
    keys.forEach(([type, key]) => deliver(type, key));
  };

  function send(type, key) {
    if (handOver) {
      handOver.push([type, key]);
      return;
    }
    if (type === 'keydown' && key !== 'Escape' && page.state === 'playing' && target && wakeBeforeKey()) {
      handOver = [[type, key]];
      hop.port2.postMessage(null);
      return;
    }
    deliver(type, key);
  }
  function deliver(type, key) {
    if (page.state === 'starting') {
      early.push([type, key]);
      return;
    }
    if (page.state !== 'playing' || !target) return;
    const event = new KeyboardEvent(type, { key: key, cancelable: true });
    Object.defineProperty(event, 'keyCode', { value: GAME_KEYS[key] });
    Object.defineProperty(event, 'which', { value: GAME_KEYS[key] });
    target.dispatchEvent(event);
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

  // The three buttons: pressed and released as a key is, by touch, pen or
  // mouse; by the keyboard too (Enter or Space on a focused button).
  NOTES.forEach(({ button, key }) => {
    const element = document.getElementById(button);
    let down = false;
    element.addEventListener('pointerdown', (event) => {
      if (!mainPress(event)) return;
      event.preventDefault();
      if (down) return;
      down = true;
      element.classList.add('pressed');
      send('keydown', key);
    });
    function up() {
      if (!down) return;
      down = false;
      element.classList.remove('pressed');
      send('keyup', key);
    }
    element.addEventListener('pointerup', up);
    element.addEventListener('pointercancel', up);
    element.addEventListener('pointerleave', up);
    element.addEventListener('click', (event) => {
      if (event.detail === 0) press(key);  // Enter or Space, not a pointer
    });
    // Enter held on a focused button clicks again at every repeat: one
    // press is one note, as for the arrows.
    element.addEventListener('keydown', (event) => {
      if (event.repeat && (event.key === 'Enter' || event.key === ' ')) event.preventDefault();
    });
    element.addEventListener('contextmenu', (event) => event.preventDefault());
  });

  // A tap or click on a note's place on the stage is that note's arrow; on
  // the end screen, anywhere on the stage leaves it, as Escape does.
  stage.addEventListener('pointerdown', (event) => {
    if (page.state !== 'playing' || event.target === startButton || !mainPress(event)) return;
    event.preventDefault();
    if (page.endScreen) {
      press('Escape');
      return;
    }
    const box = stage.getBoundingClientRect();
    const x = (event.clientX - box.left) * 800 / box.width;
    const y = (event.clientY - box.top) * 600 / box.height;
    NOTES.forEach(({ place: [left, top], key }) => {
      if (x >= left && x < left + 100 && y >= top && y < top + 100) press(key);
    });
  });

  return {
    // The running game's element for key events (null: no game), then what
    // was typed while it was being made, in order.
    listenOn(element) {
      target = element;
      if (!element) return;
      const waiting = early;
      early = [];
      waiting.forEach(([type, key]) => send(type, key));
    },
  };
}

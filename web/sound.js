// The sound. Every game of the page plays through one sound context, made
// at the first start (a page may start sound only then). It rests when no
// note can come for a while, and wakes before the next one.
//
// A context said to run is not yet a sound that goes out: WebKit's output
// starts some 60 ms after resume() resolves, and what the page starts
// before that may never be heard. So the output is confirmed after the
// context is made and after each wake: a silent moment played through it,
// whose end the engine reports only once it has rendered that far. In
// WebKit notes wait for that (within a bound: a context whose output never
// starts still plays, unheard, rather than stopping the game). Chromium
// and Firefox play whole what is started into a context that is waking
// (its clock stands still until it runs): there a note starts at its key,
// and its sound comes with the wake.
//
// Waking a context takes a few milliseconds in Chromium but most of a
// second in Firefox, and in WebKit a note waits for its output: so where
// waking is slow, or the output lags, the context rests only where the
// page has a second's notice of the next note: the end screen (a new game
// shows "Observez attentivement !" a second before its first note, and
// the context wakes then), or a long think. Elsewhere it rests a second
// after the last note ends. What the page asked of the
// context is tracked here: Firefox still says "running" right after
// suspend().

const RealAudioContext = window.AudioContext || window.webkitAudioContext;
const REST_AFTER_MS = 1000;        // after the last note, where waking is quick
const LONG_THINK_MS = 30000;       // where it is slow: a turn this long rests
const SLOW_WAKE_MS = 100;          // a wake that took longer than this is slow
const CONFIRM_MAX_MS = 400;        // the longest the output's start is awaited
let audio = null;
let playing = 0;
let restTimer = 0;
let asleep = false;                // as the page asked, not as the browser says
let confirmed = false;             // the output seen running since the last wake
let createSource = null;           // the context's own createBufferSource
let change = Promise.resolve();    // suspend() and resume(), one after another
let waking = null;                 // the wake on its way, if any
let wakeMs = 0;                    // how long the last resume() took
// WebKit (Safari, and every browser of an iPhone) loses what starts before
// its output does; the engines that do not are named by their own words.
const OUTPUT_LAGS = !/Chrome\/|Chromium\/|Firefox\//.test(navigator.userAgent);

function rest() {
  clearTimeout(restTimer);
  if (!audio || asleep || playing > 0) return;
  asleep = true;
  confirmed = false;
  change = change.then(() => audio.suspend()).catch(() => {});
}

// Resolves once the context has rendered a silent moment started now (or
// after CONFIRM_MAX_MS).
function outputRuns() {
  return new Promise((resolve) => {
    const timer = setTimeout(resolve, CONFIRM_MAX_MS);
    let probe;
    if (audio.createConstantSource) {
      probe = audio.createConstantSource();
      probe.offset.value = 0;
    } else {
      probe = createSource();
      probe.buffer = audio.createBuffer(1, 1, audio.sampleRate);
    }
    probe.connect(audio.destination);
    probe.onended = () => { clearTimeout(timer); resolve(); };
    probe.start();
    probe.stop(audio.currentTime + 1 / audio.sampleRate);
  });
}

function awake() {
  return confirmed && !asleep && audio.state === 'running';
}

// Wakes the context and confirms its output; a wake already on its way
// (and no rest asked since) is the one waited for.
function wake() {
  clearTimeout(restTimer);
  if (!audio || awake()) return change;
  if (waking && !asleep) return waking;
  const fromRest = asleep;
  asleep = false;
  const woken = change = change.then(() => {
    // (How long the context takes to wake from a rest is what decides how
    // eagerly it rests, its first start not counted; its output's start, a
    // loaded machine's time included, is waited for on top.)
    const asked = performance.now();
    return audio.resume().then(() => {
      if (fromRest) wakeMs = performance.now() - asked;
      return outputRuns();
    }).then(() => {
      confirmed = !asleep;
    });
  }).catch(() => {}).then(() => {
    if (waking === woken) waking = null;
  });
  waking = woken;
  return woken;
}

function restSoon(afterMs) {
  clearTimeout(restTimer);
  restTimer = setTimeout(rest, afterMs);
}

// The page's one context (null where the browser has none), made at the
// first call: each sound started in it keeps it awake while it plays.
export function sharedAudio() {
  if (audio || !RealAudioContext) return audio;
  // The lowest latency the engine gives (Chromium's 'interactive', its
  // default, holds a note 9 ms longer on its way out).
  try {
    audio = new RealAudioContext({ latencyHint: 0 });
  } catch (error) {
    audio = new RealAudioContext();
  }
  createSource = audio.createBufferSource.bind(audio);
  audio.createBufferSource = function () {
    const source = createSource();
    const start = source.start;
    let started = false;
    source.start = function (...args) {
      if (!started) {
        started = true;
        playing++;
        clearTimeout(restTimer);
        source.addEventListener('ended', () => {
          if (--playing === 0) restSoon(OUTPUT_LAGS || wakeMs > SLOW_WAKE_MS ? LONG_THINK_MS : REST_AFTER_MS);
        });
      }
      // Where the output lags its context, never into a sleeping context
      // nor one whose output has not been seen running: woken first, the
      // note starts then. Elsewhere it starts at once, into the wake.
      if (awake()) return start.apply(this, args);
      const woken = wake();
      if (!OUTPUT_LAGS) return start.apply(this, args);
      woken.then(() => start.apply(this, args));
    };
    return source;
  };
  return audio;
}

// Woken at a player's gesture, so that the first note is on time.
export function wakeSound() {
  const context = sharedAudio();
  wake();
  return context;
}

// A key that may call for a note, while the sound rests: its wake asked
// now, before the game takes the key (true then). The engine hears of it
// only once the script of the moment has run (Firefox, between tasks):
// the game, handed the key a task later, draws its answer while the
// output starts, not before.
export function wakeBeforeKey() {
  if (!audio || !asleep) return false;
  wake();
  return true;
}

// A note may be needed within a second ("Observez attentivement !"): awake
// by then.
export function noteComing() {
  wake();
}

// No note for a while (the end screen): rest once the last one is over.
export function notesOver() {
  if (playing === 0) restSoon(REST_AFTER_MS);
}

export function soundState() {
  return audio ? audio.state : 'none';
}

// For whoever looks (the tests): rest now, as the page would; whether the
// page has asked the context to rest; how long the last wake took.
export const soundControls = { rest, asleep: () => asleep, wakeMs: () => wakeMs };

// The games make their context as the browser's own: they get the page's.
if (RealAudioContext) window.AudioContext = window.webkitAudioContext = sharedAudio;

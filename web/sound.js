// The sound. Every game of the page plays through one sound context, made
// at the first start (a page may start sound only then). It rests a second
// after the last note ends, and wakes before the next one starts.

const RealAudioContext = window.AudioContext || window.webkitAudioContext;
const REST_AFTER_MS = 1000;
let audio = null;
let playing = 0;
let restTimer = 0;

function restSoon() {
  clearTimeout(restTimer);
  restTimer = setTimeout(() => {
    if (playing === 0 && audio.state === 'running') audio.suspend();
  }, REST_AFTER_MS);
}

// The page's one context (null where the browser has none), made at the
// first call: each sound started in it keeps it awake while it plays.
export function sharedAudio() {
  if (audio || !RealAudioContext) return audio;
  audio = new RealAudioContext();
  const create = audio.createBufferSource.bind(audio);
  audio.createBufferSource = function () {
    const source = create();
    const start = source.start;
    let started = false;
    source.start = function (...args) {
      if (!started) {
        started = true;
        playing++;
        clearTimeout(restTimer);
        source.addEventListener('ended', () => {
          if (--playing === 0) restSoon();
        });
      }
      // Never into a sleeping context: woken first, the note starts then.
      if (audio.state === 'running') return start.apply(this, args);
      audio.resume().then(() => start.apply(this, args));
    };
    return source;
  };
  return audio;
}

// Woken at a player's gesture, so that the first note is on time.
export function wakeSound() {
  const context = sharedAudio();
  if (context && context.state === 'suspended') context.resume();
  return context;
}

export function soundState() {
  return audio ? audio.state : 'none';
}

// The games make their context as the browser's own: they get the page's.
if (RealAudioContext) window.AudioContext = window.webkitAudioContext = sharedAudio;

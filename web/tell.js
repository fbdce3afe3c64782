// What happens, told: the page sees each picture the game draws on its
// screen (a message, a note, the screen cleared to white) as it is drawn,
// says it in the status region for whoever cannot see the stage, shows the
// round and whose turn it is beside the stage, lights the button of the
// note shown for as long as it is shown, and puts the score on the stage
// at the end.

import { NOTES, TOUCH } from './notes.js';

const status = document.getElementById('status');
const turn = document.getElementById('turn');
const result = document.getElementById('result');
const WAY_ON = TOUCH ? 'Touchez l\u2019\u00e9cran ou \u00c9chap pour continuer' : '\u00c9chap pour continuer';
const NB = '\u00a0';

let screen = null;  // the running game's canvas
let round = 0;
let lit = -1;
let ended = '';     // the end's score and record, kept under "Rejouer"
let record = 0;

function say(text, urgent) {
  status.setAttribute('aria-live', urgent ? 'assertive' : 'polite');
  status.textContent = text;
}

function light(note) {
  if (lit === note) return;
  if (lit >= 0) document.getElementById(NOTES[lit].button).classList.remove('lit');
  lit = note;
  if (note >= 0) document.getElementById(NOTES[note].button).classList.add('lit');
}

let onShown = () => {};
// `callback(text)` hears of each message as it is drawn.
export function whenShown(callback) {
  onShown = callback;
}

// What is said as a demonstration begins: the round, in words short enough
// to be over before its first note, a second later (as a screen reader
// says them at its usual rate, up to round 40). Nothing as the first
// begins: the player has just pressed the start, which a screen reader
// says back ("entrée") for half of that second, and words after it would
// cover the first note; the first turn then says how many notes.
export function watchWords(n) {
  return n > 1 ? 'Manche ' + n + '.' : '';
}

function drawn(text) {
  light(-1);
  onShown(text);
  if (text === 'Bravo !') say('Bravo' + NB + '!');
}

// Where the game stands, in its own count, told by the game right after it
// shows it: the demonstration of round `number` (again, where it is played
// again once the page is seen: the same round), the turn of `number`
// notes, the end with the score `number` and the record it leaves.
export const WATCHING = 0, TURN = 1, ENDED = 2;
export function phase(kind, number, recordLeft) {
  if (!screen) return;
  if (kind === WATCHING) {
    round = number;
    say(watchWords(round));
    turn.textContent = 'Manche ' + round + ' \u00b7 observez';
  } else if (kind === TURN) {
    const notes = number + (number > 1 ? ' notes' : ' note');
    say('C\u2019est \u00e0 vous' + NB + '! ' + notes);
    turn.textContent = 'Manche ' + round + ' \u00b7 \u00e0 vous' + NB + ': ' + notes;
  } else if (kind === ENDED) {
    round = number;
    const best = Math.max(record, recordLeft, number);
    say('Vous avez perdu. Score' + NB + ': ' + number + '. Record' + NB + ': ' + best + '. ' +
        WAY_ON + '.', true);
    turn.textContent = 'Partie termin\u00e9e';
    ended = 'Score' + NB + ': ' + number + ' \u00b7 Record' + NB + ': ' + best;
    result.textContent = ended + ' \u2014 ' + WAY_ON;
    result.hidden = false;
  }
}

// Every drawing on the game's screen passes here first.
const drawImage = CanvasRenderingContext2D.prototype.drawImage;
CanvasRenderingContext2D.prototype.drawImage = function (image, ...rest) {
  if (screen && this.canvas === screen) {
    if (image && image.carolimeText) {
      drawn(image.carolimeText);
    } else if (rest.length === 8 && rest[2] === 100 && rest[3] === 100) {
      NOTES.forEach((note, n) => {
        if (rest[4] === note.place[0] && rest[5] === note.place[1]) light(n);
      });
    }
  }
  return drawImage.call(this, image, ...rest);
};
const fillRect = CanvasRenderingContext2D.prototype.fillRect;
CanvasRenderingContext2D.prototype.fillRect = function (x, y, w, h) {
  if (screen && this.canvas === screen && x === 0 && y === 0 && w === 800 && h === 600) light(-1);
  return fillRect.apply(this, arguments);
};

// A new game on `canvas`, with the record kept so far.
export function follow(canvas, recordSoFar) {
  stopListening();
  screen = canvas;
  record = recordSoFar;
  round = 0;
  ended = '';
  result.hidden = true;
  turn.textContent = '';
  light(-1);
}

// The rounds begun in the game on (0: none on): its score, were it to end
// now.
export function roundsBegun() {
  return screen ? round : 0;
}

// The game is over: its score stays where it was shown, under "Rejouer".
export function over() {
  screen = null;
  light(-1);
  if (ended) result.textContent = ended;
}

// ---- "Écouter les notes": each note heard with its name, its button lit,
// before a game or between two; each name said in full before the next
// note, as a screen reader says it (it hears of the name a quarter of a
// second after the note starts, later on a busy machine, whose speech
// comes slower too: a name took 2.3 s there); the first note after the
// screen reader has said back the key that asked for them.
export const LISTEN_STEP_MS = 3200;
export const LISTEN_LEAD_MS = 600;
// A page hidden while they play (another tab, the phone's screen off) stops
// them, and plays them again, whole, from the first, once it is seen: no
// note is played to nobody.
let listening = [];
let asked = null;   // the game and the sound's waking, while they play
let again = null;   // the same, put off until the page is seen
const decoded = {};
export function stopListening() {
  listening.forEach((stop) => stop());
  listening = [];
  asked = again = null;
  light(-1);
}
document.addEventListener('visibilitychange', () => {
  if (document.hidden) {
    if (!asked) return;
    const wanted = asked;
    stopListening();
    again = wanted;
  } else if (again) {
    const [game, wake] = again;
    again = null;
    listen(game, wake);
  }
});
// `wake()` gives the sound context, awake.
export function listen(game, wake) {
  stopListening();
  const audio = wake();
  if (!audio) return;
  asked = [game, wake];
  NOTES.forEach((note, n) => {
    let source = null;
    const timer = setTimeout(() => {
      const play = (buffer) => {
        if (!listening.length) return;
        source = audio.createBufferSource();
        source.buffer = buffer;
        source.connect(audio.destination);
        source.start();
        light(n);
        say(note.name);
      };
      if (decoded[n]) return play(decoded[n]);
      const bytes = game.FS.readFile(note.song);
      audio.decodeAudioData(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length))
        .then((buffer) => { decoded[n] = buffer; play(buffer); },
              (error) => console.warn('carolime3: ' + note.song + ': ' + error));
    }, LISTEN_LEAD_MS + n * LISTEN_STEP_MS);
    listening.push(() => { clearTimeout(timer); if (source) source.stop(); });
  });
  const done = setTimeout(() => { light(-1); listening = []; asked = null; },
                         LISTEN_LEAD_MS + NOTES.length * LISTEN_STEP_MS);
  listening.push(() => clearTimeout(done));
}

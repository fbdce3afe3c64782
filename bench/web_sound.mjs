// Key -> sound at the sink in the web build, in headless Chromium, in
// Firefox ESR and in WebKit (WebKitGTK's MiniBrowser through its
// WebKitWebDriver, in an X server of the bench's own), on a PulseAudio and
// on a PipeWire server of the bench's own
// (tests/sink.mjs): the first note of a game (its picture -> the sink), a
// key after the sound has rested (the page's own rest, then 1.5 s, so that
// the server's sink suspends too), and a key with the output open (right
// after the note before it ended). Each key is timed when the bench sends
// it (puppeteer's round trip to the browser included), and in the page
// from the key event's own time to the note's start(). Beside the game, in
// the same browser on the same server, a bare page: one AudioBuffer (the
// start of the game's own note for that arrow) started in its keydown
// handler, in a context with the lowest latency (latencyHint: 0), timed
// the same way, its keys alternating with the game's key by key (it in a
// window beside the game's; in WebKit, driven one window at a time, after
// the games). A benchmark: it prints figures and judges none.
//
//     node bench/web_sound.mjs build/web/site NODE_MODULES_FOLDER [rounds [browsers [servers [windowed]]]]
//
// (browsers: a comma-separated list of chromium, firefox, webkit; servers:
// of pulseaudio, pipewire; all by default. `windowed`: Chromium and Firefox
// in a window of an X server of the bench's own, not headless, as a
// player has them.)
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  firefoxOptions, host, keepScreens, noteNotesDrawn, screenDrawn, soundServer, record, until, now, watchDemonstration,
} from '../tests/sink.mjs';
import { webkit, xServer } from '../tests/webdriver.mjs';

const site = path.resolve(process.argv[2]);
const puppeteer = createRequire(path.join(path.resolve(process.argv[3]), 'index.js'))('puppeteer-core');
const rounds = Number(process.argv[4] || 5);
const browsers = (process.argv[5] || 'chromium,firefox,webkit').split(',');
const servers = (process.argv[6] || 'pulseaudio,pipewire').split(',');
const windowed = process.argv[7] === 'windowed' ? xServer() : null;
const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp'];
// How long a page's sound rests before a key "after a rest" (the sink
// suspends after a second idle).
const RESTED_MS = 1500;

// One tab of the browser `kind`, the same few calls whatever drives it:
// puppeteer (Chromium, Firefox) or WebDriver (WebKit, whose scripts for a
// new page run once it has loaded: they only wrap what the game calls
// later).
async function launch(kind, env, profile) {
  if (kind === 'webkit') {
    const browser = await webkit(env);
    const scripts = [];
    return {
      addScript: (fn) => scripts.push(fn),
      async goto(url) {
        await browser.goto(url);
        for (const fn of scripts) await browser.evaluate(fn);
      },
      evaluate: (fn, ...args) => browser.evaluate(fn, ...args),
      click: (selector) => browser.click(selector),
      press: (key) => browser.press(key),
      close: () => browser.close(),
    };
  }
  if (windowed) env = { ...env, DISPLAY: await windowed.display };
  const browser = await (kind === 'firefox' ? puppeteer.launch({ ...firefoxOptions(profile, env), headless: !windowed })
                                            : puppeteer.launch({
    browser: 'chrome', executablePath: '/usr/bin/chromium', headless: !windowed, userDataDir: profile, env,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--no-first-run',
           ...(windowed ? ['--disable-gpu', '--window-size=1100,900'] : [])],
    ignoreDefaultArgs: ['--mute-audio'],
  }));
  const tab = (page) => ({
    addScript: (fn) => page.evaluateOnNewDocument(fn),
    goto: (url) => page.goto(url),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    click: (selector) => page.click(selector),
    press: (key) => page.keyboard.press(key),
  });
  return {
    ...tab(await browser.newPage()),
    // A second page, in a window of its own beside the first (a tab
    // behind it would be hidden, and the game pauses in a hidden page).
    window: async () => tab(await browser.newPage({
      type: 'window', windowBounds: { left: 1100, top: 0, width: 500, height: 300 },
    })),
    close: () => browser.close(),
  };
}

// In a page, from its first line: each key as the browser timed it, and
// each sound's start(), on the page's clock.
function noteKeysAndStarts() {
  window.__keys = [];
  window.__starts = [];
  // (WebKit's event times may stand on another clock: where one is not
  // within the last second, the handler's own moment.)
  document.addEventListener('keydown', (e) => {
    const handled = performance.now();
    window.__keys.push(e.timeStamp <= handled && handled - e.timeStamp < 1000 ? e.timeStamp : handled);
  }, true);
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    window.__starts.push(performance.now());
    return start.apply(this, args);
  };
}

// In `tab`: from the last key to the first sound started after it, once
// there is one (within a second; Firefox's clock counts whole
// milliseconds, so 0 ms is common there).
async function keyToStart(tab) {
  const found = await until(() => tab.evaluate(() => {
    const key = window.__keys[window.__keys.length - 1];
    const started = window.__starts.find((t) => t >= key);
    return started === undefined ? null : { ms: started - key };
  }), 1);
  return found ? found.ms : null;
}

// The bare page: the start of the game's own note for the arrow (its
// first 0.3 s, taken from the game's WAV file: each note's attack, and so
// the moment the sink hears it, as the game's) started in its keydown
// handler, in a context of the lowest latency made at the first key (a
// page's sound needs a gesture), resumed in the handler where it rests.
// Each buffer is as long as a note (0.85 s, silent after its first 0.3 s):
// WebKit starts a sound some 50 ms later while another still plays.
function noteStart(file) {
  const wav = readFileSync(new URL(`../media/songs/${file}`, import.meta.url));
  let at = 12;
  while (wav.toString('latin1', at, at + 4) !== 'data') at += 8 + wav.readUInt32LE(at + 4);
  return wav.subarray(at + 8, at + 8 + Math.round(44100 * 0.3) * 2).toString('base64');
}
const BARE = 'data:text/html;charset=utf-8,' + encodeURIComponent(`<!DOCTYPE html><title>bare</title><p>bare
<script>
const starts = { ArrowLeft: '${noteStart('trumpet.wav')}', ArrowRight: '${noteStart('guitar.wav')}',
                 ArrowUp: '${noteStart('banjo.wav')}' };
let audio = null;
const notes = {};
window.rest = () => audio && audio.suspend();
window.wake = () => audio && audio.resume();
document.addEventListener('keydown', (e) => {
  if (!audio) {
    audio = new AudioContext({ latencyHint: 0 });
    for (const [key, text] of Object.entries(starts)) {
      const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
      const pcm = new Int16Array(bytes.buffer);
      notes[key] = audio.createBuffer(1, Math.round(44100 * 0.85), 44100);
      const samples = notes[key].getChannelData(0);
      for (let i = 0; i < pcm.length; i++) samples[i] = pcm[i] / 32768;
    }
  }
  if (audio.state !== 'running') audio.resume();
  const source = audio.createBufferSource();
  source.buffer = notes[e.key];
  source.connect(audio.destination);
  source.start();
});
</script>`);

const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const bareFigures = () => ({ rested: [], open: [], startRested: [], startOpen: [] });

// One key to the bare page (its sound rested or open as the caller left
// it), timed as the game's are; back once its note is over.
async function bareKey(tab, recorder, figures, rested, arrow = 'ArrowLeft') {
  const key = now();
  await tab.press(arrow);
  const sound = await until(() => recorder.soundAfter(key), 5);
  if (!sound) throw new Error('the bare page was not heard');
  const inPage = await keyToStart(tab);
  if (figures) {
    (rested ? figures.rested : figures.open).push(sound - key);
    if (inPage !== null) (rested ? figures.startRested : figures.startOpen).push(inPage);
  }
  await until(() => recorder.quietFor(150), 5);
}

// The bare page's first key: its context made (not timed).
async function openBare(tab, recorder) {
  await tab.addScript(noteKeysAndStarts);
  await tab.goto(BARE);
  await bareKey(tab, recorder, null, false);
}

// The bare page's figures on their own, in the tab the games were played
// in, after them (WebKit, driven here one window at a time): keys with the
// output open, paced as the game's answers are (550 ms after the last key,
// its note over for 150 ms), and after a rest (suspended, then 1.5 s).
async function measureBare(tab, recorder, keys) {
  const figures = bareFigures();
  await openBare(tab, recorder);
  let lastKey = now();
  for (let i = 1; i <= keys; i++) {
    const rested = i % 3 === 1;
    if (rested) {
      await tab.evaluate(() => window.rest());
      await pause(RESTED_MS);
    } else {
      await until(() => now() - lastKey > 550, 5);
    }
    lastKey = now();
    await bareKey(tab, recorder, figures, rested, ARROWS[i % 3]);
  }
  return figures;
}

async function measure(browserKind, serverKind, url) {
  const server = soundServer(serverKind);
  const profile = mkdtempSync(path.join(tmpdir(), 'carolime-bench-'));
  const figures = { first: [], rested: [], open: [], pictureRested: [], pictureOpen: [], startRested: [],
                    startOpen: [], uncounted: 0, bare: bareFigures() };
  let recorder = null, browser = null;
  try {
    if (!(await server.ready)) throw new Error(serverKind + ' did not start');
    recorder = record(server);
    if (!(await until(() => recorder.bytes() > 0, 15))) throw new Error('nothing recorded');
    browser = await launch(browserKind, server.env, profile);
    const page = browser;
    await page.addScript(noteNotesDrawn);  // each note drawn, and when
    await page.addScript(noteKeysAndStarts);
    await page.addScript(keepScreens);  // each screen, kept by the page as it is drawn
    const drawn = () => page.evaluate(() => window.__drawn.slice());
    const pictureAfter = async (moment) => until(async () => (await drawn()).find((t) => t >= moment), 5);
    // The first note drawn after the page had its key number `n`, both on
    // the page's own clock (Firefox's, coarsened, was seen a few ms behind
    // the bench's: a note drawn a millisecond after its key then seemed
    // drawn before the bench sent it).
    const keysSoFar = () => page.evaluate(() => window.__keys.length);
    const pictureAfterKey = async (n) => until(() => page.evaluate((k) => {
      if (window.__keys.length <= k) return null;
      const key = performance.timeOrigin + window.__keys[k];
      return window.__drawn.find((t) => t >= key) || null;
    }, n), 5);
    const soundAfter = (moment) => until(() => recorder.soundAfter(moment), 5);
    await page.goto(url);
    if (!(await until(() => page.evaluate(() => window.carolime && window.carolime.state === 'ready'), 30))) {
      throw new Error('the page did not get ready');
    }
    // The bare page beside the game, in a window of its own, its keys
    // alternating with the game's; where the browser is driven one window
    // at a time (WebKit), after the games in the game's tab.
    const bare = browser.window ? await browser.window() : null;
    if (bare) await openBare(bare, recorder);
    for (let game = 0; game < 2; game++) {
      const started = now();
      await page.click('#start');
      let answered = 0;
      let lastKey = 0;
      for (let round = 1; round <= rounds; round++) {
        // The demonstration's notes, as the page kept them while it drew
        // them (a bench that looked at the stage itself, one look a round
        // trip, saw only a white stage in Firefox while whole
        // demonstrations were drawn and heard).
        const seen = await watchDemonstration(page, (ok, what) => {
          if (!ok) throw new Error(`round ${round}: ${what} (${answered} answered)`);
        });
        if (seen.length !== round) throw new Error(`round ${round}: ${seen.length} notes shown`);
        if (round === 1) {
          const picture = await pictureAfter(started);
          figures.first.push((await soundAfter(picture)) - picture);
        }
        for (const [i, note] of seen.entries()) {
          const rested = i === 0;
          // Before each of the game's keys, one of the bare page's in the
          // same state: both pages' sound rested and the sink suspended,
          // or both open.
          // (The game, second, has rested longer; in Firefox, resting both
          // twice as long made the game's wake no quicker.)
          if (rested) {
            await page.evaluate(() => window.carolime.sound.rest());
            if (bare) {
              await bare.evaluate(() => window.rest());
              await pause(RESTED_MS);
              await bareKey(bare, recorder, figures.bare, true, ARROWS[note]);
              await bare.evaluate(() => window.rest());
            }
            await pause(RESTED_MS);
          } else {
            // The game ready for the next key (a right answer's note is
            // shown for 500 ms, the keys meanwhile kept for after), the
            // note before it over.
            await until(() => recorder.quietFor(150) && now() - lastKey > 550, 5);
            if (bare) await bareKey(bare, recorder, figures.bare, false, ARROWS[note]);
          }
          // (The game rests its sound a second after its last note; a
          // key after that, the bare page's note in between, is not one
          // with the output open.)
          const counted = rested || !(await page.evaluate(() => window.carolime.sound.asleep()));
          if (!counted) figures.uncounted++;
          const keyNumber = await keysSoFar();
          const key = lastKey = now();
          await page.press(ARROWS[note]);
          const picture = await pictureAfterKey(keyNumber);
          const sound = await soundAfter(key);
          if (!picture || !sound) {
            const screens = await page.evaluate(() => window.__screens.slice(-8).map(([shown]) => shown).join(' '));
            // What the page was doing: whether it thought itself seen, its
            // timers' pace, the last keys and notes drawn on its clock.
            const state = await page.evaluate(() => new Promise((resolve) => {
              const asked = performance.now();
              setTimeout(() => resolve({
                now: Math.round(asked), timer: Math.round(performance.now() - asked),
                visibility: document.visibilityState, focus: document.hasFocus(),
                state: window.carolime && window.carolime.state,
                keys: window.__keys.slice(-3).map(Math.round), drawn: window.__drawn.slice(-3).map(Math.round),
                starts: window.__starts.slice(-3).map(Math.round),
              }), 0);
            }));
            throw new Error(`round ${round}: answer ${i + 1} (${ARROWS[note]}, ${rested ? 'after a rest' : 'output open'}) ` +
                            `was not ${picture ? 'heard' : 'shown'}; the last screens drawn: ${screens}; ` +
                            `the page: ${JSON.stringify(state)}`);
          }
          const inPage = await keyToStart(page);
          if (counted) {
            (rested ? figures.rested : figures.open).push(sound - key);
            if (inPage !== null) (rested ? figures.startRested : figures.startOpen).push(inPage);
            (rested ? figures.pictureRested : figures.pictureOpen).push(sound - picture);
          }
          if (rested && bare) await bare.evaluate(() => window.wake());
          answered++;
        }
        await screenDrawn(page, 'bravo', 5);
      }
      await page.press('Escape');
      await screenDrawn(page, 'gameOver', 10);
      await page.press('Escape');
      await until(() => page.evaluate(() => window.carolime.state === 'over'), 5);
      void answered;
    }
    figures.wakeMs = await page.evaluate(() => window.carolime.sound.wakeMs());
    figures.alternated = !!bare;
    if (!bare) figures.bare = await measureBare(page, recorder, 6 * rounds);
    return figures;
  } finally {
    if (browser) await browser.close();
    if (recorder) recorder.stop();
    server.stop();
    rmSync(profile, { recursive: true, force: true });
  }
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(p / 100 * sorted.length))];
}

function row(what, values) {
  if (!values.length) return console.log(`${what.padEnd(46)} ${'none'.padStart(9)}`);
  const cells = [Math.min(...values), percentile(values, 50), percentile(values, 95), Math.max(...values)]
    .map((v) => v.toFixed(2).padStart(9)).join(' ');
  console.log(`${what.padEnd(46)} ${cells}  ms   ${String(values.length).padStart(3)}`);
}

const median = (values) => percentile(values, 50);
const { server, url } = await host(site);
try {
  for (const browserKind of browsers) {
    for (const serverKind of servers) {
      console.error(`${browserKind} on ${serverKind}: two games of ${rounds} rounds...`);
      const f = await measure(browserKind, serverKind, url);
      console.log(`\n${browserKind}${windowed && browserKind !== 'webkit' ? ' (in a window)' : ''} on a ${serverKind} server of the bench's own, its sink recorded ` +
                  `(a wake of the sound took ${f.wakeMs.toFixed(0)} ms):`);
      console.log(`${''.padEnd(46)} ${'min'.padStart(9)} ${'median'.padStart(9)} ${'p95'.padStart(9)} ` +
                  `${'max'.padStart(9)}       n`);
      row('first note of a game: picture -> sink', f.first);
      row('key -> note started in the page, after a rest', f.startRested);
      row('key -> note started in the page, output open', f.startOpen);
      row('key -> sound at the sink, after a rest', f.rested);
      row('key -> sound at the sink, output open', f.open);
      row('picture -> sink, after a rest', f.pictureRested);
      row('picture -> sink, output open', f.pictureOpen);
      row('bare page: key -> note started, after a rest', f.bare.startRested);
      row('bare page: key -> note started, output open', f.bare.startOpen);
      row('bare page: key -> sink, after a rest', f.bare.rested);
      row('bare page: key -> sink, output open', f.bare.open);
      console.log(f.alternated ? "(the bare page's keys alternating with the game's, in a window beside it" +
                                 (f.uncounted ? `; ${f.uncounted} of the game's keys not counted: its sound had rested` : '') + ')'
                               : "(the bare page's keys after the games, in the same tab)");
      for (const [what, game, bare] of [['output open', f.open, f.bare.open], ['after a rest', f.rested, f.bare.rested]]) {
        if (game.length && bare.length) {
          console.log(`key -> sink, ${what}: the game's median ${(median(game) / median(bare)).toFixed(2)}× the bare page's`);
        }
      }
    }
  }
} finally {
  server.kill();
  if (windowed) windowed.stop();
}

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
// the same browser on the same server, a bare page: one AudioBuffer (a
// tone that starts at once) started in its keydown handler, in a context
// with the lowest latency (latencyHint: 0), timed the same way. A
// benchmark: it prints figures and judges none.
//
//     node bench/web_sound.mjs build/web/site NODE_MODULES_FOLDER [rounds [browsers [servers [windowed]]]]
//
// (browsers: a comma-separated list of chromium, firefox, webkit; servers:
// of pulseaudio, pipewire; all by default. `windowed`: Chromium and Firefox
// in a window of an X server of the bench's own, not headless, as a
// player has them.)
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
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
  const page = await browser.newPage();
  return {
    addScript: (fn) => page.evaluateOnNewDocument(fn),
    goto: (url) => page.goto(url),
    evaluate: (fn, ...args) => page.evaluate(fn, ...args),
    click: (selector) => page.click(selector),
    press: (key) => page.keyboard.press(key),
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

// In `tab`: from the last key to the first sound started after it (null:
// none yet).
function keyToStart(tab) {
  return tab.evaluate(() => {
    const key = window.__keys[window.__keys.length - 1];
    const started = window.__starts.find((t) => t >= key);
    return started === undefined ? null : started - key;
  });
}

// The bare page: a tone started in its keydown handler, in a context of
// the lowest latency made at the first key (a page's sound needs a
// gesture), resumed in the handler where it rests. Its buffer is as long as
// a note's (0.85 s, the tone its first 0.3 s): WebKit starts a sound some
// 50 ms later while another still plays.
const BARE = 'data:text/html;charset=utf-8,' + encodeURIComponent(`<!DOCTYPE html><title>bare</title><p>bare
<script>
let audio = null, tone = null;
window.rest = () => audio && audio.suspend();
document.addEventListener('keydown', () => {
  if (!audio) {
    audio = new AudioContext({ latencyHint: 0 });
    tone = audio.createBuffer(1, audio.sampleRate * 0.85, audio.sampleRate);
    const samples = tone.getChannelData(0);
    for (let i = 0; i < audio.sampleRate * 0.3; i++) samples[i] = 0.5 * Math.sin(2 * Math.PI * 440 * i / audio.sampleRate);
  }
  if (audio.state !== 'running') audio.resume();
  const source = audio.createBufferSource();
  source.buffer = tone;
  source.connect(audio.destination);
  source.start();
});
</script>`);

// The bare page's figures: keys with the output open, paced as the game's
// answers are (550 ms after the last key, its tone over for 150 ms), and
// after a rest (suspended, then 1.5 s).
async function measureBare(tab, recorder, keys) {
  const figures = { rested: [], open: [], startRested: [], startOpen: [] };
  await tab.goto(BARE);
  let lastKey = 0;
  for (let i = 0; i <= keys; i++) {
    const rested = i % 3 === 1;
    if (rested) {
      await tab.evaluate(() => window.rest());
      await new Promise((r) => setTimeout(r, 1500));
    } else {
      await until(() => recorder.quietFor(150) && now() - lastKey > 550, 5);
    }
    const key = lastKey = now();
    await tab.press('ArrowLeft');
    const sound = await until(() => recorder.soundAfter(key), 5);
    if (!sound) throw new Error('the bare page was not heard');
    const inPage = await until(() => keyToStart(tab), 5);
    if (i === 0) continue;  // the context made at this key
    (rested ? figures.rested : figures.open).push(sound - key);
    if (inPage !== null && inPage !== false) (rested ? figures.startRested : figures.startOpen).push(inPage);
  }
  return figures;
}

async function measure(browserKind, serverKind, url) {
  const server = soundServer(serverKind);
  const profile = mkdtempSync(path.join(tmpdir(), 'carolime-bench-'));
  const figures = { first: [], rested: [], open: [], pictureRested: [], pictureOpen: [], startRested: [],
                    startOpen: [] };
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
    const soundAfter = (moment) => until(() => recorder.soundAfter(moment), 5);
    await page.goto(url);
    if (!(await until(() => page.evaluate(() => window.carolime && window.carolime.state === 'ready'), 30))) {
      throw new Error('the page did not get ready');
    }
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
          if (rested) {
            await page.evaluate(() => window.carolime.sound.rest());
            await new Promise((r) => setTimeout(r, 1500));
          } else {
            // The game ready for the next key (a right answer's note is
            // shown for 500 ms, the keys meanwhile kept for after), the
            // note before it over.
            await until(() => recorder.quietFor(150) && now() - lastKey > 550, 5);
          }
          const key = lastKey = now();
          await page.press(ARROWS[note]);
          const picture = await pictureAfter(key);
          const sound = await soundAfter(key);
          if (!picture || !sound) throw new Error(`round ${round}: the answer was not ${picture ? 'heard' : 'shown'}`);
          (rested ? figures.rested : figures.open).push(sound - key);
          const inPage = await until(() => keyToStart(page), 5);
          if (inPage !== null && inPage !== false) (rested ? figures.startRested : figures.startOpen).push(inPage);
          (rested ? figures.pictureRested : figures.pictureOpen).push(sound - picture);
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
    figures.bare = await measureBare(page, recorder, 6 * rounds);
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
      row('bare page: key -> tone started, after a rest', f.bare.startRested);
      row('bare page: key -> tone started, output open', f.bare.startOpen);
      row('bare page: key -> sink, after a rest', f.bare.rested);
      row('bare page: key -> sink, output open', f.bare.open);
      if (f.open.length && f.bare.open.length) {
        console.log(`key -> sink, output open: the game's median ${(median(f.open) / median(f.bare.open)).toFixed(2)}× ` +
                    "the bare page's");
      }
    }
  }
} finally {
  server.kill();
  if (windowed) windowed.stop();
}

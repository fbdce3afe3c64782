// Key -> sound at the sink in the web build, in headless Chromium and in
// Firefox ESR, on a PulseAudio and on a PipeWire server of the bench's own
// (tests/sink.mjs): the first note of a game (its picture -> the sink), a
// key after the sound has rested (the page's own rest, then 1.5 s, so that
// the server's sink suspends too), and a key with the output open (right
// after the note before it ended). Each key is timed when the bench sends
// it (puppeteer's round trip to the browser included), and in the page
// from the key event's own time to the note's start(). A benchmark: it
// prints figures and judges none.
//
//     node bench/web_sound.mjs build/web/site NODE_MODULES_FOLDER [rounds]
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { firefoxOptions, host, noteNotesDrawn, soundServer, record, until, now } from '../tests/sink.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2]);
const puppeteer = createRequire(path.join(path.resolve(process.argv[3]), 'index.js'))('puppeteer-core');
const rounds = Number(process.argv[4] || 5);
const look = new Function(readFileSync(path.join(here, '..', 'tests', 'web_look.js'), 'utf8'));
const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp'];

function launch(kind, env, profile) {
  if (kind === 'firefox') return puppeteer.launch(firefoxOptions(profile, env));
  return puppeteer.launch({
    browser: 'chrome', executablePath: '/usr/bin/chromium', headless: true, userDataDir: profile, env,
    args: ['--no-sandbox', '--autoplay-policy=no-user-gesture-required', '--no-first-run'],
    ignoreDefaultArgs: ['--mute-audio'],
  });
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
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(noteNotesDrawn);  // each note drawn, and when
    // In the page: each key as the browser timed it, and each note's start().
    await page.evaluateOnNewDocument(() => {
      window.__keys = [];
      window.__starts = [];
      document.addEventListener('keydown', (e) => window.__keys.push(e.timeStamp), true);
      const start = AudioBufferSourceNode.prototype.start;
      AudioBufferSourceNode.prototype.start = function (...args) {
        window.__starts.push(performance.now());
        return start.apply(this, args);
      };
    });
    const keyToStart = () => page.evaluate(() => {
      const key = window.__keys[window.__keys.length - 1];
      const started = window.__starts.find((t) => t >= key);
      return started === undefined ? null : started - key;
    });
    const screen = () => page.evaluate(look);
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
      for (let round = 1; round <= rounds; round++) {
        // The demonstration's notes (the same note twice has another
        // screen between).
        const seen = [], screens = [];
        let before = '';
        const watched = await until(async () => {
          const shown = await screen();
          if (shown.startsWith('note') && shown !== before) seen.push(shown);
          if (shown !== before) screens.push(shown);
          before = shown;
          return before === 'white' && seen.length === round;
        }, 30);
        if (!watched) throw new Error(`round ${round}: the demonstration was not seen whole: ${screens}`);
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
            // The game ready for the next key, the note before it over.
            await until(async () => recorder.quietFor(150) && (await screen()) === 'white', 5);
          }
          const key = now();
          await page.keyboard.press(ARROWS[Number(note[4])]);
          const picture = await pictureAfter(key);
          const sound = await soundAfter(key);
          if (!picture || !sound) throw new Error(`round ${round}: the answer was not ${picture ? 'heard' : 'shown'}`);
          (rested ? figures.rested : figures.open).push(sound - key);
          const inPage = await until(keyToStart, 5);
          if (inPage !== null && inPage !== false) (rested ? figures.startRested : figures.startOpen).push(inPage);
          (rested ? figures.pictureRested : figures.pictureOpen).push(sound - picture);
          answered++;
        }
        await until(async () => ['bravo', 'observez'].includes(await screen()), 5);
      }
      await page.keyboard.press('Escape');
      await until(async () => (await screen()) === 'gameOver', 10);
      await page.keyboard.press('Escape');
      await until(() => page.evaluate(() => window.carolime.state === 'over'), 5);
      void answered;
    }
    figures.wakeMs = await page.evaluate(() => window.carolime.sound.wakeMs());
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

const { server, url } = await host(site);
try {
  for (const browserKind of ['chromium', 'firefox']) {
    for (const serverKind of ['pulseaudio', 'pipewire']) {
      console.error(`${browserKind} on ${serverKind}: two games of ${rounds} rounds...`);
      const f = await measure(browserKind, serverKind, url);
      console.log(`\n${browserKind} on a ${serverKind} server of the bench's own, its sink recorded ` +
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
    }
  }
} finally {
  server.kill();
}

// The web build in Firefox ESR (Debian's), driven over WebDriver BiDi by
// puppeteer-core: the site served by web/serve.py, one round answered, a
// wrong arrow, the end screen, the record kept and shown, "Rejouer".
//
//     node tests/firefox_test.mjs build/web/site NODE_MODULES_FOLDER
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import {
  firefoxOptions, host, keepScreens, noteNotesDrawn, notesShown, screenDrawn, soundServer, record, until,
  watchDemonstration,
} from './sink.mjs';

const site = path.resolve(process.argv[2]);
// puppeteer-core, from npm, where the test command put it.
const puppeteer = createRequire(path.join(path.resolve(process.argv[3]), 'index.js'))('puppeteer-core');
const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp'];

test('Firefox plays a round, ends the game, keeps and shows the record, and plays again', async () => {
  const { server, url } = await host(site);
  const profile = mkdtempSync(path.join(tmpdir(), 'carolime-firefox-'));
  const browser = await puppeteer.launch(firefoxOptions(profile));
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 800 });
    await page.evaluateOnNewDocument(keepScreens);
    const state = () => page.evaluate(() => window.carolime && window.carolime.state);
    const waitFor = (name, seconds, seen) => screenDrawn(page, name, seconds, seen);
    const watch = () => watchDemonstration(page, assert.ok);
    const ended = async () => {
      assert.ok(await waitFor('gameOver', 10), 'the end screen');
      await page.keyboard.press('Escape');
      assert.ok(await until(async () => (await state()) === 'over', 5), 'another game offered');
    };

    await page.goto(url);
    assert.ok(await until(async () => (await state()) === 'ready', 30), 'the start is ready');
    await page.click('#start');
    const first = await watch();
    assert.equal(first.length, 1);
    await page.keyboard.press(ARROWS[first[0]]);
    assert.ok(await waitFor('bravo', 10), 'Bravo !');
    const second = await watch();
    assert.deepEqual(second.slice(0, 1), first);
    await page.keyboard.press(ARROWS[(second[0] + 1) % 3]);  // wrong: the game is over
    await ended();
    const kept = await until(() => page.evaluate(() => {
      try { return window.carolime.game.FS.readFile('/save/score.txt', { encoding: 'utf8' }); }
      catch (none) { return null; }
    }), 5);
    assert.equal(kept, 'Record : 2\nDernier Score : 2\n');
    assert.equal(await page.$eval('#scores', (e) => e.textContent), 'Record\u00a0:\u00a02 \u00b7 Dernier\u00a0Score\u00a0:\u00a02');
    // "Rejouer": a fresh game, ended by Escape.
    await page.click('#start');
    assert.equal((await watch()).length, 1);
    await page.keyboard.press('Escape');
    await ended();
  } finally {
    await browser.close();
    server.kill();
    rmSync(profile, { recursive: true, force: true });
  }
});

// ---- Firefox's sound, heard at a sink: a PulseAudio server of the test's
// own (a null sink that suspends when idle, as a desktop's does), its
// monitor recorded with 2 ms of latency.

test('Firefox: a note after a rest on time at the sink, and a key right after a rest heard', async () => {
  const { server, url } = await host(site);
  const pulse = soundServer('pulseaudio');
  const profile = mkdtempSync(path.join(tmpdir(), 'carolime-firefox-'));
  let browser = null, recorder = null;
  try {
    assert.ok(await pulse.ready, 'the sound server listens');
    recorder = record(pulse);
    assert.ok(await until(() => recorder.bytes() > 0, 10), 'the recording begins');
    browser = await puppeteer.launch(firefoxOptions(profile, pulse.env));
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(noteNotesDrawn);  // each note drawn, and when
    await page.evaluateOnNewDocument(keepScreens);
    const state = () => page.evaluate(() => window.carolime && window.carolime.state);
    const waitFor = (name, seconds, seen) => screenDrawn(page, name, seconds, seen);
    // The demonstration's notes, as drawn up to "C'est à vous !".
    const watchNotes = async () => {
      const seen = [];
      assert.ok(await waitFor('avous', 10, seen), 'the demonstration ends');
      return notesShown(seen);
    };
    const drawn = () => page.evaluate(() => window.__drawn.slice());
    // The n-th note drawn, and when its sound reached the sink after it.
    const heard = async (n, seconds) => {
      const pictures = await until(async () => { const d = await drawn(); return d.length > n && d; }, seconds);
      assert.ok(pictures, `note ${n} drawn`);
      const sound = await until(() => recorder.soundAfter(pictures[n]), seconds);
      assert.ok(sound, `note ${n} heard`);
      return sound - pictures[n];
    };

    await page.goto(url);
    assert.ok(await until(async () => (await state()) === 'ready', 30), 'the start is ready');
    await page.click('#start');
    assert.ok(await waitFor('avous', 10));
    const woken = await heard(0, 5);
    // The end screen: the sound rests, then "Rejouer". Its demonstration's
    // note comes a second after "Observez attentivement !", which wakes
    // the sound: on time.
    await page.keyboard.press('Escape');
    assert.ok(await waitFor('gameOver', 10), 'the end screen');
    assert.ok(await until(() => page.evaluate(() => window.carolime.sound.asleep()), 5), 'the sound rests');
    await new Promise((r) => setTimeout(r, 1500));  // the server's sink suspends too
    await page.keyboard.press('Escape');
    assert.ok(await until(async () => (await state()) === 'over', 5));
    await page.click('#start');
    const notes = await watchNotes();
    const afterRest = await heard(1, 5);
    assert.ok(await waitFor('white', 10));
    // A rest, and at once the note's key: the note is heard all the same.
    await page.evaluate((key) => {
      window.carolime.sound.rest();
      for (const type of ['keydown', 'keyup']) document.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true }));
    }, ARROWS[notes[0]]);
    const rightAfter = await heard(2, 5);
    const wake = await page.evaluate(() => window.carolime.sound.wakeMs());
    console.log(`# picture -> sink: first note ${woken.toFixed(1)} ms, after a rest ${afterRest.toFixed(1)} ms, ` +
                `a key right after a rest ${rightAfter.toFixed(1)} ms (a wake takes ${wake.toFixed(0)} ms)`);
    assert.ok(afterRest < 150, `a note after a rest ${afterRest} ms after its picture`);
    // The next round, its sound at rest when the key comes: the wake is
    // asked of the engine first, in the key's own task, and the game has
    // the key a task later (Firefox hears of a wake only once the script
    // of the moment has run: the game's drawing held it up, and a note
    // after a rest reached the sink 10 ms later than a bare page's).
    assert.ok(await waitFor('observez', 10), 'the next round');
    const next = await watchNotes();
    assert.equal(next.length, 2);
    assert.ok(await waitFor('white', 10));
    await page.evaluate(() => window.carolime.sound.rest());
    assert.ok(await until(async () => (await page.evaluate(() => window.carolime.soundState())) === 'suspended', 5),
              'the sound rests');
    const drawnBefore = await page.evaluate(() => window.__drawn.length);
    await page.evaluate((key) => {
      const order = window.__order = [];
      const audio = new AudioContext();  // the page's own, as the games have it
      const resume = audio.resume;
      audio.resume = function () {
        order.push('wake');
        return resume.apply(this, arguments);
      };
      let task = 'the key';
      window.carolime.game.keys.addEventListener('keydown', () => order.push('game, in ' + task), true);
      for (const type of ['keydown', 'keyup']) document.dispatchEvent(new KeyboardEvent(type, { key, bubbles: true }));
      Promise.resolve().then(() => { task = 'a later task'; });
    }, ARROWS[next[0]]);
    assert.ok(await heard(drawnBefore, 5) < 150, 'the note after the wake heard');
    assert.deepEqual(await page.evaluate(() => window.__order), ['wake', 'game, in a later task']);
  } finally {
    if (browser) await browser.close();
    if (recorder) recorder.stop();
    pulse.stop();
    server.kill();
    rmSync(profile, { recursive: true, force: true });
  }
});

// The web build in WebKit (Debian's WebKitGTK, driven by its WebKitWebDriver
// in a window of an X server of the test's own), its sound at a PulseAudio
// server of the test's own (a null sink that suspends when idle, as a
// desktop's does, its monitor recorded): a game by keys and by taps, every
// note started heard, the record kept across a visit, the game offline,
// and "Écouter les notes" heard whole, when the output first starts and
// after a rest.
//
//     node tests/webkit_test.mjs build/web/site
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { host, keepScreens, noteStarts, screenDrawn, soundServer, record, until, watchDemonstration } from './sink.mjs';
import { webkit } from './webdriver.mjs';

const site = path.resolve(process.argv[2]);
const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp'];
const BUTTONS = ['#left', '#right', '#up'];
const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// How long each note (0 left, 1 right, 2 up) sounds in the game's own
// sound file: from its first sample to its last louder than a sink's
// recording counts as sound.
const SOUNDS_MS = ['trumpet', 'guitar', 'banjo'].map((name) => {
  const file = readFileSync(path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'media', 'songs', name + '.wav'));
  let at = 12;
  while (file.toString('latin1', at, at + 4) !== 'data') at += 8 + file.readUInt32LE(at + 4);
  const from = at + 8, to = from + file.readUInt32LE(at + 4);
  let first = -1, last = -1;
  for (let b = from; b + 1 < to; b += 2) {
    if (Math.abs(file.readInt16LE(b)) <= 800) continue;
    if (first < 0) first = b;
    last = b;
  }
  return (last - first) / 2 / 44.1;
});

// Each note started at `moments[i]` (`notes[i]` the note) heard whole at
// the sink: its sound there (gaps under 100 ms, a loaded machine's, taken
// in) as long as the longest of its instrument's, within a tenth, and that
// one three quarters of the sound in its file at least (the sink hears it
// at the game's volume, its quiet tail below what counts as sound).
function heardWhole(recorder, moments, notes, what) {
  const sounds = recorder.sounds(100);
  const lengths = moments.map((moment) => {
    const sound = sounds.find(([from]) => from >= moment - 20 && from < moment + 500);
    return sound ? sound[1] - sound[0] : 0;
  });
  const longest = [0, 1, 2].map((note) => Math.max(0, ...lengths.filter((ms, i) => notes[i] === note)));
  const seen = JSON.stringify(lengths.map(Math.round)) + ' ms for the notes ' + JSON.stringify(notes);
  for (const [note, ms] of longest.entries()) {
    if (notes.includes(note)) {
      assert.ok(ms >= 0.75 * SOUNDS_MS[note], `${what}: note ${note} at most ${Math.round(ms)} of its ${Math.round(SOUNDS_MS[note])} ms: ` + seen);
    }
  }
  for (const [i, ms] of lengths.entries()) {
    assert.ok(ms >= 0.9 * longest[notes[i]], `${what}: note ${i} cut: ` + seen);
  }
  return lengths;
}

// Everything a test here needs: the site's host, a sound server recorded,
// and WebKit playing into it.
async function setUp(kind = 'pulseaudio') {
  const made = { stop: [] };
  const { server, url } = await host(site);
  made.stop.push(() => server.kill());
  made.url = url;
  made.hostProcess = server;
  const pulse = soundServer(kind);
  made.stop.push(() => pulse.stop());
  assert.ok(await pulse.ready, 'the sound server listens');
  made.recorder = record(pulse);
  made.stop.push(() => made.recorder.stop());
  assert.ok(await until(() => made.recorder.bytes() > 0, 10), 'the recording begins');
  made.browser = await webkit(pulse.env);
  made.stop.push(() => made.browser.close());
  return made;
}

async function tearDown(made) {
  for (const stop of made.stop.reverse()) await stop();
}

// A page of the site opened and ready to start, watched from then on.
async function openReady(browser, url) {
  await browser.goto(url);
  assert.ok(await until(async () => (await browser.evaluate(() => window.carolime && window.carolime.state)) === 'ready', 30),
            'the start is ready');
  await browser.evaluate(keepScreens);
  await browser.evaluate(noteStarts);
}

// Until the sounds started up to `moment` have reached the sink and ended.
async function allOver(recorder, moment) {
  if (moment !== undefined) await until(() => recorder.soundAfter(moment), 2);
  // (Quiet for 400 ms: a loaded machine's gap inside a note is shorter.)
  assert.ok(await until(() => recorder.quietFor(400), 5), 'the last note ends');
}

// Whether the sound started at `moment` was heard: the sink quiet for the
// 40 ms before it (so that what comes is this note, not the last one's
// end), and a sound there within 500 ms (a note lost is never heard; one
// heard comes within 100 ms, on a loaded machine later).
async function heardAlone(recorder, moment) {
  const sound = await until(() => recorder.soundAfter(moment), 2);
  return { quietBefore: recorder.loudMs(moment - 40, 40) === 0, late: sound ? sound - moment : null };
}

test('WebKit plays by keys and by taps, every note heard; keeps the record; plays offline', async () => {
  const made = await setUp();
  const { browser, recorder, url } = made;
  try {
    const waitFor = (name, seconds, seen) => screenDrawn(browser, name, seconds, seen);
    const watch = () => watchDemonstration(browser, assert.ok);
    // Each answer once the last note is over, so that each is heard apart.
    // (`count`: the notes started by then.)
    const quiet = async (count) => {
      const starts = await until(async () => {
        const s = await browser.evaluate(() => window.__starts);
        return s.length >= count && s;
      }, 5);
      assert.ok(starts && starts.length === count, `${count} notes started`);
      await allOver(recorder, starts.pop());
    };
    const state = () => browser.evaluate(() => window.carolime.state);

    await openReady(browser, url);
    await browser.click('#start');
    // Round 1 by the keyboard.
    const first = await watch();
    assert.equal(first.length, 1);
    await quiet(1);
    await browser.press(ARROWS[first[0]]);
    assert.ok(await waitFor('bravo', 10), 'Bravo ! for a key');
    // Round 2 by taps: the note's button, then its place on the stage.
    const second = await watch();
    assert.deepEqual(second.slice(0, 1), first);
    await quiet(4);
    await browser.tap(BUTTONS[second[0]]);
    assert.ok(await waitFor('note' + second[0], 5));
    await quiet(5);
    const place = await browser.evaluate((n) => {
      const box = document.getElementById('stage').getBoundingClientRect();
      const [left, top] = [[10, 490], [690, 490], [350, 10]][n];
      return [box.left + (left + 50) * box.width / 800, box.top + (top + 50) * box.height / 600];
    }, second[1]);
    await browser.tapAt(...place);
    assert.ok(await waitFor('bravo', 10), 'Bravo ! for two taps');
    // Round 3: a wrong arrow ends the game.
    const third = await watch();
    await quiet(9);
    await browser.press(ARROWS[(third[0] + 1) % 3]);
    assert.ok(await waitFor('gameOver', 10), 'the end screen');
    await browser.press('Escape');
    assert.ok(await until(async () => (await state()) === 'over', 5), 'another game offered');

    // Every note started was heard, each on its own: 1 + 1 + 2 + 2 + 3.
    const starts = await browser.evaluate(() => window.__starts);
    assert.equal(starts.length, 9);
    for (const [n, moment] of starts.entries()) {
      const { quietBefore, late } = await heardAlone(recorder, moment);
      assert.ok(quietBefore, `note ${n} began after the last one ended`);
      assert.ok(late !== null && late < 500, `note ${n} heard (${late} ms after it started)`);
    }
    // And each whole, the first after a silence too.
    heardWhole(recorder, starts, [...first, ...first, ...second, ...second.slice(0, 2), ...third], 'the game');

    const shown = () => browser.evaluate(() => document.getElementById('scores').textContent);
    assert.equal(await shown(), 'Record\u00a0:\u00a03 \u00b7 Dernier\u00a0Score\u00a0:\u00a03');
    // Another visit: the record is still there.
    await openReady(browser, url);
    assert.equal(await shown(), 'Record\u00a0:\u00a03 \u00b7 Dernier\u00a0Score\u00a0:\u00a03');
    // The site kept, the host gone: the game plays offline.
    assert.equal(await browser.evaluate(() => navigator.serviceWorker.ready.then(() => caches.keys()))
      .then((names) => names.length), 1, 'the site is kept');
    made.hostProcess.kill();
    await until(() => made.hostProcess.exitCode !== null || made.hostProcess.signalCode !== null, 5);
    await openReady(browser, url);
    await browser.click('#start');
    const offline = await watch();
    await quiet(1);
    await browser.press(ARROWS[offline[0]]);
    assert.ok(await waitFor('bravo', 10), 'Bravo ! offline');
    const [moment] = await browser.evaluate(() => window.__starts);
    assert.ok((await heardAlone(recorder, moment)).late !== null, 'heard offline');
  } finally {
    await tearDown(made);
  }
});

for (const kind of ['pulseaudio', 'pipewire']) {
test(`WebKit on ${kind}: "Écouter les notes" heard whole, when the output first starts and after a rest`, async () => {
  const made = await setUp(kind);
  const { browser, recorder, url } = made;
  try {
    await openReady(browser, url);
    // Every hearing's note starts, and (each hearing's answer) how long
    // each of its three notes sounded at the sink.
    const allStarts = [];
    const lates = {};  // how late each hearing's notes were heard, said with the hearings
    const hear = async (which) => {
      await browser.click('#listen');
      const starts = await until(async () => {
        const s = await browser.evaluate(() => window.__starts);
        return s.length === 3 && s;
      }, 15);
      assert.ok(starts, 'three notes started');
      await browser.evaluate(() => window.__starts.splice(0));
      await allOver(recorder, starts[2]);
      allStarts.push(...starts);
      return Promise.all(starts.map(async (moment, n) => {
        const { quietBefore, late } = await heardAlone(recorder, moment);
        (lates[which] = lates[which] || [])[n] = late;
        assert.ok(quietBefore && late !== null && late < 500,
                  `${which}: note ${n} heard on its own (quiet before: ${quietBefore}, heard ${late} ms after)`);
        return recorder.loudMs(moment, 1500);
      }));
    };
    // The first hearing starts the output; the second, after a rest, wakes
    // it; a third, with the output running, is how long each note sounds
    // whole.
    const first = await hear('first');
    // (Rested as soon as the last note's buffer is over.)
    assert.ok(await until(() => browser.evaluate(() => {
      window.carolime.sound.rest();
      return window.carolime.sound.asleep();
    }), 10), 'the sound rests');
    await pause(1500);  // the server's sink suspends too
    const afterRest = await hear('after a rest');
    const running = await hear('running');
    console.log("# heard (ms):", JSON.stringify({ first, afterRest, running }), "late by (ms):", JSON.stringify(lates));
    for (const n of running.keys()) {
      // How long the note sounds, at best (a loaded machine's gaps take
      // some of it in any hearing).
      const whole = Math.max(first[n], afterRest[n], running[n]);
      assert.ok(whole > 100, `note ${n} sounds ${whole} ms`);
      for (const [when, heard] of [['first', first], ['after a rest', afterRest]]) {
        // (A lost start costs the note all of it, or most; a loaded
        // machine's gaps in the sound, seen to take two thirds of a note
        // on 2 busy cores, less.)
        assert.ok(heard[n] >= 0.25 * whole, `note ${n} ${when}: ${heard[n]} of ${whole} ms heard`);
      }
    }
    // Each note from its start to its end, in every hearing.
    heardWhole(recorder, allStarts, [0, 1, 2, 0, 1, 2, 0, 1, 2], 'the hearings');
  } finally {
    await tearDown(made);
  }
});
}

// The web build in Firefox ESR (Debian's), driven over WebDriver BiDi by
// puppeteer-core: the site served by web/serve.py, one round answered, a
// wrong arrow, the end screen, the record kept and shown, "Rejouer".
//
//     node tests/firefox_test.mjs build/web/site NODE_MODULES_FOLDER
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { test } from 'node:test';

const here = path.dirname(fileURLToPath(import.meta.url));
const site = path.resolve(process.argv[2]);
// puppeteer-core, from npm, where the test command put it.
const puppeteer = createRequire(path.join(path.resolve(process.argv[3]), 'index.js'))('puppeteer-core');
const look = new Function(readFileSync(path.join(here, 'web_look.js'), 'utf8'));
const ARROWS = ['ArrowLeft', 'ArrowRight', 'ArrowUp'];

// The host, on a free port; it says where once it listens.
function host() {
  return new Promise((resolve, reject) => {
    const server = spawn('/usr/bin/python3', [path.join(here, '..', 'web', 'serve.py'), site, '0']);
    server.stdout.on('data', (data) => {
      const found = /http:\/\/127\.0\.0\.1:\d+\//.exec(String(data));
      if (found) resolve({ server, url: found[0] });
    });
    server.on('error', reject);
  });
}

async function until(what, seconds) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const value = await what();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 10));
  }
  return null;
}

test('Firefox plays a round, ends the game, keeps and shows the record, and plays again', async () => {
  const { server, url } = await host();
  const profile = mkdtempSync(path.join(tmpdir(), 'carolime-firefox-'));
  const browser = await puppeteer.launch({
    browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true,
    userDataDir: profile,
    extraPrefsFirefox: { 'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0 },
  });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1000, height: 800 });
    const state = () => page.evaluate(() => window.carolime && window.carolime.state);
    const screen = () => page.evaluate(look);
    const waitFor = (name, seconds, seen) => until(async () => {
      const now = await screen();
      if (seen && seen[seen.length - 1] !== now) seen.push(now);
      return now === name;
    }, seconds);
    const watch = async () => {
      assert.ok(await waitFor('observez', 5), 'the demonstration begins');
      const seen = [];
      assert.ok(await waitFor('avous', 30, seen), 'the demonstration ends: ' + seen);
      assert.ok(!seen.includes('other'), seen.join(' '));
      assert.ok(await waitFor('white', 3));
      return seen.filter((s) => s.startsWith('note')).map((s) => Number(s[4]));
    };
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
    assert.ok(await waitFor('bravo', 3), 'Bravo !');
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

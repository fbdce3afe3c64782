// The web build read by a real screen reader: Debian's Orca, speaking
// through speech-dispatcher and espeak-ng into a sound server of its own,
// reading Chromium or Firefox ESR (not headless: in a window of an X
// server of the test's own, its sound into another server). What Orca says is read from its
// speech server's log; when it is heard, and when the notes are, from the
// two sinks.
// "Écouter les notes" then a game of two rounds: every phase said, in
// order, how to play said at the game's first turn, the arrows let through
// to the game, and no word over a note.
//
//     node tests/orca_test.mjs build/web/site NODE_MODULES_FOLDER chromium|firefox
import { spawn, spawnSync } from 'node:child_process';
import {
  appendFileSync, closeSync, cpSync, existsSync, fstatSync, mkdirSync, mkdtempSync, openSync, readFileSync, readSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { firefoxOptions, host, keepScreens, noteStarts, now, record, screenDrawn, soundServer, until, watchDemonstration } from './sink.mjs';
import { xServer } from './webdriver.mjs';

const site = path.resolve(process.argv[2]);
const puppeteer = createRequire(path.join(path.resolve(process.argv[3]), 'index.js'))('puppeteer-core');
const FIREFOX = process.argv[4] === 'firefox';

// A desktop's session as a screen reader's user has it: a session bus that
// starts none of the desktop's services, at-spi's launcher saying the
// screen reader is on, speech-dispatcher with espeak-ng into `words`'
// sink, and Orca. Its parts, to be stopped in the reverse order.
async function desktop(dir, display, words) {
  const procs = [];
  const env = {
    ...process.env, HOME: path.join(dir, 'home'), XDG_RUNTIME_DIR: path.join(dir, 'run'),
    GSETTINGS_BACKEND: 'memory', DISPLAY: display, DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + path.join(dir, 'bus'),
    SPEECHD_ADDRESS: 'unix_socket:' + path.join(dir, 'speechd.sock'),
  };
  for (const d of ['home', 'run', 'services', 'log']) mkdirSync(path.join(dir, d), { mode: 0o700 });
  // (Each one's output in a file of its own there, for a failure's
  // reader.)
  const start = (command, args, extra = {}) => {
    const out = openSync(path.join(dir, path.basename(command) + '.out'), 'w');
    procs.push(spawn(command, args, { env: { ...env, ...extra }, stdio: ['ignore', out, out] }));
  };
  writeFileSync(path.join(dir, 'bus.conf'),
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n' +
    ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
    `<busconfig><type>session</type><listen>unix:path=${path.join(dir, 'bus')}</listen>` +
    `<auth>EXTERNAL</auth><servicedir>${path.join(dir, 'services')}</servicedir>` +
    '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
    '<allow own="*"/></policy></busconfig>\n');
  start('dbus-daemon', ['--nofork', '--config-file=' + path.join(dir, 'bus.conf')]);
  const stop = () => procs.reverse().forEach((p) => p.kill());
  const spoken = speechLog(path.join(dir, 'log', 'speech-dispatcher.log'));
  try {
    assert.ok(await until(() => existsSync(path.join(dir, 'bus')), 10), 'the session bus listens');
    start('/usr/libexec/at-spi-bus-launcher', ['--screen-reader=1']);
    const asked = (args) => spawnSync('dbus-send', ['--session', '--print-reply', ...args],
                                      { env, timeout: 5000, encoding: 'utf8' }).stdout || '';
    assert.ok(await until(() => asked(['--dest=org.freedesktop.DBus', '/org/freedesktop/DBus',
                                       'org.freedesktop.DBus.NameHasOwner', 'string:org.a11y.Bus'])
                                .includes('boolean true'), 10), 'the accessibility bus is there');
    cpSync('/etc/speech-dispatcher', path.join(dir, 'speechd'), { recursive: true });
    appendFileSync(path.join(dir, 'speechd', 'speechd.conf'),
      `\nLogLevel 5\nLogDir "${path.join(dir, 'log')}"\nAudioOutputMethod "pulse"\n` +
      'DefaultModule espeak-ng\nDefaultLanguage "fr"\n');
    start('speech-dispatcher', ['-s', '-t', '0', '-C', path.join(dir, 'speechd'), '-c', 'unix_socket',
                                '-S', path.join(dir, 'speechd.sock'), '-P', path.join(dir, 'speechd.pid')],
          { PULSE_SERVER: words.address });
    assert.ok(await until(() => existsSync(path.join(dir, 'speechd.sock')), 10), 'speech-dispatcher listens');
    // Orca refuses to start beside any other of the user's (it asks
    // `pgrep -x orca`), and another test command on the machine (a
    // stock-Debian root's, say) may be running its own Orca at the time:
    // this session's `pgrep` counts only the Orcas of this session.
    mkdirSync(path.join(dir, 'bin'));
    writeFileSync(path.join(dir, 'bin', 'pgrep'),
      '#!/bin/sh\n# (The Orcas of this session only: those started with its bus.)\n' +
      '/usr/bin/pgrep "$@" | while read -r pid; do\n' +
      '  tr "\\0" "\\n" < /proc/$pid/environ 2>/dev/null | grep -qxF "DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS" && echo "$pid"\n' +
      'done\n', { mode: 0o755 });
    start('orca', [], { LANG: 'fr_FR.UTF-8', PATH: path.join(dir, 'bin') + ':' + process.env.PATH });
    if (!await until(() => spoken().length > 0, 60)) {
      const said = (name) => { try { return readFileSync(path.join(dir, name), 'utf8').slice(-2000); } catch (none) { return ''; } };
      assert.fail('Orca is not on: ' + said('orca.out') + '\nat-spi: ' + said('at-spi-bus-launcher.out'));
    }
  } catch (error) {
    stop();
    throw error;
  }
  return { env, stop, spoken };
}

// What Orca has given its speech server, in order, as that server's log
// says (Orca's own log is written in blocks, and its last lines, the end's
// words among them, may stay unwritten for as long as it is idle): each
// text without its marks, its spaces plain ones. Read as the log grows.
function speechLog(file) {
  const texts = [];
  let read = 0, rest = '';
  return () => {
    let data = Buffer.alloc(0);
    try {
      const fd = openSync(file, 'r');
      try {
        const size = fstatSync(fd).size;
        if (size > read) {
          data = Buffer.alloc(size - read);
          readSync(fd, data, 0, data.length, read);
          read = size;
        }
      } finally { closeSync(fd); }
    } catch (none) { return texts; }
    const lines = (rest + data.toString('utf8')).split('\n');
    rest = lines.pop();
    for (const line of lines) {
      const found = /speechd: +Queueing message \|(.*)\| with priority/.exec(line);
      if (!found) continue;
      texts.push(plain(found[1].replace(/<[^>]*>/g, '').replace(/&apos;/g, "'").replace(/&quot;/g, '"')
        .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&')));
    }
    return texts;
  };
}
const plain = (text) => text.replace(/\s+/g, ' ').trim();

test('Orca says every phase, in order, and no word over a note', { timeout: 180000 }, async () => {
  const dir = mkdtempSync(path.join(tmpdir(), 'carolime-orca-'));
  const made = [() => rmSync(dir, { recursive: true, force: true })];
  try {
    const { server, url } = await host(site);
    made.push(() => server.kill());
    const notes = soundServer('pulseaudio'), words = soundServer('pulseaudio');
    made.push(() => notes.stop(), () => words.stop());
    assert.ok(await notes.ready && await words.ready, 'the sound servers listen');
    const heard = { notes: record(notes), words: record(words) };
    made.push(() => heard.notes.stop(), () => heard.words.stop());
    const x = xServer();
    made.push(() => x.stop());
    const display = await x.display;
    const session = await desktop(dir, display, words);
    made.push(() => session.stop());
    // (Chromium's offer to translate the page, a dialog Orca would read,
    // turned off as a player who reads French has it.)
    if (!FIREFOX) {
      mkdirSync(path.join(dir, 'profile', 'Default'), { recursive: true });
      writeFileSync(path.join(dir, 'profile', 'Default', 'Preferences'),
                    JSON.stringify({ translate: { enabled: false } }));
    }
    const env = { ...session.env, PULSE_SERVER: notes.address };
    const browser = await puppeteer.launch(FIREFOX ? {
      ...firefoxOptions(path.join(dir, 'profile'), env), headless: false, args: ['--width=1100', '--height=900'],
    } : {
      executablePath: '/usr/bin/chromium', headless: false, userDataDir: path.join(dir, 'profile'), env,
      args: ['--force-renderer-accessibility', '--no-first-run', '--disable-gpu', '--lang=fr',
             '--window-size=1100,900', '--window-position=0,0',
             ...(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [])],
    });
    made.push(() => browser.close());
    const [page] = await browser.pages();
    await page.evaluateOnNewDocument(keepScreens);
    await page.evaluateOnNewDocument(noteStarts);
    await page.goto(url);
    assert.ok(await until(async () => (await page.evaluate(() => window.carolime && window.carolime.state)) === 'ready', 30),
              'the start is ready');
    const spoken = session.spoken;
    assert.ok(await until(() => spoken().some((text) => text.includes('Carolime 3')), 20),
              'Orca reads the page: ' + JSON.stringify(spoken()));
    // As a player goes: to "Écouter les notes" (Orca names it), Enter;
    // then to the start, whose words say how to play, Enter; a game of two
    // rounds, lost by a wrong arrow. The keys come through the X server,
    // as a keyboard's do, into the browser's window: Orca hears each (it
    // stops speaking, says the key back where it is not in its focus
    // mode, and lets through only what it does not keep for itself).
    const xdotool = (...args) => spawnSync('xdotool', args, { env: session.env, timeout: 10000, encoding: 'utf8' });
    const browserWindow = await until(() => (xdotool('search', '--onlyvisible', '--class', FIREFOX ? 'firefox' : 'chromium').stdout || '')
      .trim().split('\n').pop(), 10);
    assert.ok(browserWindow, 'the browser\'s window');
    xdotool('windowfocus', '--sync', browserWindow);
    // Into the page, from the address bar, by a click on the rules.
    // (Firefox's driver clicks inside the page only, where the browser's
    // own focus stays in its address bar: there the click is the
    // pointer's, through the X server.)
    if (FIREFOX) {
      const [x, y] = await page.$eval('#rules', (rules) => {
        const box = rules.getBoundingClientRect();
        return [window.mozInnerScreenX + box.left + 10, window.mozInnerScreenY + box.top + 10].map(Math.round);
      });
      assert.equal(xdotool('mousemove', '--sync', String(x), String(y), 'click', '1').status, 0, 'a click');
    } else {
      await page.click('#rules');
    }
    const keys = [];
    const press = (key) => {
      keys.push(now());
      assert.equal(xdotool('key', key).status, 0, 'the key ' + key);
    };
    press('ctrl');  // enough of the page's announcements, as a player says
    const from = spoken().length;
    const saidSince = () => spoken().slice(from);
    // The player hears the screen reader out before each key.
    const heardOut = async () => assert.ok(await until(() => heard.words.quietFor(400), 30), 'the screen reader ends');
    // To a button, as Tab goes, until Orca says `words` (Orca may miss a
    // focus that comes while it is busy, on a loaded machine: the button
    // is then left and taken again).
    const goTo = async (selector, words) => {
      const before = saidSince().length;
      let named = false;
      for (let tries = 0; !named && tries < 5; tries++) {
        await page.evaluate(() => document.activeElement && document.activeElement.blur());
        await page.focus(selector);
        named = await until(() => saidSince().slice(before).some((t) => t.includes(words)), 4);
      }
      assert.ok(named, selector + ' named: ' + JSON.stringify(saidSince()));
    };
    await goTo('#listen', 'Écouter les notes');
    // (The first key that comes through the X server after a focus given
    // by the browser's driver may make the browser tell the focus again,
    // which Orca says again: a key of no meaning first, which Orca says
    // back, then quiet.)
    const pressed = now();
    press('ctrl');
    await until(() => heard.words.soundAfter(pressed), 5);
    await heardOut();
    press('Return');
    assert.ok(await until(() => page.evaluate(() => window.__starts.length === 3 &&
      !document.querySelector('#pad .lit')), 15), 'the three notes played');
    const listenedAt = now();
    await goTo('#start', 'Regardez et écoutez les notes');  // how to play
    press('Return');  // a player who knows them
    const first = await watchDemonstration(page, assert.ok);
    // Each answer once the turn is said (Orca stops speaking at the key).
    const told = (text) => until(() => saidSince().includes(plain(text)), 45);
    assert.ok(await told('C’est à vous\u00a0! 1 note'), 'the turn said: ' + JSON.stringify(saidSince()));
    press(['Left', 'Right', 'Up'][first[0]]);
    const second = await watchDemonstration(page, assert.ok);
    assert.ok(await told('C’est à vous\u00a0! 2 notes'), 'the turn said: ' + JSON.stringify(saidSince()));
    press(['Left', 'Right', 'Up'][(second[0] + 1) % 3]);
    assert.ok(await screenDrawn(page, 'gameOver', 10), 'the end screen');
    const nb = '\u00a0';
    const HOW = 'Carolime 3. Observez et écoutez la suite de notes, puis rejouez-la avec les flèches';
    const phases = ['Trompette, note verte, flèche gauche', 'Guitare, note rouge, flèche droite',
                    'Banjo, note bleue, flèche haut', HOW, `C’est à vous${nb}! 1 note`, `Bravo${nb}!`,
                    'Manche 2.', `C’est à vous${nb}! 2 notes`,
                    `Vous avez perdu. Score${nb}: 2. Record${nb}: 2. Échap pour continuer.`];
    // (On a loaded machine Orca was once seen to wait 20 s for the browser
    // to answer it about the last message.)
    const last = phases[phases.length - 1];
    assert.ok(await until(() => saidSince().includes(plain(last)), 45), 'the end said: ' + JSON.stringify(saidSince()));
    await heardOut();
    // Every phase said, in order (how to play as the play area takes the
    // focus at the first turn; Orca's own words between them).
    const said = saidSince();
    let at = 0;
    for (const phase of phases) {
      const found = said.findIndex((text, i) => i >= at && text.startsWith(plain(phase)));
      assert.ok(found >= 0, phase + ' said after ' + JSON.stringify(said.slice(0, at)) + ': ' + JSON.stringify(said));
      at = found + 1;
    }
    // No word heard over a note: each note of a demonstration heard while
    // the screen reader is quiet, from 100 ms before it to its end; each
    // name of "Écouter les notes" over before the next note (the screen
    // reader quiet from 100 ms before it). The player's own notes (a key's)
    // may have words over them.
    const starts = await page.evaluate(() => window.__starts);
    const noteSounds = heard.notes.sounds(30), wordSounds = heard.words.sounds(30);
    const over = (from, to) => wordSounds.filter(([a, b]) => b > from && a < to);
    const seen = (start) => JSON.stringify({
      start: start - keys[0], keys: keys.map((k) => k - keys[0]),
      words: wordSounds.filter(([a, b]) => b > start - 3000 && a < start + 1000).map((w) => w.map((t) => Math.round(t - keys[0]))) });
    let demonstrated = 0, listened = 0;
    for (const start of starts) {
      // (An answer's note starts as its key comes; the first of "Écouter
      // les notes" 0.6 s after its key, which Orca says back meanwhile.)
      if (keys.some((key) => start - key >= 0 && start - key < 550)) continue;
      const sound = noteSounds.find(([a]) => a >= start - 20 && a < start + 500);
      assert.ok(sound, 'a note started at ' + start + ' heard');
      if (start < listenedAt) {
        listened++;
        assert.deepEqual(over(sound[0] - 100, sound[0]), [], 'a name still said as the next note comes: ' + seen(start));
      } else {
        demonstrated++;
        assert.deepEqual(over(sound[0] - 100, sound[1]), [], 'words over a note of a demonstration: ' + seen(start));
      }
    }
    assert.equal(listened, 3);
    assert.equal(demonstrated, 3);  // one in round 1, two in round 2
  } finally {
    for (const stop of made.reverse()) await stop();
  }
});

// What the web tests and the web benchmark share: the site's host, how
// Firefox is started, the screens and notes a page draws, and what reaches
// a sound server's sink: a PulseAudio or PipeWire server of their own (a
// null sink that suspends when idle, as a desktop's does), its monitor
// recorded with 2 ms of latency (parec), each piece timed as it arrives on
// the clock the pages use (performance.timeOrigin + performance.now(): the
// same on one machine).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const now = () => performance.timeOrigin + performance.now();

// puppeteer's options for Debian's Firefox ESR, headless, in the profile
// folder `profile`, its sound allowed to start without a gesture; `env`,
// if given, is its whole environment.
export function firefoxOptions(profile, env) {
  return {
    browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true, userDataDir: profile,
    ...(env ? { env } : {}),
    extraPrefsFirefox: { 'media.autoplay.default': 0, 'media.autoplay.blocking_policy': 0 },
  };
}

// web/serve.py serving `site` on a free port; it says where once it
// listens.
export function host(site) {
  const serve = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'web', 'serve.py');
  return new Promise((resolve, reject) => {
    const server = spawn('/usr/bin/python3', [serve, site, '0']);
    server.stdout.on('data', (data) => {
      const found = /http:\/\/127\.0\.0\.1:\d+\//.exec(String(data));
      if (found) resolve({ server, url: found[0] });
    });
    server.on('error', reject);
  });
}

// For a page, from its first line (puppeteer's evaluateOnNewDocument):
// when each note is drawn on the stage, in window.__drawn, on the clock
// above.
export function noteNotesDrawn() {
  window.__drawn = [];
  const places = ['10,490', '690,490', '350,10'];
  const draw = CanvasRenderingContext2D.prototype.drawImage;
  CanvasRenderingContext2D.prototype.drawImage = function (...args) {
    if (this.canvas.isConnected && args.length === 9 && args[3] === 100 && args[4] === 100 &&
        places.includes(args[5] + ',' + args[6])) {
      window.__drawn.push(performance.timeOrigin + performance.now());
    }
    return draw.apply(this, args);
  };
}

// For a page, from then on (or from its first line, given before it
// loads): each sound the page starts, and when, in window.__starts, on
// the clock above.
export function noteStarts() {
  window.__starts = [];
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (...args) {
    window.__starts.push(performance.timeOrigin + performance.now());
    return start.apply(this, args);
  };
}

// Each screen the game draws, kept by the page as it draws it
// (web_screens.js): to be given to a page before it loads
// (evaluateOnNewDocument).
const here = path.dirname(fileURLToPath(import.meta.url));
export const keepScreens = `(function () {
function look() {
${readFileSync(path.join(here, 'web_look.js'), 'utf8')}
}
${readFileSync(path.join(here, 'web_screens.js'), 'utf8')}
})();`;

// Waits until `page` shows the screen `name`, still or drawn since the
// screen last waited for there; the screens drawn on the way, that one
// last, go into `seen`.
export async function screenDrawn(page, name, seconds, seen) {
  let screens = [];
  const found = await until(async () => {
    const [came, drawn] = await page.evaluate((n) => window.__drawnSince(n), name);
    screens = drawn;
    return came;
  }, seconds);
  if (seen) seen.push(...screens.map(([shown]) => shown));
  return Boolean(found);
}

// One demonstration on `page`, from "Observez attentivement !" to the
// white screen of the turn: the notes it showed (`check(ok, what)` judges
// each step: node's assert.ok).
export async function watchDemonstration(page, check) {
  check(await screenDrawn(page, 'observez', 10), 'the demonstration begins');
  const seen = [];
  check(await screenDrawn(page, 'avous', 30, seen), 'the demonstration ends: ' + seen);
  check(!seen.includes('other'), seen.join(' '));
  check(await screenDrawn(page, 'white', 10), 'the turn begins');
  return notesShown(seen);
}

// The notes among screens drawn one after another, a note counted once for
// each time it is shown (drawn again as it stands, it is the same).
export function notesShown(screens) {
  return screens.filter((s, i) => s.startsWith('note') && s !== screens[i - 1]).map((s) => Number(s[4]));
}

export async function until(what, seconds) {
  const end = Date.now() + seconds * 1000;
  while (Date.now() < end) {
    const value = await what();
    if (value) return value;
    await new Promise((r) => setTimeout(r, 10));
  }
  return null;
}

// The mount points in `dir` or under it, deepest first.
function mountsUnder(dir) {
  let table = '';
  try { table = readFileSync('/proc/self/mounts', 'utf8'); } catch (error) { return []; }
  return table.split('\n').map((line) => (line.split(' ')[1] || '').replace(/\\040/g, ' '))
    .filter((point) => point === dir || point.startsWith(dir + '/'))
    .sort((a, b) => b.length - a.length);
}

// A server of `kind` ('pulseaudio' or 'pipewire', the latter through its
// PulseAudio interface): `ready` resolves true once its sink is there;
// `env` sends a program's sound there; stop() ends it and its files.
export function soundServer(kind) {
  const dir = mkdtempSync(path.join(tmpdir(), 'carolime-' + kind + '-'));
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir };
  const procs = [];
  const start = (command, args) => procs.push(spawn(command, args, { env, stdio: 'ignore' }));
  let socket;
  let started;
  if (kind === 'pulseaudio') {
    socket = path.join(dir, 'native');
    writeFileSync(path.join(dir, 'server.pa'),
      'load-module module-null-sink sink_name=test\n' +
      `load-module module-native-protocol-unix auth-anonymous=1 socket=${socket}\n` +
      'set-default-sink test\nload-module module-suspend-on-idle timeout=1\n');
    env.PULSE_RUNTIME_PATH = dir;
    start('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
                         '-F', path.join(dir, 'server.pa')]);
    started = Promise.resolve(true);
  } else {
    socket = path.join(dir, 'pulse', 'native');
    env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=' + path.join(dir, 'bus');
    start('dbus-daemon', ['--session', '--nofork', '--address=' + env.DBUS_SESSION_BUS_ADDRESS]);
    started = until(() => existsSync(path.join(dir, 'bus')), 10)
      .then(() => start('pipewire', []))
      .then(() => until(() => existsSync(path.join(dir, 'pipewire-0')), 10))
      .then(() => { start('wireplumber', []); start('pipewire-pulse', []); return true; });
  }
  const address = 'unix:' + socket;
  env.PULSE_SERVER = address;
  const ready = started.then(() => until(() => {
    const sinks = spawnSync('pactl', ['list', 'sinks', 'short'], { env, timeout: 5000 });
    return sinks.status === 0 && String(sinks.stdout).trim() !== '';
  }, 20)).then(Boolean);
  return {
    kind, env, address, ready,
    stop() {
      procs.reverse().forEach((p) => p.kill());
      // A service its session bus started for a browser (the document
      // portal) may have left a FUSE mount in the folder, which would keep
      // it from going (EBUSY): let each go first, then the folder, never
      // failing the test for it.
      for (const mount of mountsUnder(dir)) {
        if (spawnSync('fusermount', ['-u', '-z', mount], { timeout: 5000 }).status !== 0) {
          spawnSync('umount', ['-l', mount], { timeout: 5000 });
        }
      }
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch (error) {
        console.warn('the sound server\'s folder ' + dir + ' is left: ' + error.message);
      }
    },
  };
}

// The server's default sink recorded (16-bit stereo at 44.1 kHz; a sample
// of the left channel louder than 800 counts as sound).
export function record(server) {
  const chunks = [], arrivals = [];  // arrivals: [when, bytes so far]
  let bytes = 0;
  let lastLoud = 0;  // when the last piece with a sound in it arrived
  let parec = null, stopped = false, tries = 0;
  // (A PipeWire server may refuse the recording for a moment after its
  // sink shows: tried again until it takes it.)
  const begin = () => {
    parec = spawn('parec', ['--device=@DEFAULT_MONITOR@', '--latency-msec=2', '--format=s16le',
                            '--rate=44100', '--channels=2', '--raw'],
                  { env: server.env, stdio: ['ignore', 'pipe', 'ignore'] });
    parec.on('exit', () => {
      if (!stopped && bytes === 0 && ++tries < 50) setTimeout(begin, 200);
    });
    parec.stdout.on('data', (data) => {
      const when = now();
      for (let b = (4 - (bytes % 4)) % 4; b + 1 < data.length; b += 4) {
        if (Math.abs(data.readInt16LE(b)) > 800) {
          lastLoud = when;
          break;
        }
      }
      chunks.push(data);
      bytes += data.length;
      arrivals.push([when, bytes]);
    });
  };
  begin();
  return {
    bytes: () => bytes,
    stop: () => { stopped = true; parec.kill(); },
    // Whether nothing has sounded for the last `ms`.
    quietFor: (ms) => bytes > 0 && now() - lastLoud >= ms,
    // How many ms of sound (samples of the left channel above the floor)
    // arrived within `ms` after `moment`.
    loudMs(moment, ms) {
      const at = arrivals.findIndex(([when]) => when >= moment);
      if (at < 0) return 0;
      const all = Buffer.concat(chunks);
      const from = at > 0 ? arrivals[at - 1][1] : 0;
      let loud = 0;
      for (let b = from - (from % 4); b + 1 < all.length && b < from + ms * 176.4; b += 4) {
        if (Math.abs(all.readInt16LE(b)) > 800) loud++;
      }
      return loud / 44.1;
    },
    // Each stretch of sound heard so far, [from, to] on the clock above (a
    // sample's time is its piece's arrival, less the samples after it in
    // that piece), stretches less than `gapMs` apart taken as one.
    sounds(gapMs) {
      const all = Buffer.concat(chunks), found = [];
      let piece = 0;
      for (let b = 0; b + 1 < all.length; b += 4) {
        if (Math.abs(all.readInt16LE(b)) <= 800) continue;
        while (arrivals[piece][1] <= b) piece++;
        const at = arrivals[piece][0] - (arrivals[piece][1] - b) / 176.4;
        const last = found[found.length - 1];
        if (last && at - last[1] < gapMs) last[1] = at;
        else found.push([at, at]);
      }
      return found;
    },
    // When the first sound after `moment` arrived (a sample of the left
    // channel above the floor, in a piece that arrived after `moment`);
    // null while there is none.
    soundAfter(moment) {
      let at = arrivals.findIndex(([when]) => when >= moment);
      if (at < 0) return null;
      const all = Buffer.concat(chunks);
      const from = at > 0 ? arrivals[at - 1][1] : 0;
      for (let b = from - (from % 4); b + 1 < all.length; b += 4) {
        if (Math.abs(all.readInt16LE(b)) > 800) {
          while (arrivals[at][1] <= b) at++;
          return arrivals[at][0];
        }
      }
      return null;
    },
  };
}

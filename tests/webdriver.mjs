// WebKit (WebKitGTK, the engine of every browser on an iPhone or iPad)
// driven over W3C WebDriver by Debian's WebKitWebDriver, which starts
// WebKitGTK's MiniBrowser in an X server (Xvfb) of its own: what the WebKit
// test and the web benchmark share. The protocol is a few JSON requests
// over HTTP; Node's own fetch sends them, so nothing more comes from npm.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const DRIVER = '/usr/bin/WebKitWebDriver';

// Key values of the WebDriver protocol.
export const KEYS = { ArrowLeft: '\uE012', ArrowUp: '\uE013', ArrowRight: '\uE014', Escape: '\uE00C' };

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// An X server of its own: its display, once it takes clients. Each on a
// display number drawn at random from a range no desktop uses (Xvfb's own
// choice looks only at this /tmp's lock files, and another root's server
// holding that number's socket made it fail), and one that cannot take
// its display is started again on another.
function oneXServer() {
  const number = 100 + Math.floor(Math.random() * 29900);
  const x = spawn('Xvfb', [':' + number, '-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', '1280x1024x24'],
                  { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = new Promise((resolve, reject) => {
    let said = '';
    x.stdio[3].on('data', (d) => {
      said += d;
      if (said.includes('\n')) resolve(':' + said.trim());
    });
    x.on('exit', () => reject(new Error('Xvfb ended')));
    setTimeout(() => reject(new Error('Xvfb did not start within 30 s')), 30000).unref();
  });
  return { display, stop: () => x.kill() };
}

export function xServer() {
  let current = oneXServer();
  const display = (async () => {
    for (let attempt = 1; ; attempt++) {
      try {
        return await current.display;
      } catch (error) {
        current.stop();
        if (attempt === 8) throw new Error(error.message + ', on 8 displays');
        current = oneXServer();
      }
    }
  })();
  return { display, stop: () => current.stop() };
}

// Starts an X server and WebKitWebDriver in it, with the environment `env`
// (its sound server), and one MiniBrowser session, within `seconds`.
export async function webkit(env, seconds = 60) {
  const x = xServer();
  try {
    return await session({ ...env, DISPLAY: await x.display }, seconds, x.stop);
  } catch (error) {
    x.stop();
    throw error;
  }
}

async function session(env, seconds, stopX) {
  const end = Date.now() + seconds * 1000;
  let driver = null, base = null, log = '';
  // (Another program may take the free port between the probe and the
  // driver's start: then another port.)
  for (let tries = 0; !driver && tries < 5; tries++) {
    const port = await freePort();
    const started = spawn(DRIVER, ['--host=127.0.0.1', '--port=' + port], { env, stdio: ['ignore', 'pipe', 'pipe'] });
    started.stdout.on('data', (d) => { log += d; });
    started.stderr.on('data', (d) => { log += d; });
    let gone = false;
    started.on('exit', () => { gone = true; });
    base = `http://127.0.0.1:${port}`;
    while (!gone && Date.now() < end) {
      try {
        const status = await (await fetch(base + '/status', { signal: AbortSignal.timeout(2000) })).json();
        if (status.value && status.value.ready) { driver = started; break; }
      } catch (notYet) { /* not listening yet */ }
      await pause(50);
    }
    if (!driver) started.kill();
  }
  if (!driver) throw new Error('WebKitWebDriver did not start: ' + log);

  async function call(method, address, body, timeoutMs = 60000, tries = 2) {
    const answer = await fetch(base + address, {
      method, headers: { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const { value } = await answer.json();
    if (!answer.ok) {
      // The driver once lost a script's answer on a loaded machine ("Could
      // not parse script result"): asked once more.
      if (tries > 1 && address.endsWith('/execute/sync') && /parse script result/.test(value && value.message)) {
        return call(method, address, body, timeoutMs, tries - 1);
      }
      throw new Error(`WebDriver ${method} ${address}: ${value && value.error}: ${value && value.message}`);
    }
    return value;
  }
  let opened;
  try {
    opened = await call('POST', '/session', { capabilities: { alwaysMatch: {
      'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] },
    } } }, Math.max(1000, end - Date.now()));
  } catch (error) {
    driver.kill();
    throw new Error(error.message + '\n' + log);
  }
  const at = '/session/' + opened.sessionId;
  // A tap of a finger that goes to the place `move` says.
  async function tap(move) {
    await call('POST', at + '/actions', { actions: [{
      type: 'pointer', id: 'finger', parameters: { pointerType: 'touch' },
      actions: [{ type: 'pointerMove', ...move }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
    }] });
    await call('DELETE', at + '/actions');
  }

  return {
    goto: (url) => call('POST', at + '/url', { url }),
    // Runs `fn` (a function, or the body of one) in the page with `args`,
    // its promise awaited: what it gives.
    evaluate: (fn, ...args) => call('POST', at + '/execute/sync', {
      script: typeof fn === 'function' ? `return (${fn}).apply(null, arguments);` : fn, args,
    }),
    async click(selector) {
      const element = await call('POST', at + '/element', { using: 'css selector', value: selector });
      await call('POST', at + '/element/' + Object.values(element)[0] + '/click', {});
    },
    // A key pressed and let go, through the browser's own input.
    press: (key) => call('POST', at + '/actions', { actions: [{
      type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: KEYS[key] || key }, { type: 'keyUp', value: KEYS[key] || key }],
    }] }),
    // A tap on the middle of the element `selector` (WebKitGTK on X has no
    // touch screen: it arrives as the pointer's main button).
    async tap(selector) {
      const element = await call('POST', at + '/element', { using: 'css selector', value: selector });
      await tap({ x: 0, y: 0, origin: element });
    },
    // A tap at (x, y) of the page's viewport.
    tapAt: (x, y) => tap({ x: Math.round(x), y: Math.round(y), origin: 'viewport' }),
    async close() {
      try {
        await call('DELETE', at, undefined, 10000);
      } catch (gone) { /* ended all the same below */ }
      driver.kill();
      stopX();
    },
  };
}

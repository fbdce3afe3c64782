// Loading, once for the page: the compiled game, its media and the font,
// with the progress shown. On the site their names carry their content's
// hash, and each is checked against its digest as it comes: a file of
// another version, or cut, is refused.

// Where each file lies on the site, its digest and its size in bytes,
// { name: [address, digest, size] }: web/site.py puts them in as it lays
// the site out. (Before that, the files go by the names they are built
// with, unchecked, their sizes as the host says.)
const SITE = self.__CAROLIME_SITE || {};

// [address, digest, size, what it is] for each file the page loads.
export const FILES = [['carolime3.wasm', 'module'], ['carolime3.data', 'data'], ['police.woff2', 'font']]
  .map(([name, what]) => [...(SITE[name] || [name, undefined, 0]), what]);

// A host that takes the requests and then sends nothing for this long has
// stopped: the loading fails, and the page offers to try again.
const STALL_MS = 20000;

function fetchWithProgress(name, digest, size, sizes, showProgress, signal) {
  return fetch(name, { integrity: digest, signal }).then((response) => {
    if (!response.ok) throw new Error(name + ': ' + response.status);
    // (A compressed answer's length is the compressed one, while what is
    // read comes unpacked: only a plain answer's length is the file's.)
    const packed = (response.headers.get('Content-Encoding') || 'identity') !== 'identity';
    const total = size || (packed ? 0 : Number(response.headers.get('Content-Length')) || 0);
    sizes[name] = { loaded: 0, total: total };
    if (!response.body || !response.body.getReader) return response.arrayBuffer();
    const reader = response.body.getReader(), parts = [];
    let length = 0;
    function next() {
      return reader.read().then((chunk) => {
        if (chunk.done) {
          const whole = new Uint8Array(length);
          let at = 0;
          parts.forEach((p) => { whole.set(p, at); at += p.length; });
          return whole.buffer;
        }
        parts.push(chunk.value);
        length += chunk.value.length;
        sizes[name].loaded = length;
        showProgress();
        return next();
      });
    }
    return next();
  });
}

// Gives { module, data, font }: the game compiled, its media package and
// the font's bytes (the font also in the page's fonts); fails with the
// file that could not be had.
export function loadAll(progress) {
  const sizes = {}, loaded = {};
  const stop = new AbortController();
  let stall = 0;
  function alive() {
    clearTimeout(stall);
    stall = setTimeout(() => stop.abort(new Error('the host stopped answering')), STALL_MS);
  }
  alive();
  function showProgress() {
    alive();
    let done = 0, total = 0;
    Object.values(sizes).forEach((s) => { done += s.loaded; total += Math.max(s.total, s.loaded); });
    if (total) progress.value = done / total;
  }
  return Promise.all(FILES.map(([name, digest, size, what]) =>
    fetchWithProgress(name, digest, size, sizes, showProgress, stop.signal).then((bytes) => {
      if (what === 'module') return WebAssembly.compile(bytes).then((m) => { loaded.module = m; });
      loaded[what] = bytes;
    }))).then(() => {
    const face = new FontFace('police.ttf', loaded.font);
    document.fonts.add(face);
    return face.load();
  }).then(() => loaded).finally(() => clearTimeout(stall));
}

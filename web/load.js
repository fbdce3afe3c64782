// Loading, once for the page: the compiled game, its media and the font,
// with the progress shown. (Their names carry their content's hash, put in
// when the site is laid out.)

const FILES = [['{{carolime3.wasm}}', 'module'], ['{{carolime3.data}}', 'data'],
               ['{{police.woff2}}', 'font']];

function fetchWithProgress(name, sizes, showProgress) {
  return fetch(name).then((response) => {
    if (!response.ok) throw new Error(name + ': ' + response.status);
    const total = Number(response.headers.get('Content-Length')) || 0;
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
  function showProgress() {
    let done = 0, total = 0;
    Object.values(sizes).forEach((s) => { done += s.loaded; total += s.total || s.loaded; });
    if (total) progress.value = done / total;
  }
  return Promise.all(FILES.map(([name, what]) =>
    fetchWithProgress(name, sizes, showProgress).then((bytes) => {
      if (what === 'module') return WebAssembly.compile(bytes).then((m) => { loaded.module = m; });
      loaded[what] = bytes;
    }))).then(() => {
    const face = new FontFace('police.ttf', loaded.font);
    document.fonts.add(face);
    return face.load();
  }).then(() => loaded);
}

// The scores, kept by the browser (IndexedDB, where the game's files under
// /save are kept) and shown beside the stage. Each save also keeps the score
// file's text in the page's own small storage (localStorage): a database
// that refuses it (a site's quota filled by the offline copy of the game)
// then still leaves the record, a few bytes, kept.

const SCORES = /^Record : (\d+)\nDernier Score : (\d+)\n$/;
const shown = document.getElementById('scores');
const latin1 = new TextDecoder('latin1');

// The spare copy: the text of the last save, where it is one a game wrote;
// null where there is none (or no storage for it).
const SPARE = 'carolime3:score.txt';
export function spareRead() {
  try {
    const text = localStorage.getItem(SPARE);
    return text && SCORES.test(text) ? text : null;
  } catch (none) {
    return null;
  }
}

// Keeps `text` as the spare copy; whether it is kept. One that cannot be
// written is taken away, so that what stays is never older than the
// database's copy.
export function spareWrite(text) {
  try {
    localStorage.setItem(SPARE, text);
    return true;
  } catch (refused) {
    try { localStorage.removeItem(SPARE); } catch (none) { /* no storage at all */ }
    return false;
  }
}

// A game left as the page goes (the tab closed, Back, another address),
// as a closed window is on the desktop: `score`, the rounds begun, kept at
// once in the spare copy with the best record known (the database cannot
// be written while the page goes; the spare copy is what the next visit
// reads first).
export function keepLeftGame(score, recordSoFar) {
  const kept = SCORES.exec(spareRead() || '');
  const best = Math.max(score, recordSoFar, kept ? Number(kept[1]) : 0);
  spareWrite('Record : ' + best + '\nDernier Score : ' + score + '\n');
}

// Shows the score file's text; gives the record (0 when there is none).
export function showScores(text) {
  const m = text && SCORES.exec(text);
  // Each half kept on one line: a narrow column breaks only between them.
  shown.textContent = m ? 'Record\u00a0:\u00a0' + m[1] + ' \u00b7 Dernier\u00a0Score\u00a0:\u00a0' + m[2] : '';
  return m ? Number(m[1]) : 0;
}

// Said once, where the scores stand: the storage refused them.
export function showNotKept() {
  shown.textContent = 'Le record n\u2019a pas pu \u00eatre gard\u00e9\u00a0: ' +
    'le stockage du navigateur est plein ou indisponible.';
}

// What the storage holds, looked at before the game reads it: an entry
// that is not what the game itself would keep (a broken date, a folder
// where the score file should be, a score file that is no score) is
// dropped, with one line in the console, and the next save takes its
// place. Nothing stored can then stop the game from reading or saving.
const REGULAR = 0o100000, FOLDER = 0o040000, KIND = 0o170000;
function sound(key, entry) {
  if (!entry || !(entry.timestamp instanceof Date) || isNaN(entry.timestamp.getTime()) ||
      typeof entry.mode !== 'number') return false;
  const kind = entry.mode & KIND;
  if (key === '/save/score.txt') {
    return kind === REGULAR && entry.contents instanceof Uint8Array &&
      SCORES.test(latin1.decode(entry.contents));
  }
  return kind === FOLDER || (kind === REGULAR && entry.contents instanceof Uint8Array);
}

// The storage made sound; gives the score file's text (null: none).
export function cleanStore() {
  return new Promise((done) => {
    let open;
    try { open = indexedDB.open('/save'); } catch (none) { done(null); return; }
    let kept = null;
    // A new database: nothing kept yet, and the game makes it as it wants it.
    open.onupgradeneeded = () => open.transaction.abort();
    open.onerror = () => done(null);
    open.onsuccess = () => {
      const db = open.result;
      if (!db.objectStoreNames.contains('FILE_DATA')) {
        db.close();
        done(null);
        return;
      }
      const tx = db.transaction('FILE_DATA', 'readwrite');
      tx.objectStore('FILE_DATA').openCursor().onsuccess = (event) => {
        const cursor = event.target.result;
        if (!cursor) return;
        if (!sound(cursor.key, cursor.value)) {
          console.warn('carolime3: a kept entry that the game cannot read was dropped: ' + cursor.key);
          cursor.delete();
        } else if (cursor.key === '/save/score.txt') {
          kept = latin1.decode(cursor.value.contents);
        }
        cursor.continue();
      };
      tx.oncomplete = tx.onabort = tx.onerror = () => {
        db.close();
        done(kept);
      };
    };
  });
}

// For a game's preRun: score.txt from the storage, in place before the
// game starts; the game's save copies it back (and, with the lock, reads
// it again first).
export function keepScores(module) {
  const FS = module.FS;
  FS.mkdir('/save');
  FS.mount(FS.filesystems.IDBFS, {}, '/save');
  module.addRunDependency('scores');
  cleanStore().then(() => {
    FS.syncfs(true, (error) => {
      if (error) console.warn('carolime3: the kept scores cannot be read: ' + error);
      const spare = spareRead();
      try {
        if (spare) FS.writeFile('/score.txt', spare);
        else FS.writeFile('/score.txt', FS.readFile('/save/score.txt'));
      } catch (none) { /* the first game here */ }
      module.removeRunDependency('scores');
    });
  });
}

// What a game kept, read from its files (null: nothing was saved).
export function savedBy(game) {
  try {
    return game.FS.readFile('/save/score.txt', { encoding: 'utf8' });
  } catch (none) {
    return null;
  }
}

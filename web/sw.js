// Keeps the whole site in the browser from the first visit on, so that the
// game loads without the network, and a new version replaces the old one
// in one piece. Every file but the page and this worker is named by its
// content's hash, and every kept copy is checked against its digest before
// it is kept and each time it is served: a copy that fails is dropped and
// fetched again.
//
// What the game needs (its code, media, font and modules) must come whole,
// or nothing is kept and the page is told, once, why it will not play
// offline. The page is kept as its host sends it (a host may add its own
// lines), checked from then on against the digest of what was kept; the
// icons are kept where they come whole, and never keep the rest from
// being kept.
'use strict';
// This version, and every file it keeps with its Subresource Integrity
// digest and whether the game needs it, [address, digest, needed]:
// web/site.py puts them in as it lays the site out.
var VERSION = self.__CAROLIME_VERSION || 'source';
var FILES = self.__CAROLIME_FILES || [];
var CACHE = 'carolime3-' + VERSION;
var PAGE = new URL('./', self.registration.scope).href;
// The digest of the page as it was kept, beside its copy.
var KEPT_AS = 'X-Carolime-Digest';
// The page from the network first, but only this long: a host that takes
// the connection and never answers must not keep the kept game from the
// player.
var PAGE_WAIT_MS = 3000;

var digests = {}, needed = {};
FILES.forEach(function (f) {
  var address = new URL(f[0], self.registration.scope).href;
  digests[address] = f[1];
  needed[address] = f[2] !== false;
});

// The Subresource Integrity digest of a response's bytes, with the
// algorithm of `like`.
function digestOf(response, like) {
  var algorithm = like.slice(0, like.indexOf('-'));
  return response.clone().arrayBuffer().then(function (bytes) {
    return crypto.subtle.digest(algorithm.replace('sha', 'SHA-'), bytes);
  }).then(function (sum) {
    var text = '';
    new Uint8Array(sum).forEach(function (b) { text += String.fromCharCode(b); });
    return algorithm + '-' + btoa(text);
  });
}

// Whether a copy is whole: the page against the digest it was kept with,
// any other file against its own.
function sound(address, response) {
  var digest = address === PAGE ? response.headers.get(KEPT_AS) : digests[address];
  if (!digest) return Promise.resolve(address !== PAGE);
  return digestOf(response, digest).then(function (sum) { return sum === digest; },
                                         function () { return false; });
}

// The page's copy to keep: its bytes with the digest they had.
function pageCopy(response) {
  return digestOf(response, digests[PAGE] || 'sha384-').then(function (sum) {
    return response.clone().arrayBuffer().then(function (bytes) {
      var headers = new Headers(response.headers);
      headers.set(KEPT_AS, sum);
      return new Response(bytes, { status: response.status, statusText: response.statusText,
                                   headers: headers });
    });
  });
}

// A file from the network, past the browser's cache and never stored in
// it (an answer altered on its way must not stay there a year, as the
// site's files may): fails if it is not there, or (but for the page)
// arrives other than it should, with the host's answer as `response` and
// `altered` set. Only a sound copy is kept, by the worker.
function fetchChecked(address) {
  return fetch(address, { cache: 'no-store' }).then(function (response) {
    if (!response.ok) throw new Error(address + ': ' + response.status);
    if (address === PAGE) return response;
    return sound(address, response).then(function (ok) {
      if (ok) return response;
      var error = new Error(address + ': not as this version has it');
      error.altered = true;
      error.response = response;
      throw error;
    });
  });
}

function keep(cache, address, response) {
  return address === PAGE ? pageCopy(response).then(function (copy) { return cache.put(address, copy); })
                          : cache.put(address, response);
}

// The kept copy of `address` if it is sound; else a fresh one, kept in its
// place when it is. An icon that the host sends otherwise is given as it
// came, unkept.
function kept(address) {
  return caches.open(CACHE).then(function (cache) {
    return cache.match(address).then(function (copy) {
      return (copy ? sound(address, copy) : Promise.resolve(false)).then(function (ok) {
        if (ok) return copy;
        if (copy) cache.delete(address);
        return fetchChecked(address).then(function (response) {
          return keep(cache, address, response.clone()).then(function () { return response; });
        }, function (error) {
          if (error.response && !needed[address]) return error.response;
          throw error;
        });
      });
    });
  });
}

// Said to every page of the site, kept or not.
function tell(message) {
  return self.clients.matchAll({ type: 'window', includeUncontrolled: true }).then(function (pages) {
    pages.forEach(function (p) { p.postMessage(message); });
  });
}

self.addEventListener('install', function (event) {
  event.waitUntil(caches.open(CACHE).then(function (cache) {
    return Promise.all(FILES.map(function (f) {
      var address = new URL(f[0], self.registration.scope).href;
      return fetchChecked(address).then(function (response) { return keep(cache, address, response); })
        .then(function () { return null; }, function (error) { return needed[address] ? error : null; });
    }));
  }).then(function (failures) {
    var failed = failures.filter(function (e) { return e; });
    if (!failed.length) return self.skipWaiting();
    // Nothing half-kept; and where a file came altered (a host or a proxy
    // between changed it), the page says that the game will not play
    // offline. (A file that did not come at all is tried again at the next
    // visit, as the page itself would be.)
    return caches.delete(CACHE).then(function () {
      var altered = failed.filter(function (e) { return e.altered; });
      if (altered.length) return tell({ carolime3: 'not-offline', file: altered[0].message });
    }).then(function () { throw failed[0]; });
  }));
});

// The old versions go once this one is in charge.
self.addEventListener('activate', function (event) {
  event.waitUntil(caches.keys().then(function (names) {
    return Promise.all(names.filter(function (name) {
      return name.indexOf('carolime3-') === 0 && name !== CACHE;
    }).map(function (name) { return caches.delete(name); }));
  }).then(function () { return self.clients.claim(); }));
});

// The page as the network has it, kept in place of the kept copy where it
// is this version's page, as built or as its host sent it when the site
// was kept (a copy spoilt since is so mended, for the next visit without
// the network).
function refreshPage(response) {
  return caches.has(CACHE).then(function (has) {
    if (!has) return;
    return caches.open(CACHE).then(function (cache) {
      return Promise.all([digestOf(response, digests[PAGE] || 'sha384-'), cache.match(PAGE)])
        .then(function (both) {
          var sum = both[0], copy = both[1];
          if (sum === digests[PAGE] || (copy && copy.headers.get(KEPT_AS) === sum)) {
            return keep(cache, PAGE, response);
          }
        });
    });
  });
}

// Whether the page the network gives may be shown: this version's page
// (as built, or as its host sent it when it was kept), or another
// version's whose files are all there already. A host that spreads a new
// version (a CDN, a deployment under way) may serve its page before its
// files: the kept game plays meanwhile.
function mayShow(response) {
  return Promise.all([digestOf(response, digests[PAGE] || 'sha384-'),
                      caches.open(CACHE).then(function (cache) { return cache.match(PAGE); })])
    .then(function (both) {
      var sum = both[0], copy = both[1];
      if (sum === digests[PAGE] || (copy && copy.headers.get(KEPT_AS) === sum)) return true;
      return response.clone().text().then(function (text) {
        var named = [], pattern = /\b(?:src|href)="([^":?#]+\.[0-9a-f]{12}\.[a-z0-9]+)"/g, found;
        while ((found = pattern.exec(text))) named.push(new URL(found[1], PAGE).href);
        return Promise.all(named.map(function (address) {
          return fetch(address, { method: 'HEAD', cache: 'no-store' }).then(function (r) { return r.ok; },
                                                                            function () { return false; });
        })).then(function (there) { return there.every(Boolean); });
      });
    }, function () { return true; });
}

// The network's page when it comes in time (a new version shows at once,
// once its files are there), else the kept one; the network's answer, even
// an error, when nothing sound is kept.
function page(request) {
  return new Promise(function (resolve, reject) {
    var done = false;
    function give(response) {
      if (!done) { done = true; resolve(response); }
    }
    var timer = setTimeout(function () { kept(PAGE).then(give, function () {}); }, PAGE_WAIT_MS);
    fetch(request).then(function (response) {
      if (response.ok) {
        var copy = response.clone();
        return mayShow(response.clone()).then(function (shown) {
          clearTimeout(timer);
          if (!shown) {
            kept(PAGE).then(give, function () { give(response); });
            return;
          }
          give(response);
          return refreshPage(copy);
        });
      }
      clearTimeout(timer);
      kept(PAGE).then(give, function () { give(response); });
    }, function (error) {
      clearTimeout(timer);
      kept(PAGE).then(give, function () {
        if (!done) { done = true; reject(error); }
      });
    });
  });
}

self.addEventListener('fetch', function (event) {
  var request = event.request;
  if (request.method !== 'GET') return;
  if (request.mode === 'navigate') {
    event.respondWith(page(request));
    return;
  }
  var address = request.url.split('#')[0];
  if (!(address in digests)) return;  // not the game's: the browser's own way
  event.respondWith(kept(address));
});

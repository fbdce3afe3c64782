// Keeps the whole site in the browser from the first visit on, so that the
// game loads without the network, and a new version replaces the old one
// in one piece. Every file but the page and this worker is named by its
// content's hash, and every kept copy, the page's too, is checked against
// its digest before it is kept and each time it is served: a copy that
// fails is dropped and fetched again.
'use strict';
// This version, and every file it keeps with its Subresource Integrity
// digest, [address, digest]: web/site.py puts them in as it lays the site
// out.
var VERSION = self.__CAROLIME_VERSION || 'source';
var FILES = self.__CAROLIME_FILES || [];
var CACHE = 'carolime3-' + VERSION;
// The page from the network first, but only this long: a host that takes
// the connection and never answers must not keep the kept game from the
// player.
var PAGE_WAIT_MS = 3000;

var digests = {};
FILES.forEach(function (f) { digests[new URL(f[0], self.registration.scope).href] = f[1]; });

function fetchChecked(address) {
  var digest = digests[address];
  return fetch(address, digest ? { cache: 'reload', integrity: digest } : { cache: 'reload' })
    .then(function (response) {
      if (!response.ok) throw new Error(address + ': ' + response.status);
      return response;
    });
}

// Whether a kept copy is whole and of this version.
function sound(response, digest) {
  if (!digest) return Promise.resolve(true);
  var algorithm = digest.slice(0, digest.indexOf('-'));
  return response.clone().arrayBuffer().then(function (bytes) {
    return crypto.subtle.digest(algorithm.replace('sha', 'SHA-'), bytes);
  }).then(function (sum) {
    var text = '';
    new Uint8Array(sum).forEach(function (b) { text += String.fromCharCode(b); });
    return algorithm + '-' + btoa(text) === digest;
  }, function () { return false; });
}

// The kept copy of `address` if it is sound; else a fresh one, kept in its
// place when it is.
function kept(address) {
  return caches.open(CACHE).then(function (cache) {
    return cache.match(address).then(function (copy) {
      return (copy ? sound(copy, digests[address]) : Promise.resolve(false)).then(function (ok) {
        if (ok) return copy;
        if (copy) cache.delete(address);
        return fetchChecked(address).then(function (response) {
          cache.put(address, response.clone());
          return response;
        });
      });
    });
  });
}

self.addEventListener('install', function (event) {
  event.waitUntil(caches.open(CACHE).then(function (cache) {
    return Promise.all(FILES.map(function (f) {
      var address = new URL(f[0], self.registration.scope).href;
      return fetchChecked(address).then(function (response) { return cache.put(address, response); });
    }));
  }).then(function () { return self.skipWaiting(); }));
});

// The old versions go once this one is in charge.
self.addEventListener('activate', function (event) {
  event.waitUntil(caches.keys().then(function (names) {
    return Promise.all(names.filter(function (name) {
      return name.indexOf('carolime3-') === 0 && name !== CACHE;
    }).map(function (name) { return caches.delete(name); }));
  }).then(function () { return self.clients.claim(); }));
});

// The network's page when it comes in time and is whole (a new version
// shows at once), else the kept one; the network's answer, even an error,
// when nothing sound is kept.
function page(request) {
  var address = new URL('./', self.registration.scope).href;
  return new Promise(function (resolve, reject) {
    var done = false;
    function give(response) {
      if (!done) { done = true; resolve(response); }
    }
    var timer = setTimeout(function () { kept(address).then(give, function () {}); }, PAGE_WAIT_MS);
    fetch(request).then(function (response) {
      clearTimeout(timer);
      if (response.ok) {
        // The page of this version, whole: it takes the kept copy's place
        // (which may have been spoilt), for the next visit without the
        // network.
        var copy = response.clone();
        give(response);
        return sound(copy, digests[address]).then(function (ok) {
          if (ok) return caches.open(CACHE).then(function (cache) { return cache.put(address, copy); });
        });
      }
      kept(address).then(give, function () { give(response); });
    }, function (error) {
      clearTimeout(timer);
      kept(address).then(give, function () {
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

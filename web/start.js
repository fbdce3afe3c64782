// The page's first script, before the game's: what it says where the game
// cannot start. A classic script of its own (a host's strict policy
// refuses scripts written in the page): once it runs, the page's scripts
// run, and the words kept for a page whose scripts never run go.
(function () {
  var stuck = document.getElementById('stuck');
  if (stuck) stuck.parentNode.removeChild(stuck);

  // What the game needs of a host's Content-Security-Policy, for each
  // directive that may refuse it: its scripts and its compiled game, its
  // files fetched from its own site, and its looks.
  var NEEDED = {
    'script-src': "'self' 'wasm-unsafe-eval'",
    'script-src-elem': "'self'",
    'connect-src': "'self'",
    'style-src': "'self'",
    'style-src-elem': "'self'"
  };

  // Why the game could not start, where a host's policy said it.
  var blocked = null;

  // Every file of the page fetched again, past the browser's cache, where a
  // host's wrong answer may have been kept (for the year the site's files
  // may be): its next answer takes that one's place.
  function fetchAgain(more) {
    var files = [].map.call(document.querySelectorAll('script[src], link[rel=modulepreload]'),
                            function (e) { return e.src || e.href; }).concat(more || []);
    return Promise.all(files.map(function (file) {
      return fetch(file, { cache: 'reload' }).catch(function () {});
    }));
  }

  // A retry does that, then reloads.
  function carolimeRetry(more) {
    fetchAgain(more).then(function () { location.reload(); });
  }

  // A failure before the game can start, said on the stage with a retry:
  // by the page's script, and, until it runs, by the error of its own
  // script's tag (if it, or a module it needs, cannot be had: the network
  // gone, a file of another version). `more`: files the page loads besides
  // its scripts. Where a host's policy refused a part, that is what is said.
  function carolimeBroken(more) {
    window.carolime = window.carolime || {};
    window.carolime.state = 'broken';
    var button = document.getElementById('start');
    document.getElementById('progress').hidden = true;
    button.textContent = blocked ||
      'Le jeu n\u2019a pas pu se charger. Touchez pour r\u00e9essayer.';
    button.disabled = false;
    button.onclick = function () { carolimeRetry(more); };
    // And at once, so that the next visit is not spoilt by an answer the
    // browser kept, retry or none.
    if (!blocked) fetchAgain(more).then(function () { window.carolime.fetchedAgain = true; });
  }
  window.carolimeBroken = carolimeBroken;

  window.addEventListener('error', function (event) {
    var tag = event.target;
    if (tag && tag.tagName === 'SCRIPT' && tag.type === 'module' && !window.carolime) carolimeBroken();
  }, true);

  document.addEventListener('securitypolicyviolation', function (event) {
    var directive = (event.effectiveDirective || event.violatedDirective || '').split(' ')[0];
    var what = event.blockedURI === 'wasm-eval' ? 'le jeu compil\u00e9 (WebAssembly)'
      : event.blockedURI === 'inline' ? 'un script \u00e9crit dans la page'
      : (event.blockedURI || 'un fichier');
    console.warn('carolime3: the host\u2019s Content-Security-Policy refuses ' + event.blockedURI +
                 ' (' + directive + ')');
    var state = window.carolime && window.carolime.state;
    // (Anything else refused leaves the game whole: the page's icons, its
    // worker, which keeps it for offline play.)
    if (!NEEDED[directive] || state === 'ready' || state === 'playing' || state === 'over') return;
    var allow = event.blockedURI === 'wasm-eval' ? "'wasm-unsafe-eval'" : NEEDED[directive];
    blocked = 'Le jeu ne peut pas d\u00e9marrer\u00a0: la politique de s\u00e9curit\u00e9 de ce site ' +
      '(Content-Security-Policy) refuse ' + what + '. Son h\u00e9bergeur doit autoriser ' + allow +
      ' dans ' + directive + '.';
    carolimeBroken();
  });
})();

// Put in every page before its own scripts, by the browser tests, inside a
// function after web_look.js's body as `look()`: each screen the game draws
// on its canvas, looked at as soon as the drawing is done (what the canvas
// shows, and the note buttons lit then), kept in window.__screens. A
// player's eye misses nothing that stays half a second; a test that asks
// the page what it shows now may, on a machine so busy that one question
// takes longer than that.
window.__screens = [];

// Whether the canvas shows the screen `name`, still or drawn since the
// screen last found here on this page, and the screens drawn on the way,
// that one last, each [what the canvas showed, the note buttons lit].
window.__drawnSince = function (name) {
  var log = window.__screens, waited = window.__waited === undefined ? -1 : window.__waited;
  if (waited >= 0 && waited === log.length - 1 && log[waited][0] === name) return [true, [log[waited]]];
  for (var i = waited + 1; i < log.length; i++) {
    if (log[i][0] === name) {
      window.__waited = i;
      return [true, log.slice(waited + 1, i + 1)];
    }
  }
  return [false, log.slice(waited + 1)];
};

function lit() {
  return ['left', 'right', 'up'].filter(function (id) {
    var button = document.getElementById(id);
    return button && button.classList.contains('lit');
  });
}

var queued = false;
function drawnOn(canvas) {
  var game = window.carolime && window.carolime.game;
  if (queued || !game || canvas !== game.canvas) return;
  queued = true;
  queueMicrotask(function () {
    queued = false;
    var now = [look(), lit()], log = window.__screens, last = log[log.length - 1];
    if (!last || last[0] !== now[0] || last[1].join() !== now[1].join()) log.push(now);
  });
}

var drawing = CanvasRenderingContext2D.prototype;
['drawImage', 'putImageData', 'fillRect', 'clearRect', 'fillText'].forEach(function (name) {
  var draw = drawing[name];
  drawing[name] = function () {
    var result = draw.apply(this, arguments);
    drawnOn(this.canvas);
    return result;
  };
});

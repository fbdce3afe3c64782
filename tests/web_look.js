// Run in the page, by the browser tests: what the game's canvas shows, by
// name ("white", "note0".."note2", "observez", "avous", "bravo",
// "gameOver", "other", "none"). The notes are known by where their picture
// stands (the same places as on the desktop), the messages by matching,
// pixel for pixel, the same text drawn by the page in the same font, black
// on a white box, centred as the game centres it. A function body: it ends
// with a return.
var MESSAGES = {observez: "Observez attentivement !", avous: "C'est \u00e0 vous !",
                bravo: "Bravo !", gameOver: "Vous avez perdu"};
var NOTES = [[10, 490], [690, 490], [350, 10]];
function reference(text) {
  var c = document.createElement('canvas'), x = c.getContext('2d');
  var font = '50px "police.ttf", serif';
  x.font = font;
  c.width = x.measureText(text).width | 0; c.height = 50;
  x.fillStyle = 'rgb(255,255,255)'; x.fillRect(0, 0, c.width, c.height);
  x.fillStyle = 'rgb(0,0,0)'; x.font = font; x.textBaseline = 'bottom';
  x.fillText(text, 0, 50);
  return x.getImageData(0, 0, c.width, c.height);
}
window.__refs = window.__refs || Object.fromEntries(
  Object.entries(MESSAGES).map(function (e) { return [e[0], reference(e[1])]; }));
var game = window.carolime.game;
if (!game || !game.canvas) return 'none';
var pixels = game.canvas.getContext('2d').getImageData(0, 0, 800, 600);
var d = pixels.data, minX = 800, minY = 600, maxX = -1, maxY = -1;
for (var y = 0; y < 600; y++) for (var x = 0; x < 800; x++) {
  var i = 4 * (y * 800 + x);
  if (d[i] < 250 || d[i + 1] < 250 || d[i + 2] < 250) {
    if (x < minX) minX = x; if (x > maxX) maxX = x;
    if (y < minY) minY = y; if (y > maxY) maxY = y;
  }
}
if (maxX < 0) return 'white';
for (var n = 0; n < 3; n++) {
  var p = NOTES[n];
  if (minX >= p[0] && maxX < p[0] + 100 && minY >= p[1] && maxY < p[1] + 100) return 'note' + n;
}
for (var name in window.__refs) {
  var r = window.__refs[name];
  var left = 400 - (r.width >> 1), top = 300 - (r.height >> 1), same = true;
  for (var yy = 0; yy < r.height && same; yy++) for (var xx = 0; xx < r.width; xx++) {
    var a = 4 * ((top + yy) * 800 + left + xx), b = 4 * (yy * r.width + xx);
    if (Math.abs(d[a] - r.data[b]) > 8 || Math.abs(d[a + 1] - r.data[b + 1]) > 8 ||
        Math.abs(d[a + 2] - r.data[b + 2]) > 8) { same = false; break; }
  }
  // Nothing stands outside the message's box either.
  if (same && minX >= left && maxX < left + r.width && minY >= top && maxY < top + r.height)
    return name;
}
return 'other';

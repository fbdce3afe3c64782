// TTF_RenderText_Shaded as the game needs it in a page: the text read as
// Latin-1 (one byte, one character: "\xE0" is "à"), drawn in the font the
// page loaded under the font file's name, in the text colour on a box filled
// with the background colour. (emscripten's own reads UTF-8 and leaves the
// box clear.) The page hears of each message drawn.
mergeInto(LibraryManager.library, {
  TTF_RenderText_Shaded__deps: ['$SDL'],
  TTF_RenderText_Shaded: function(font, text, fg, bg) {
    var chars = '';
    for (var p = text; HEAPU8[p]; p++) chars += String.fromCharCode(HEAPU8[p]);
    if (!chars) chars = ' ';
    var fontData = SDL.fonts[font];
    var w = SDL.estimateTextWidth(fontData, chars);
    var h = fontData.size;
    var surf = SDL.makeSurface(w, h, 0, false, 'text:' + chars);
    var ctx = SDL.surfaces[surf].ctx;
    ctx.save();
    ctx.fillStyle = SDL.loadColorToCSSRGB(bg);
    ctx.fillRect(0, 0, w, h);
    ctx.fillStyle = SDL.loadColorToCSSRGB(fg);
    ctx.font = SDL.makeFontString(h, fontData.name);
    ctx.textBaseline = 'bottom';
    ctx.fillText(chars, 0, h | 0);
    ctx.restore();
    // The page follows the game by its messages ("Vous avez perdu": the end
    // screen is coming), and knows each one when it is drawn.
    SDL.surfaces[surf].canvas.carolimeText = chars;
    if (Module['onMessage']) Module['onMessage'](chars);
    return surf;
  },
});

// The SDL_ttf calls the game makes (SDL_ttf.h here), answered by the
// game's own text over FreeType (freetype_text.h); a failure's words are
// SDL's, as SDL_ttf's are.
#include "SDL_ttf.h"

#include "text/freetype_text.h"

struct _TTF_Font {
    text::Font* font;
};

int TTF_Init(void) {
    if (text::start()) return 0;
    SDL_SetError("%s", text::why());
    return -1;
}

void TTF_Quit(void) { text::stop(); }

TTF_Font* TTF_OpenFont(const char* file, int ptsize) {
    text::Font* font = text::open(file, ptsize);
    if (!font) {
        SDL_SetError("%s", text::why());
        return nullptr;
    }
    return new _TTF_Font{font};
}

void TTF_CloseFont(TTF_Font* font) {
    if (!font) return;
    text::close(font->font);
    delete font;
}

SDL_Surface* TTF_RenderText_Shaded(TTF_Font* font, const char* words, SDL_Color fg, SDL_Color bg) {
    SDL_Surface* drawn = text::render(font->font, words, fg, bg);
    if (!drawn) SDL_SetError("%s", text::why());
    return drawn;
}

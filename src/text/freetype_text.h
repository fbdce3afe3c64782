// The game's messages drawn from a TrueType font with FreeType itself, as
// SDL_ttf 2.0.11 draws them for SDL 1.2 (TTF_RenderText_Shaded: Latin-1
// text, an 8-bit surface whose 256 colours go from the background to the
// text's colour), pixel for pixel: for where SDL_ttf 1.2 is not to be had
// (a Windows build from Debian's sources, which hold none), behind the
// SDL_ttf calls the game makes (ttf_calls.cpp).
#pragma once

#include <SDL.h>

namespace text {

struct Font;

// FreeType started (once however often asked), and stopped.
bool start();
void stop();
// A font file at a size in points (at 72 dots an inch, as SDL_ttf sets
// it); null, with why, when it cannot be read as one.
Font* open(const char* file, int points);
void close(Font* font);
// Latin-1 `text` drawn in `fg` on `bg`; null, with why, when it cannot be.
SDL_Surface* render(Font* font, const char* text, SDL_Color fg, SDL_Color bg);
// Why the last call failed.
const char* why();

}  // namespace text

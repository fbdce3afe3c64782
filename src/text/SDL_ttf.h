// The SDL_ttf calls the game makes, for a build where SDL_ttf 1.2 is not
// to be had: the game's own text over FreeType stands behind them
// (ttf_calls.cpp). The same names and forms as SDL_ttf's own, for the
// game's sources to stay as they are.
#pragma once

#include <SDL.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _TTF_Font TTF_Font;

int TTF_Init(void);
void TTF_Quit(void);
TTF_Font* TTF_OpenFont(const char* file, int ptsize);
void TTF_CloseFont(TTF_Font* font);
SDL_Surface* TTF_RenderText_Shaded(TTF_Font* font, const char* text, SDL_Color fg, SDL_Color bg);
#define TTF_GetError SDL_GetError

#ifdef __cplusplus
}
#endif

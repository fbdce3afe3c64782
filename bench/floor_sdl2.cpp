// The least a Windows program does with SDL 2 to show a window: SDL's
// video started, an 800 x 600 window named as the game's, painted white,
// then waiting for Escape or its closing. Built by the game's own
// toolchain against the SDL 2 the game's folder holds, for the benchmark
// to time under Wine as it times the game: from its start to its white
// window. (The game's own floor, with SDL 1.2 over it, SDL_image and
// SDL_mixer, is floor.cpp.)
#include <SDL.h>

int main(int, char**) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("Carolime 3", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 800, 600, 0);
    if (!window) return 1;
    SDL_Surface* screen = SDL_GetWindowSurface(window);
    if (!screen) return 1;
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 255, 255, 255));
    SDL_UpdateWindowSurface(window);
    SDL_Event event;
    while (SDL_WaitEvent(&event)) {
        if (event.type == SDL_QUIT) break;
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) break;
        if (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            SDL_UpdateWindowSurface(window);
        }
    }
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

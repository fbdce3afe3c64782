// Waiting. The game's own waits are long (a demonstration of n notes takes
// n + 2 seconds) and the desktop must hear from the game all the while:
// every wait takes what the window system sends as it comes, keeps the key
// presses and close requests in a queue of the game's own, and draws the
// screen again when the window asks for it. How to sleep until something
// happens is the variant's (x11/display.cpp, windows/windows.cpp,
// web/page.cpp). These are the waits of every variant.
#include <SDL.h>

#include <deque>

#include "platform/platform.h"
#include "platform/variant.h"

namespace platform {

namespace {

// The key presses and close requests that came while the game was busy,
// oldest first. Unlike SDL's queue it has no limit.
std::deque<SDL_Event> kept;

// Takes whatever SDL has for the game; its pump is also where SDL answers
// the window manager.
void takeEvents() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) keep(event);
}

// Ticks compared as a difference, so that the wrap of the 32-bit clock
// after 49 days changes nothing.
bool reached(Uint32 deadline, Uint32 now) { return static_cast<Sint32>(now - deadline) >= 0; }

// What is to be done later on the game's thread, and when.
void (*later)() = nullptr;
Uint32 laterAt = 0;

void runLater() {
    if (later && reached(laterAt, SDL_GetTicks())) {
        void (*now)() = later;
        later = nullptr;
        now();
    }
}

// A wait of `timeoutMs` (-1: no limit), cut short for what is to be done
// later.
int untilLater(int timeoutMs) {
    if (!later) return timeoutMs;
    Uint32 now = SDL_GetTicks();
    int left = reached(laterAt, now) ? 0 : static_cast<int>(laterAt - now);
    return timeoutMs < 0 || left < timeoutMs ? left : timeoutMs;
}

}  // namespace

// The screen surface keeps the last picture shown: showing it again is all
// that drawing anew takes.
void redraw() {
    if (SDL_Surface* screen = SDL_GetVideoSurface()) SDL_UpdateRect(screen, 0, 0, 0, 0);
}

void keep(const SDL_Event& event) {
    // F11 is the desktop's, not the game's: the window full screen or back.
    if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_F11 && toggleFullScreen()) return;
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_QUIT:
            kept.push_back(event);
            break;
        case SDL_VIDEOEXPOSE:
            redraw();
            break;
        default:
            break;  // nothing the game judges
    }
}

void forgetKept() { kept.clear(); }

}  // namespace platform

using namespace platform;

bool platformLeaving() { return platformStopping() || windowGone(); }

void platformAfter(Uint32 ms, void (*then)()) {
    later = then;
    laterAt = SDL_GetTicks() + ms;
}

void platformDelay(Uint32 ms) {
    const Uint32 end = SDL_GetTicks() + ms;
    for (;;) {
        if (!windowGone()) takeEvents();
        if (platformStopping()) return;
        runLater();
        Uint32 now = SDL_GetTicks();
        if (reached(end, now)) return;
        awaitInput(untilLater(static_cast<int>(end - now)));
    }
}

int platformWaitEvent(SDL_Event* event) {
    for (;;) {
        takeEvents();
        if (platformStopping()) {
            // The system's request outranks whatever the player typed ahead.
            SDL_Event close{};
            close.type = SDL_QUIT;
            *event = close;
            return 1;
        }
        if (!kept.empty()) {
            *event = kept.front();
            kept.pop_front();
            return 1;
        }
        runLater();
        if (!awaitInput(untilLater(-1))) return 0;
    }
}

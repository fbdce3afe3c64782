// The game where there is no X display to watch (Windows): the waits are
// SDL's own, cut short enough that the desktop hears from the game within
// 50 ms. SDL turns the console's ^C into a close request.
#include <SDL.h>

#include "platform/wait.h"

namespace platform {

namespace {

const int kSliceMs = 50;

}  // namespace

void prepareSystem() { useDesktopHints(); }
const char* cannotStart() { return nullptr; }
void attachWindow(void (*)()) { keepNoiseOut(false); }
void detachWindow() {}
bool stopRequested() { return false; }
bool windowGone() { return false; }
void quietSoundLibraries() {}
void startSpeech(bool) {}
void say(const char*) {}
void hush() {}
bool soundMayRest() { return true; }
PlatformSoundServer soundServer(unsigned) { return {nullptr, 0, true}; }
void chooseSoundDriver(const char*) {}
bool soundOutputLost() { return false; }

bool awaitInput(int timeoutMs) {
    if (timeoutMs >= 0) {
        SDL_Delay(static_cast<Uint32>(timeoutMs < kSliceMs ? timeoutMs : kSliceMs));
        return true;
    }
    SDL_Event event;
    if (!SDL_WaitEvent(&event)) return false;
    keep(event);
    return true;
}

}  // namespace platform

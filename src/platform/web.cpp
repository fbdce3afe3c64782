// The game in a web page, built with emscripten: its waits hand the page
// back to the browser (asyncify), and the event wait sleeps until the
// browser delivers a key to the game, a second at the most.
#include <SDL.h>
#include <emscripten.h>
#include <sys/stat.h>

#include "platform/wait.h"

namespace {

const int kLongestSleepMs = 1000;

}  // namespace

// Resolves on the next key press that reaches the game's canvas, or after
// `timeoutMs`. SDL's own listener on the same element, added before, has
// already queued the key by then.
EM_ASYNC_JS(void, sleepUntilKey, (int timeoutMs), {
    await new Promise(function(resolve) {
        var target = Module['keyboardListeningElement'] || document;
        var timer = 0;
        function wake() {
            target.removeEventListener('keydown', wake);
            clearTimeout(timer);
            resolve();
        }
        target.addEventListener('keydown', wake);
        timer = setTimeout(wake, timeoutMs);
    });
});

namespace platform {

// A page has no signals, no display to lose and no window to redraw. Its
// files start with a umask that takes every permission away (emscripten's
// 0777): the usual one lets the score file be read back.
void prepareSystem() { umask(022); }
const char* cannotStart() { return nullptr; }
void attachWindow(void (*)()) {}

// The game is over and lets its screen go: the page offers another game
// once the game has finished releasing.
void detachWindow() {
    EM_ASM({
        if (Module['onGameOver']) setTimeout(Module['onGameOver'], 0);
    });
}
bool stopRequested() { return false; }
bool windowGone() { return false; }
void quietly(bool) {}
bool soundMayRest() { return false; }

bool awaitInput(int timeoutMs) {
    if (timeoutMs >= 0) {
        emscripten_sleep(static_cast<unsigned>(timeoutMs));
    } else {
        sleepUntilKey(kLongestSleepMs);
    }
    return true;
}

}  // namespace platform

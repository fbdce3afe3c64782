// The game in a web page, built with emscripten: its waits hand the page
// back to the browser (asyncify), and the event wait sleeps until the page
// sends the game a key.
#include <SDL.h>
#include <emscripten.h>
#include <sys/stat.h>

#include "platform/wait.h"

// Resolves on the next key press that the page sends the game (on the
// element where SDL listens: SDL's own listener, added before, has already
// queued the key by then). The page's keys come only from its event
// handlers, which run while the game waits: none can come between the
// game's last look at its events and this.
EM_ASYNC_JS(void, sleepUntilKey, (), {
    await new Promise(function(resolve) {
        var target = Module['keyboardListeningElement'] || document;
        function wake() {
            target.removeEventListener('keydown', wake);
            resolve();
        }
        target.addEventListener('keydown', wake);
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
void quietSoundLibraries() {}
void showFailure(const char*) {}  // the browser's console has it
void startSpeech(bool) {}
void say(const char*) {}
void hush() {}
int soundRestAfterMs() { return -1; }
PlatformSoundServer soundServer(unsigned) { return {nullptr, 0, true}; }
void chooseSoundDriver(const char*) {}
bool soundOutputLost() { return false; }

bool toggleFullScreen() { return false; }

bool awaitInput(int timeoutMs) {
    if (timeoutMs >= 0) {
        emscripten_sleep(static_cast<unsigned>(timeoutMs));
    } else {
        sleepUntilKey();
    }
    return true;
}

}  // namespace platform

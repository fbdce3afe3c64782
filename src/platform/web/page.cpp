// The game in a web page, built with emscripten: its waits hand the page
// back to the browser (asyncify), and the event wait sleeps until the page
// sends the game a key.
#include <SDL.h>
#include <emscripten.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/variant.h"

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

// The times the page was hidden since the game began (the listener is the
// game's, gone with it).
EM_JS(int, timesHidden, (), {
    if (!Module['sight']) {
        Module['sight'] = {hidden: 0};
        document.addEventListener('visibilitychange', function() {
            if (document.visibilityState === 'hidden') Module['sight'].hidden++;
        });
    }
    return Module['sight'].hidden;
});

// Resolves once the page is seen (at once if it is): shown again, or given
// the focus, or brought back from the browser's back-forward cache (a
// browser that never says the page is visible again must not hold the
// game for good).
EM_ASYNC_JS(void, sleepUntilSeen, (), {
    if (document.visibilityState !== 'hidden') return;
    await new Promise(function(resolve) {
        function seen(event) {
            if (event.type === 'visibilitychange' && document.visibilityState === 'hidden') return;
            document.removeEventListener('visibilitychange', seen);
            window.removeEventListener('focus', seen);
            window.removeEventListener('pageshow', seen);
            resolve();
        }
        document.addEventListener('visibilitychange', seen);
        window.addEventListener('focus', seen);
        window.addEventListener('pageshow', seen);
    });
});

EM_JS(bool, pageHidden, (), { return document.visibilityState === 'hidden'; });

namespace {
int hiddenBefore = 0;
}  // namespace

namespace platform {

bool windowGone() { return false; }
bool toggleFullScreen() { return false; }  // the browser's own

bool awaitInput(int timeoutMs) {
    if (timeoutMs >= 0) {
        emscripten_sleep(static_cast<unsigned>(timeoutMs));
    } else {
        sleepUntilKey();
    }
    return true;
}

}  // namespace platform

using namespace platform;

// Whether the page was hidden since the last look, or is now: then the
// game waits, asleep, until it is seen.
bool platformShownUnseen() {
    const bool unseen = timesHidden() != hiddenBefore || pageHidden();
    if (unseen) sleepUntilSeen();
    hiddenBefore = timesHidden();
    return unseen;
}

// A page has no signals, no display to lose and no window to redraw. Its
// files start with a umask that takes every permission away (emscripten's
// 0777): the usual one lets the score file be read back.
void platformPrepare() { umask(022); }
const char* platformCannotStart() { return nullptr; }
void platformAttach(void (*)()) { forgetKept(); }

// The game is over and lets its screen go: the page offers another game
// once the game has finished releasing.
void platformDetach() {
    forgetKept();
    EM_ASM({
        if (Module['onGameOver']) setTimeout(Module['onGameOver'], 0);
    });
}
bool platformStopping() { return false; }
void platformQuietSoundLibraries() {}

// The page says where the game stands, from the game's own count.
void platformPhase(PlatformPhase phase, int number, int record) {
    EM_ASM({
        if (Module['onPhase']) Module['onPhase']($0, $1, $2);
    }, static_cast<int>(phase), number, record);
}

// The browser's console has it.
void platformFailure(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}
void platformOptions(int, char*[]) {}
void platformSay(const char*) {}  // the page's status region says it
void platformHush() {}
int platformSoundRestAfterMs() { return -1; }
PlatformSoundServer platformSoundServer(unsigned) { return {nullptr, 0, true, nullptr}; }
const char* platformNamedSoundServer() { return nullptr; }
void platformSoundOff(const char* why) { std::fprintf(stderr, "carolime3: sound is off: %s\n", why); }
void platformChooseSoundDriver(const char*) {}
bool platformSoundOutputLost() { return false; }

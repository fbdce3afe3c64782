// The sound in a web page: there is no thread to hand requests to, and
// nothing in a page may block, so the game's thread carries each one out at
// once. The page's sound never waits for a server (the browser mixes), and
// the page lets its own output rest.
#include <SDL.h>

#include "sound/output.h"

namespace sound {

namespace {

// Nothing to let go of: one thread.
const Hold kHold = {[] {}, [] {}};

}  // namespace

void begin() { resetOutput(); }

void ask(Request::Kind kind, Mix_Chunk* chunk) {
    bool restPending = false;
    perform(Request{kind, chunk, SDL_GetTicks()}, kHold, &restPending);
}

bool opened(Uint32, const char** why) {
    *why = openingFailure();
    return openingDone();
}

bool hung() { return false; }

bool end(Uint32) {
    ask(Request::quit);
    return true;
}

void say(const char* why) { trouble(why); }

}  // namespace sound

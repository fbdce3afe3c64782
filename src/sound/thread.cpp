// The desktop's sound thread. Whatever can wait for the sound server or for
// SDL's own sound thread (opening the output, closing it, opening it again,
// starting a note) is done here, and the game only hands requests over: a
// server that is slow, hung, stopped or gone never holds up a picture, a
// key or the window manager's pings. The game's thread waits for this
// thread only with a bound: at start-up for the opening, at the end for
// the close.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/platform.h"
#include "sound/mixer.h"
#include "sound/opening.h"

namespace sound {

namespace {

using Lock = std::unique_lock<std::mutex>;

// Never destroyed: a sound thread that a server keeps may outlive the
// game's own end, and must find them still there (a condition variable
// destroyed under a waiting thread would hold up the exit itself).
std::mutex& mutex = *new std::mutex;  // over all that follows, and the work's own
std::condition_variable& changed = *new std::condition_variable;
std::thread& soundThread = *new std::thread;
std::deque<Request>& requests = *new std::deque<Request>;
bool busy = false;  // the sound thread is carrying out a request
Uint32 busySince = 0;
bool finished = true;  // the sound thread has ended (or never began)

// The sound thread's own hold on the lock, let go around SDL's calls (each
// thread's own: one that a server kept may still be running when a new
// start begins another).
thread_local Lock* held = nullptr;
const Hold kHold = {[] { held->unlock(); }, [] { held->lock(); }};

void runSoundThread() {
    Lock lock(mutex);
    held = &lock;
    for (;;) {
        if (requests.empty()) {
            const int lookIn = nextLookInMs(SDL_GetTicks());
            if (lookIn < 0) {
                changed.wait(lock);
            } else if (changed.wait_for(lock, std::chrono::milliseconds(lookIn)) ==
                           std::cv_status::timeout &&
                       requests.empty()) {
                busy = true;
                busySince = SDL_GetTicks();
                look(kHold);
                busy = false;
            }
            continue;
        }
        Request request = requests.front();
        requests.pop_front();
        busy = true;
        busySince = SDL_GetTicks();
        perform(request, kHold);
        busy = false;
        changed.notify_all();
        if (request.kind == Request::quit) break;
    }
    finished = true;
    changed.notify_all();
}

}  // namespace

void begin() {
    std::lock_guard<std::mutex> hold(mutex);
    resetOutput();
    finished = false;
    requests.clear();
    soundThread = std::thread(runSoundThread);
}

void ask(Request::Kind kind, Mix_Chunk* chunk) {
    std::lock_guard<std::mutex> hold(mutex);
    requests.push_back(Request{kind, chunk, SDL_GetTicks()});
    changed.notify_all();
}

Opening opened(Uint32 ms, const char** why) {
    Lock lock(mutex);
    changed.wait_for(lock, std::chrono::milliseconds(ms),
                     [why] { return opening(why) != Opening::pending; });
    return opening(why);
}

bool hung() {
    std::lock_guard<std::mutex> hold(mutex);
    const Uint32 bound = answerBoundMs() + (askingServer ? kAskServerMs : 0);
    if (!busy || !reached(busySince + bound, SDL_GetTicks())) return false;
    // A server the player named is named (a name that takes its time to
    // resolve, on a busy network, never answers in time either).
    if (const char* named = platformNamedSoundServer()) {
        static char words[512];
        std::snprintf(words, sizeof words, "%s names no sound server the game can reach (it does not answer)",
                      named);
        trouble(words);
    } else {
        trouble("the sound server does not answer");
    }
    return true;
}

bool end(Uint32 ms) {
    if (!soundThread.joinable()) return true;
    ask(Request::quit);
    bool closed = false;
    {
        Lock lock(mutex);
        closed = changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return finished; });
    }
    if (closed) {
        soundThread.join();
    } else {
        soundThread.detach();  // the server keeps it: it ends with the process
    }
    std::lock_guard<std::mutex> hold(mutex);
    requests.clear();
    return closed;
}

void say(const char* why) {
    std::lock_guard<std::mutex> hold(mutex);
    trouble(why);
}

}  // namespace sound

// The desktop's sound thread. Whatever can wait for the sound server or for
// SDL's own sound thread (opening the output, closing it, opening it again,
// starting a note) is done here, and the game only hands requests over: a
// server that is slow, hung, stopped or gone never holds up a picture, a
// key or the window manager's pings. The game's thread waits for this
// thread only with a bound: at start-up for the opening, at the end for
// the close.
#include <SDL.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "sound/output.h"

namespace sound {

namespace {

// A note that SDL_mixer still plays past its expected end (the output's own
// delay) is looked at again this much later.
const Uint32 kStillPlayingMs = 100;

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
    bool restPending = false;
    for (;;) {
        if (requests.empty()) {
            if (restPending) {
                if (changed.wait_for(lock, std::chrono::milliseconds(kStillPlayingMs)) ==
                        std::cv_status::timeout &&
                    requests.empty()) {
                    requests.push_back(Request{Request::rest, nullptr, SDL_GetTicks()});
                }
            } else {
                changed.wait(lock);
            }
            continue;
        }
        Request request = requests.front();
        requests.pop_front();
        busy = true;
        busySince = SDL_GetTicks();
        perform(request, kHold, &restPending);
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

bool opened(Uint32 ms, const char** why) {
    Lock lock(mutex);
    if (!changed.wait_for(lock, std::chrono::milliseconds(ms), [] { return openingDone(); })) {
        return false;
    }
    *why = openingFailure();
    return true;
}

bool hung() {
    std::lock_guard<std::mutex> hold(mutex);
    if (!busy || !reached(busySince + kAnswerMs, SDL_GetTicks())) return false;
    trouble("the sound server does not answer");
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

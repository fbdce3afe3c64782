// The sound operations over SDL_mixer. This is the only file of the game that
// knows SDL_mixer exists.
//
// The game never waits for the sound. Whatever can wait for the sound server
// or for SDL's own sound thread (opening the output, closing it, opening it
// again, starting a note) is done by a thread of this layer's own, the
// sound thread, which the game only hands requests to: a server that is
// slow, hung, stopped or gone never holds up a picture, a key or the
// window manager's pings.
//
// While nothing sounds, the output rests: a sound device kept open is fed
// silence all the while, which keeps SDL's sound thread, the sound server
// and the sound card busy for nothing. A second after the last note has
// ended the output is closed; the next note opens it again, with the
// samples still loaded, and is heard no later than on a device kept open (a
// fresh stream has no queue of silence in front of it).
//
// A server that fails is said once on standard error; the game plays on,
// and the next note tries the server again.
#include "sound/fsound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>

#ifndef __EMSCRIPTEN__
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "platform/files.h"
#include "platform/platform.h"

struct FSOUND_SAMPLE {
    Mix_Chunk* chunk;
    Uint32 lengthMs;
};

namespace {

// 512 frames at 44.1 kHz is about 12 ms: short enough that a note sounds as
// its picture appears. (Smaller buffers drop out when a new stream starts
// on a loaded machine.)
const int kBufferFrames = 512;
const int kOutputChannels = 2;  // stereo
const int kFrameBytes = 2 * kOutputChannels;
// How long the output stays open after the last note has ended. Longer than
// any silence inside a round (150 ms between two notes of a demonstration,
// the player's quick answers), so that a round plays on one stream; short
// enough that the output rests through "C'est à vous !" and while the
// player thinks, and on the end screen.
const Uint32 kRestAfterMs = 1000;
#ifndef __EMSCRIPTEN__
// A note that SDL_mixer still plays past its expected end (the output's own
// delay) is looked at again this much later.
const Uint32 kStillPlayingMs = 100;
#endif
// A sound server that has not opened the output at start-up by then does
// not answer (before the window opens; a driver that probes for devices on
// a loaded machine may take most of it): the game goes on without it.
const Uint32 kStartMs = 900;
// Later, a sound thread kept waiting that long by the server means it does
// not answer; and a note asked for that long ago is not played any more: it
// would sound too late.
const Uint32 kAnswerMs = 500;
#ifndef __EMSCRIPTEN__
// What the game waits at the end for the output to close; a server that
// keeps it longer is left to the system, which ends the process anyway.
const Uint32 kCloseMs = 300;
#endif
// A note that should have ended this long ago and still plays: the server
// has stopped taking sound. (An idle PulseAudio null sink takes sound in
// blocks of two seconds: a note may play on that long past its end.)
const Uint32 kStuckAfterMs = 3000;

bool reached(Uint32 moment, Uint32 now) { return static_cast<Sint32>(now - moment) >= 0; }

int mixRate = 0;  // the output's rate, set at start-up before the sound thread begins

// How long a loaded sample plays, at the output's rate.
Uint32 lengthMsOf(const Mix_Chunk* chunk) {
    return static_cast<Uint32>(1000ull * chunk->alen / (kFrameBytes * mixRate));
}

// ---- What the game's thread knows and does

bool on = false;  // started: the samples load, and notes are asked for
int channelCount = 0;
// Whether the output of this driver may rest: not where reopening cannot
// be heard or timed (the disk driver starts a new file at every open; the
// dummy driver has nothing to hear), nor in a page, which rests its own.
bool mayRest = false;
// Whether SDL's sound layer itself goes with the output when it rests: its
// ALSA driver keeps a thread that looks for new devices ten times a second.
bool restWholly = false;
Uint32 silentFrom = 0;  // when the last note asked for so far will have ended
// Whether the sound thread was still busy with the server when the game
// left: SDL's shutdown would wait for it, so the system is left to end it.
bool leftBusy = false;

// ---- Between the game's thread and the sound thread

struct Request {
    enum Kind { open, play, rest, free, quit } kind;
    Mix_Chunk* chunk;
    Uint32 at;  // when it was asked for
};

#ifndef __EMSCRIPTEN__
// Never destroyed: a sound thread that a server keeps may outlive the
// game's own end, and must find them still there (a condition variable
// destroyed under a waiting thread would hold up the exit itself).
std::mutex& mutex = *new std::mutex;  // over all that follows, to the sound thread's own
std::condition_variable& changed = *new std::condition_variable;
std::thread& soundThread = *new std::thread;
#endif
std::deque<Request>& requests = *new std::deque<Request>;
#ifndef __EMSCRIPTEN__
bool busy = false;  // the sound thread is carrying out a request
Uint32 busySince = 0;
#endif
bool finished = true;  // the sound thread has ended (or never began)
bool openDone = false;
const char* openFailure = nullptr;  // why the first opening failed
char driver[32] = "";
// The one line for the present trouble has been said: once per trouble,
// until a note plays again.
bool troubleSaid = false;

void soundOff(const char* why) { std::fprintf(stderr, "carolime3: sound is off: %s\n", why); }

// Says `why` unless the present trouble was said already. With the lock.
void trouble(const char* why) {
    if (troubleSaid) return;
    troubleSaid = true;
    soundOff(why);
}

// ---- What only the sound thread touches

bool deviceOpen = false;
Uint32 lastEnd = 0;  // when the last note started will have ended

// The output opened as the game asks for it. After the first time, the
// samples were converted for the first output: another format would play
// them wrong.
bool openOutput(const char** why, bool again) {
    bool opened = SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!opened) {
        *why = SDL_GetError();
    } else if (Mix_OpenAudio(mixRate, AUDIO_S16SYS, kOutputChannels, kBufferFrames) < 0) {
        *why = Mix_GetError();
        opened = false;
    }
    if (!opened) {
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    int rate = 0, channels = 0;
    Uint16 format = 0;
    if (again && (!Mix_QuerySpec(&rate, &format, &channels) || rate != mixRate ||
                  format != AUDIO_S16SYS || channels != kOutputChannels)) {
        Mix_CloseAudio();
        *why = "the sound device changed its format";
        return false;
    }
    Mix_AllocateChannels(channelCount);
    return true;
}

void closeOutput(bool wholly) {
    Mix_CloseAudio();
    if (wholly) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    deviceOpen = false;
}

// Whether the output has stopped taking sound: a note long past its end
// still playing (a server that is stopped or hung).
bool outputStuck(Uint32 now) { return Mix_Playing(-1) > 0 && reached(lastEnd + kStuckAfterMs, now); }

// What is wrong with the open output, if anything: lost (its server went
// away, where the platform can tell), or no longer taking sound.
const char* outputTrouble(Uint32 now) {
    if (platformSoundOutputLost()) return "the sound server went away; trying it again";
    if (outputStuck(now)) return "the sound server stopped taking sound; trying it again";
    return nullptr;
}

#ifndef __EMSCRIPTEN__
using Lock = std::unique_lock<std::mutex>;
#else
struct Lock {
    void lock() {}
    void unlock() {}
};
#endif

// Carries out one request, the lock held around it but let go while SDL or
// the server is asked anything.
void perform(const Request& request, Lock& lock, bool* restPending) {
    const Uint32 now = SDL_GetTicks();
    switch (request.kind) {
        case Request::open: {
            const char* why = nullptr;
            lock.unlock();
            bool opened = false;
            // The driver the platform prefers, where the player chose none;
            // SDL's own choice if it does not work. (The game's thread waits
            // for this opening: nothing else reads the environment now.)
            if (const char* preferred = platformPreferredSoundDriver()) {
                platformChooseSoundDriver(preferred);
                opened = openOutput(&why, false);
                platformChooseSoundDriver(nullptr);
            }
            if (!opened) opened = openOutput(&why, false);
            if (opened) SDL_AudioDriverName(driver, sizeof driver);
            lock.lock();
            deviceOpen = opened;
            openFailure = opened ? nullptr : why;
            openDone = true;
            break;
        }
        case Request::play: {
            if (reached(request.at + kAnswerMs, now)) {
                // Asked for long ago (the server kept the sound thread
                // waiting): too late to be heard with its picture.
                trouble("the sound server did not answer in time");
                break;
            }
            lock.unlock();
            // Notes went into an output that took nothing, or would go
            // into one that is lost: said, even if this one is heard again.
            const char* stuck = deviceOpen ? outputTrouble(now) : nullptr;
            if (stuck) closeOutput(true);
            // A server that was killed and started again needs SDL's sound
            // to start anew too: a failed opening stops it, and one more
            // try starts it again.
            const char* why = "the note could not start";
            bool ready = deviceOpen || openOutput(&why, true) || openOutput(&why, true);
            deviceOpen = ready;
            int played = ready ? Mix_PlayChannel(-1, request.chunk, 0) : -1;
            if (played >= 0) {
                Uint32 end = SDL_GetTicks() + lengthMsOf(request.chunk);
                if (reached(lastEnd, end)) lastEnd = end;
            }
            lock.lock();
            if (stuck) {
                trouble(stuck);
            } else if (played < 0) {
                trouble(why);
            } else {
                troubleSaid = false;
            }
            *restPending = false;
            break;
        }
        case Request::rest: {
            if (!deviceOpen) break;
            const char* stuck = outputTrouble(now);
            // A note is never cut: one still plays a little past its end.
            if (Mix_Playing(-1) > 0 && !stuck) {
                *restPending = true;
                break;
            }
            if (stuck) trouble(stuck);
            *restPending = false;
            lock.unlock();
            // (An output in trouble goes with SDL's sound, which starts
            // anew at the next note, as a server started again needs.)
            closeOutput(restWholly || stuck);
            lock.lock();
            break;
        }
        case Request::free:
            lock.unlock();
            Mix_FreeChunk(request.chunk);
            lock.lock();
            break;
        case Request::quit:
            lock.unlock();
            if (deviceOpen) Mix_CloseAudio();
            deviceOpen = false;
            if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
            lock.lock();
            break;
    }
}

#ifndef __EMSCRIPTEN__
void runSoundThread() {
    Lock lock(mutex);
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
        perform(request, lock, &restPending);
        busy = false;
        changed.notify_all();
        if (request.kind == Request::quit) break;
    }
    finished = true;
    changed.notify_all();
}
#endif

// Hands a request to the sound thread (in a page, where there is no such
// thread and nothing waits, carries it out at once).
void ask(Request::Kind kind, Mix_Chunk* chunk = nullptr) {
#ifndef __EMSCRIPTEN__
    std::lock_guard<std::mutex> hold(mutex);
    requests.push_back(Request{kind, chunk, SDL_GetTicks()});
    changed.notify_all();
#else
    Lock lock;
    bool restPending = false;
    perform(Request{kind, chunk, SDL_GetTicks()}, lock, &restPending);
#endif
}

// Whether the sound thread has been kept waiting by the server too long:
// said once, and the note in hand is not asked for.
bool serverHung() {
#ifndef __EMSCRIPTEN__
    std::lock_guard<std::mutex> hold(mutex);
    if (!busy || !reached(busySince + kAnswerMs, SDL_GetTicks())) return false;
    trouble("the sound server does not answer");
    return true;
#else
    return false;
#endif
}

void restWhenSilent();

void restLater(Uint32 now) {
    Uint32 rest = silentFrom + kRestAfterMs;
    platformAfter(reached(rest, now) ? 0 : rest - now, restWhenSilent);
}

void restWhenSilent() {
    if (!on) return;
    Uint32 now = SDL_GetTicks();
    if (!reached(silentFrom + kRestAfterMs, now)) {
        restLater(now);  // a later note moved the rest
        return;
    }
    serverHung();  // said now, if no note comes to say it
    ask(Request::rest);
}

}  // namespace

signed char FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int /*flags*/) {
    mixRate = mixrate;
    channelCount = maxsoftwarechannels;
    leftBusy = false;
    troubleSaid = false;
    openDone = false;
    openFailure = nullptr;
    finished = false;
    deviceOpen = false;
    lastEnd = 0;
    requests.clear();
    // A driver's own complaints (ALSA's, when there is no sound card) would
    // say at length what the game then says in one line.
    platformQuietly(true);
#ifndef __EMSCRIPTEN__
    soundThread = std::thread(runSoundThread);
#endif
    ask(Request::open);
    bool answered = true;
#ifndef __EMSCRIPTEN__
    {
        std::unique_lock<std::mutex> lock(mutex);
        answered = changed.wait_for(lock, std::chrono::milliseconds(kStartMs),
                                    [] { return openDone; });
    }
#endif
    platformQuietly(false);
    if (!answered || openFailure) {
        {
#ifndef __EMSCRIPTEN__
            std::lock_guard<std::mutex> hold(mutex);
#endif
            trouble(answered ? openFailure : "the sound server did not answer");
        }
        FSOUND_Close();
        return 0;
    }
    on = true;
    mayRest = platformSoundMayRest() && std::strcmp(driver, "disk") != 0 &&
              std::strcmp(driver, "dummy") != 0;
    restWholly = std::strcmp(driver, "pulseaudio") != 0 && std::strcmp(driver, "pipewire") != 0;
    // The output opened at start-up stays open for the first note, which
    // comes a second later: closing a stream that young waits for the sound
    // server (on PulseAudio until the stream is about two seconds old). It
    // rests a second after the first notes, as after any others.
    silentFrom = SDL_GetTicks();
    return 1;
}

// The samples are loaded at start-up, on the game's thread, while the sound
// thread has nothing to do: the output is open, as SDL_mixer needs it.
FSOUND_SAMPLE* FSOUND_Sample_Load(int /*index*/, const char* name, unsigned int /*inputmode*/,
                                  int /*offset*/, int /*length*/) {
    if (!on) return nullptr;
    const char* why = platformNotAFile(name);
    Mix_Chunk* chunk = why ? nullptr : Mix_LoadWAV(name);
    if (!chunk) {
        std::fprintf(stderr, "carolime3: cannot load sound %s: %s; that note plays silent\n", name,
                     why ? why : Mix_GetError());
        return nullptr;
    }
    return new FSOUND_SAMPLE{chunk, lengthMsOf(chunk)};
}

int FSOUND_PlaySound(int /*channel*/, FSOUND_SAMPLE* sample) {
    // A game that the system is stopping hurries through its last screens
    // in silence.
    if (!on || !sample || platformStopping() || serverHung()) return -1;
    ask(Request::play, sample->chunk);
    Uint32 now = SDL_GetTicks();
    if (reached(silentFrom, now + sample->lengthMs)) silentFrom = now + sample->lengthMs;
    if (mayRest) restLater(now);
    return 0;
}

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample) {
    if (!sample) return;
    if (!leftBusy) ask(Request::free, sample->chunk);
    delete sample;
}

void FSOUND_Close() {
    on = false;
    platformAfter(0, nullptr);
#ifndef __EMSCRIPTEN__
    if (!soundThread.joinable()) return;
    ask(Request::quit);
    bool closed = false;
    {
        std::unique_lock<std::mutex> lock(mutex);
        closed = changed.wait_for(lock, std::chrono::milliseconds(kCloseMs), [] { return finished; });
    }
    if (closed) {
        soundThread.join();
    } else {
        // The server keeps the sound thread: it ends with the process.
        soundThread.detach();
        leftBusy = true;
    }
    std::lock_guard<std::mutex> hold(mutex);
    requests.clear();
#else
    ask(Request::quit);
    requests.clear();
#endif
}

bool soundLeftToTheSystem() { return leftBusy; }

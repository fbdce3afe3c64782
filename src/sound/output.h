// Inside the sound layer: between the game's sound operations (fsound.cpp)
// and whoever carries out what they ask of the output. On the desktop that
// is a thread of the layer's own (thread.cpp), so that the game never waits
// for the sound server; in a web page, where nothing may block, it is the
// game's own thread, at once (page.cpp). The work itself, on SDL_mixer, is
// the same for both (mixer.cpp).
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

namespace sound {

// 512 frames at 44.1 kHz is about 12 ms: short enough that a note sounds as
// its picture appears. (Smaller buffers drop out when a new stream starts
// on a loaded machine.)
const int kBufferFrames = 512;
const int kOutputChannels = 2;  // stereo
const int kFrameBytes = 2 * kOutputChannels;
// A sound server that has not opened the output at start-up by then does
// not answer (before the window opens; a driver that probes for devices on
// a loaded machine may take most of it): the game goes on without it.
const Uint32 kStartMs = 900;
// Later, a sound thread kept waiting that long by the server means it does
// not answer; and a note asked for that long ago is not played any more: it
// would sound too late.
const Uint32 kAnswerMs = 500;
// What the game waits at the end for the output to close; a server that
// keeps it longer is left to the system, which ends the process anyway.
const Uint32 kCloseMs = 300;

// The output's rate and its number of channels, set at start-up before
// anything is asked of the output.
extern int mixRate;
extern int channelCount;

bool reached(Uint32 moment, Uint32 now);

// How long a loaded sample plays, at the output's rate.
Uint32 lengthMsOf(const Mix_Chunk* chunk);

// What the game's operations ask of the output, and when they asked.
struct Request {
    enum Kind { open, play, rest, free, quit } kind;
    Mix_Chunk* chunk;
    Uint32 at;
};

// ---- Who carries the requests out (thread.cpp, or page.cpp)

// Ready for a new start: nothing asked, nothing said, nothing open.
void begin();
// Hands a request over.
void ask(Request::Kind kind, Mix_Chunk* chunk = nullptr);
// Waits at most `ms` for the opening asked for to be done: false if it was
// not; true with `*why` null when the output opened, or why it did not.
bool opened(Uint32 ms, const char** why);
// Whether the one carrying out requests has been kept waiting by the
// server too long: said once.
bool hung();
// Asks for the end and waits at most `ms` for it: false when the server
// keeps it, and it is left to the system.
bool end(Uint32 ms);
// Says `why` unless the present trouble was said already.
void say(const char* why);

// ---- The work on SDL_mixer (mixer.cpp)

// How the one who carries out a request lets go of the lock it holds
// around it while SDL or the server is asked anything, and takes it back.
struct Hold {
    void (*letGo)();
    void (*takeBack)();
};

// Nothing open, nothing said: before a new start. With the lock.
void resetOutput();
// Carries out one request, the lock held; `restPending` says whether a
// rest is to be asked again later (a note still plays).
void perform(const Request& request, const Hold& hold, bool* restPending);
// With the lock: whether the opening is done, why it failed (null: it did
// not), and the driver it opened on.
bool openingDone();
const char* openingFailure();
const char* driverName();
// Says `why` unless the present trouble was said already. With the lock.
void trouble(const char* why);

}  // namespace sound

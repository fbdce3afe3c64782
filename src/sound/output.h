// Inside the sound layer: between the game's sound operations (fsound.cpp)
// and whoever carries out what they ask of the output. On the desktop that
// is a thread of the layer's own (thread.cpp), so that the game never waits
// for the sound server, doing its work on SDL_mixer in mixer.cpp; in a web
// page, where nothing may block, it is the game's own thread, at once
// (page.cpp).
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

namespace sound {

// 512 frames at 44.1 kHz is about 12 ms: short enough that a note sounds as
// its picture appears. (Smaller buffers drop out when a new stream starts
// on a loaded machine; a server whose answers are slow gets more, see
// mixer.cpp.)
const int kBufferFrames = 512;
const int kOutputChannels = 2;  // stereo
const int kFrameBytes = 2 * kOutputChannels;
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

// A WAV file read and made ready to play on the output (its rate, 16-bit
// stereo); null, with why, when it cannot be.
Mix_Chunk* loadSample(const char* file, const char** why);

// What the game's operations ask of the output, and when they asked.
struct Request {
    enum Kind { open, play, rest, free, quit } kind;
    Mix_Chunk* chunk;
    Uint32 at;
};

// How the opening asked for at start-up went, so far.
enum class Opening {
    open,         // the output plays
    failed,       // the server or the device refused: the notes try again
    unavailable,  // there is no sound here at all (SDL's sound cannot start)
    pending,      // not done yet: it goes on, and what it finds is said then
};

// ---- Who carries the requests out (thread.cpp, or page.cpp)

// Ready for a new start: nothing asked, nothing said, nothing open.
void begin();
// Hands a request over.
void ask(Request::Kind kind, Mix_Chunk* chunk = nullptr);
// Waits at most `ms` for the opening asked for; why it failed, if it did.
Opening opened(Uint32 ms, const char** why);
// Whether the one carrying out requests has been kept waiting by the
// server too long: said once.
bool hung();
// Asks for the end and waits at most `ms` for it: false when the server
// keeps it, and it is left to the system.
bool end(Uint32 ms);
// Says `why` unless the present trouble was said already.
void say(const char* why);

}  // namespace sound

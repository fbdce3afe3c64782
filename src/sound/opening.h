// The desktop's output opened and closed (opening.cpp), and what the rest
// of the work on SDL_mixer (mixer.cpp) knows of it. Only the sound thread
// touches these, but for the clock, which SDL's own sound thread writes.
#pragma once

#include <SDL.h>

#include <atomic>

#include "sound/output.h"

namespace sound {

// The most sound the output holds for a slow server (0.37 s), and how much
// more than its answers' time: three answers' worth plays on without a gap.
constexpr int kMostFrames = 16384;
constexpr unsigned kHeldAnswers = 3;
// A fresh stream's sound flows once mixing goes on this long after its
// first buffer.
constexpr Uint32 kFlowingAfterMs = 150;

extern bool deviceOpen;
extern char driver[32];
// How much sound the output holds, from what the server's answers need;
// asked again after trouble.
extern int frames;
extern bool serverAsked;
// How long the desktop's sound server is given to say what it is before the
// output opens (within this, even one whose answers take a tenth of a
// second, across a network, is known before the first note), and whether
// the sound thread is asking it now (read by the game's thread: a request
// that asks it may take that much longer before it counts as not
// answered).
constexpr unsigned kAskServerMs = 600;
extern std::atomic<bool> askingServer;
extern bool slowSaid;
extern Uint32 replyMs;  // the slow server's answers' time, as measured or as found
// Whether this driver's output may rest, and whether SDL's sound goes
// with it.
extern bool mayRest;
extern bool restWholly;

// The output's clock: when it opened, when SDL_mixer first mixed for it,
// when its sound began to flow and when it last mixed (0 for not yet).
extern Uint32 openedAt;
extern std::atomic<Uint32> firstMix;
extern std::atomic<Uint32> flowing;
extern std::atomic<Uint32> lastMix;

// Said once a game: notes held longer than usual come later.
void heldLonger(const char* because);

// The output opened, through the driver the server asked for if there is
// one, else SDL's own choice; `sdlStarts` (may be null): whether SDL's
// sound could start at all. And closed, SDL's sound with it if `wholly`.
bool openDevice(const char** why, bool* sdlStarts);
void closeDevice(bool wholly);

}  // namespace sound

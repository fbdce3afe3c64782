// The desktop's work on SDL_mixer (mixer.cpp), done by the sound thread
// (thread.cpp) one request at a time, with the thread's lock held but let
// go around every call that may wait for the server.
#pragma once

#include "sound/output.h"

namespace sound {

// How the sound thread lets go of its lock while SDL or the server is
// asked anything, and takes it back.
struct Hold {
    void (*letGo)();
    void (*takeBack)();
};

// Nothing open, nothing said: before a new start. With the lock.
void resetOutput();

// Carries out one request.
void perform(const Request& request, const Hold& hold);

// In how many ms the output is to be looked at again (notes are playing,
// or a rest waits for them to end or for its moment); -1 for not until
// asked. And the look itself: trouble found and said, the rest taken once
// the notes have ended.
int nextLookInMs(Uint32 now);
void look(const Hold& hold);

// With the lock: how long the server may keep a request waiting before it
// does not answer (longer for a slow one).
Uint32 answerBoundMs();

// With the lock: how the opening went, and why it failed.
Opening opening(const char** why);

// Says `why` unless the present trouble was said already. With the lock.
void trouble(const char* why);

}  // namespace sound

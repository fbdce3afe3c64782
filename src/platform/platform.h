// What the game needs of the machine beyond SDL's portable calls: waiting,
// for a fixed time or for the next event, while the desktop still hears
// from the game at once; and the endings that the system forces on it.
// This folder is the only code of the game that knows the window system,
// signals or file descriptors. Its operations keep C names so that the
// unit tests can stand in for the two waits at the link.
#pragma once

#include <SDL.h>

extern "C" {

// First of all, before SDL starts: standard input, output and error open
// (on the null device if they were closed), the system's stop requests
// caught, SDL set up to draw a 2D window the plain way.
void platformPrepare();

// Why the game cannot run on this machine as it stands (too few file
// descriptors left to it, say), found while preparing; null when it can.
const char* platformCannotStart();

// Once the window is open: only key presses, close requests and exposures
// reach the game, and a lost display, or a window destroyed from outside,
// calls `onLostDisplay` (which records what it can) before the game leaves
// with status 1.
void platformAttach(void (*onLostDisplay)());

// Before SDL shuts down: forget the window.
void platformDetach();

// Blocks for `ms` milliseconds. Meanwhile the window manager is answered,
// the screen is drawn again when the window asks for it, and the keys and
// close requests that come are kept, in order, for platformWaitEvent.
// Returns early once the system has asked the game to stop.
void platformDelay(Uint32 ms);

// Blocks until the next key press or close request, and gives it; 1 when
// it did, 0 when no event can come any more. Once the system has asked the
// game to stop, every call gives a close request at once.
int platformWaitEvent(SDL_Event* event);

// True once the system has asked the game to stop (a termination signal).
bool platformStopping();

// True once the game must leave whatever it is doing: the system asked it
// to stop, or its display or window is gone (the score is being recorded on
// the way out).
bool platformLeaving();

// Calls `then` once, on the game's thread, `ms` milliseconds from now, or
// as soon after as the game waits again (a delay or an event wait); null
// forgets it. One at a time: a new one takes the place of the last.
void platformAfter(Uint32 ms, void (*then)());

// Whether the sound layer may close its output while nothing plays, and
// open it again for the next note (not in a web page: the page lets its
// own sound rest).
bool platformSoundMayRest();

// The sound driver to try first, where the player has chosen none
// (SDL_AUDIODRIVER): SDL's own PipeWire driver where a PipeWire server runs
// (quicker than going through its PulseAudio interface); null for SDL's
// own choice. And that driver chosen for SDL's next start of its sound
// (null: SDL's own choice again).
const char* platformPreferredSoundDriver();
void platformChooseSoundDriver(const char* driver);

// Whether the sound output that is open has been lost: its server went
// away, and what is played into it is heard by no one. False where that
// cannot be known.
bool platformSoundOutputLost();

// While true, what libraries write on standard error goes nowhere (their
// own words for a failure that the game then says in one line).
void platformQuietly(bool quiet);

}  // extern "C"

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

// Whether what the game showed since the last call may have gone unseen
// (a web page hidden meanwhile: its tab in the background, the phone's
// screen off); if so, or if it is not seen now, it returns only once the
// player can see the game again. False where the game is always in sight.
bool platformShownUnseen();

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

// How long the sound layer keeps its output open after the last note has
// ended before it rests (closes until the next note opens it again); -1:
// never (a web page lets its own sound rest).
int platformSoundRestAfterMs();

// What the sound layer needs to know of the desktop's sound server before
// it opens its output, found within `boundMs`: the SDL driver that reaches
// the server that really plays (null: SDL's own choice, as where the
// player chose one with SDL_AUDIODRIVER), how long the server's answers
// take, in ms (0 where that is quick or cannot be known), whether it
// answered at all (true where that cannot be known), and what is wrong with
// the server the player named, if anything.
typedef struct PlatformSoundServer {
    const char* driver;
    unsigned replyMs;
    bool answers;
    // Where the player named a server that cannot be reached, why (to say
    // in the place of the driver's own words); null otherwise.
    const char* named;
} PlatformSoundServer;
PlatformSoundServer platformSoundServer(unsigned boundMs);

// The driver for SDL's next start of its sound (null: SDL's own choice).
void platformChooseSoundDriver(const char* driver);

// Whether the sound output that is open has been lost: its server went
// away, and what is played into it is heard by no one. False where that
// cannot be known.
bool platformSoundOutputLost();

// A failure that ends the game (or the save), in one line: written on
// standard error, and shown where the player looks (on Windows a message
// box: nobody reads standard error there).
void platformFailure(const char* line);

// What the player asked for on the command line: --speak, the game said
// aloud even where no screen reader runs (see platformSay).
void platformOptions(int argc, char* argv[]);

// Said aloud (UTF-8, French) where the desktop's screen reader is on or the
// player asked for speech, in the place of what is still being said; and
// what is being said stopped, for a note that must be heard alone. Neither
// ever waits: the words go to a thread of their own.
void platformSay(const char* words);
void platformHush();

// Where the game stands, for a platform that shows and says it beside the
// game in words of its own (a web page's status region and its kept score):
// the demonstration of round `number` begun (again, the same round, where
// it is played again), the player's turn of `number` notes, the end with
// the score `number` and the `record` it leaves. Nothing where the window
// is all there is.
typedef enum PlatformPhase { platformWatching, platformTurn, platformEnded } PlatformPhase;
void platformPhase(PlatformPhase phase, int number, int record);

// The sound libraries' own words on standard error silenced for good: a
// failure they would describe at length (ALSA's, with no sound card, at
// every try) the game says in one line. Nothing else is: standard error
// stays the game's.
void platformQuietSoundLibraries();

}  // extern "C"

// What the game needs of the machine beyond SDL's portable calls, the one
// interface between the game and the system it runs on: waiting, for a
// fixed time or for the next event, while the desktop still hears from the
// game at once; the endings that the system forces on it; the sound server
// and the speech service; failures shown where the player looks; and the
// score file kept safe. Each variant of this folder gives all of it for one
// system: the X11 desktop (x11/), Windows (windows/), the web page (web/),
// with what the two desktops share in desktop/ and the waits all three
// share in waits.cpp. This folder is the only code of the game that knows
// the window system, signals or file descriptors. Its operations keep C
// names so that the unit tests can stand in for the two waits at the link.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <cstdio>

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

// The sound server the player named, as named ("PULSE_SERVER=\"…\""), for
// the line that says it cannot be reached; null where the player named none.
const char* platformNamedSoundServer();

// The sound is off, and why (in a few English words): said once, on
// standard error, and where the player sees it without the game stopping
// (on Windows, a notification). From any thread; it returns at once.
void platformSoundOff(const char* why);

// The driver for SDL's next start of its sound (null: SDL's own choice).
void platformChooseSoundDriver(const char* driver);

// SDL's sound, whose start failed, stopped, so that its next start tries
// again: SDL 1.2 over SDL 2 counts a failed start as a start. The stop
// that says otherwise also lets go of one of SDL 2's holds on its event
// loop, which the failed start has let go of already: with the window's
// hold the last, the loop would end, and no key, close request or call to
// draw the window again would ever come. Over SDL 2 one more hold is taken
// first.
void platformStopFailedSound();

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

// Files as the game needs them kept safe: only plain files read, and the
// score file replaced in one step, under a lock, by a file that nobody else
// could have put in its way (posix/score_file.cpp, windows/score_file.cpp).

// Why `name` cannot be read as one of the game's files: null when it is a
// regular file (or a link to one); otherwise the reason, for a message, and
// errno: ENOENT when nothing has that name, EINVAL when something else
// does. A FIFO, a device or a folder would block the game or make no sense.
const char* platformNotAFile(const char* name);

// Where the score file is read and saved (see platformScorePlace).
struct ScorePlace {
    const char* saveAt;  // where a save's new file takes its place
    const char* readAt;  // where the record is read; null: it holds none
    char said[600];      // why a link is not saved through, or the scores are
                         // kept elsewhere; empty: neither
    char savePath[2048];
    char readPath[2048];
    // Where the save's lock files go, ending in a separator; empty: the
    // game's folder, beside score.txt.
    char lockFolder[2048];
};

// Where the score file `name` really is: `name` itself; or, where `name`
// is a symbolic link the player made (their own, in a folder only they may
// write), or a chain of such links, the file at its end (or none yet),
// where that file and its folder are the player's: it is saved through the
// links in its own folder, as editors do. A link that goes anywhere else
// (a device, a folder, a file that is not the player's, or through a link
// that another account may have put there) is not saved through: the save
// puts a plain file in the link's place, `said` says why, and the record is
// read where the player's own links lead to a plain file (never through a
// link that may be anyone's), so that it is kept.
void platformScorePlace(const char* name, ScorePlace* place);

// Takes an advisory lock on the file `name` (made if missing, never through
// a link). While another program holds it, asks `keepWaiting` whether to
// try again (it waits a little first) or give up. Gives a handle for
// platformUnlock, or -1 with errno set: EWOULDBLOCK when it gave up.
intptr_t platformLock(const char* name, bool (*keepWaiting)());
void platformUnlock(intptr_t lock);

// The one form of name that a save's new file may have beside `target`
// while it is written: "<target>.carolime3-save-" and six letters or
// digits. Where the system allows it, the file has no name at all until it
// is complete, and this name only for the instant before it takes the
// place of `target`.
#define CAROLIME_SAVE_MARK ".carolime3-save-"

// Removes what saves that were cut short (a crash, a kill) left beside
// `target`: files of exactly that form of name, plain files of this user's
// with no other name, untouched for `olderThanSeconds`, whose few bytes
// `madeByGame` recognises as the game's own. Nothing else, and never
// through a link. It spends about `budgetMs` at the most: what it has not
// reached by then is left for a later save. Call it only with the lock
// held, so that no other game is writing one.
void platformRemoveLeftovers(const char* target, int olderThanSeconds,
                             bool (*madeByGame)(const char* bytes, std::size_t size),
                             int budgetMs);

// A save's new file, open for writing; `name` is empty while it has none.
struct NewFile {
    std::FILE* file;
    char name[256];
};

// Creates a new file beside `target` (in the same folder), exclusively:
// nothing already there is opened or followed. False with errno set on
// failure.
bool platformCreateBeside(const char* target, NewFile* created);

// Flushes the stream, and what the system holds of it, to the disk.
bool platformFlushToDisk(std::FILE* file);

// Puts the new file, written and flushed, in the place of `to` in one step
// (naming it first if it has no name), closes it, and makes the change of
// name durable where the system allows it. On failure the new file is
// gone too, and errno says why.
bool platformReplace(NewFile* file, const char* to);

// Closes the new file and removes it: it never takes anything's place.
void platformDiscard(NewFile* file);

}  // extern "C"

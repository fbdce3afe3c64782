// Files as the game needs them kept safe: only plain files read, and the
// score file replaced in one step, under a lock, by a file that nobody else
// could have put in its way.
#pragma once

#include <cstdint>
#include <cstdio>

extern "C" {

// Why `name` cannot be read as one of the game's files: null when it is a
// regular file (or a link to one); otherwise the reason, for a message, and
// errno: ENOENT when nothing has that name, EINVAL when something else
// does. A FIFO, a device or a folder would block the game or make no sense.
const char* platformNotAFile(const char* name);

// Where the score file is read and saved (see platformScorePlace).
struct ScorePlace {
    const char* saveAt;  // where a save's new file takes its place
    const char* readAt;  // where the record is read; null: it holds none
    char said[600];      // why a link is not saved through; empty: it is
    char savePath[2048];
    char readPath[2048];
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

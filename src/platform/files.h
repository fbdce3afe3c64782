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

// Takes an advisory lock on the file `name` (made if missing, never through
// a link). While another program holds it, asks `keepWaiting` whether to
// try again (it waits a little first) or give up. Gives a handle for
// platformUnlock, or -1 with errno set: EWOULDBLOCK when it gave up.
intptr_t platformLock(const char* name, bool (*keepWaiting)());
void platformUnlock(intptr_t lock);

// Removes what saves that were cut short (a crash, a kill) left beside
// `target`: files named like the ones platformCreateBeside makes, that are
// plain files of this user's, untouched for `olderThanSeconds`. Nothing
// else, and never through a link. Call it only with the lock held, so that
// no other game is writing one.
void platformRemoveLeftovers(const char* target, int olderThanSeconds);

// Creates a new file of a name of its own beside `target` (in the same
// folder), exclusively: nothing already there is opened or followed. Its
// name goes into `name` (of `size` bytes). Null with errno set on failure.
std::FILE* platformCreateBeside(const char* target, char* name, std::size_t size);

// Flushes the stream, and what the system holds of it, to the disk.
bool platformFlushToDisk(std::FILE* file);

// Puts `from` in the place of `to` in one step, then makes the change of
// name itself durable where the system allows it.
bool platformReplace(const char* from, const char* to);

}  // extern "C"

// The game's files on a POSIX system.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

// In a web page the files live in memory: the page mounts the browser's
// lasting storage (IndexedDB) at /save and puts the kept score in place
// before the game starts. A saved file goes there too, and is synced. A
// storage that refuses it (full, or closed to the site) or never answers
// ends nothing: the page is told once, and the game goes on to its end.
// The page also keeps the text in a small storage of its own (the spare
// copy): where that took it, the record is kept all the same.
EM_ASYNC_JS(void, keepInBrowser, (const char* path), {
    var name = UTF8ToString(path);
    var kept = '/save/' + name.split('/').pop();
    var spare = false;
    function notKept(why) {
        if (spare) {
            console.warn('carolime3: the score is kept only in the small storage of the page: ' + why);
            return;
        }
        console.error('carolime3: the score is not kept in the browser: ' + why);
        if (Module['onScoreNotKept']) Module['onScoreNotKept'](String(why));
    }
    try {
        FS.writeFile(kept, FS.readFile(name));
    } catch (error) {
        notKept(error);
        return;
    }
    if (Module['spareScores'] && name.split('/').pop() === 'score.txt') {
        spare = Module['spareScores'].write(FS.readFile(name, {encoding: 'utf8'}));
    }
    await new Promise(function(resolve) {
        // The storage's own word may never come (an aborted transaction is
        // not reported): three seconds at the most.
        var timer = setTimeout(function() {
            timer = 0;
            notKept('the storage did not answer');
            resolve();
        }, 3000);
        function done(error) {
            if (!timer) return;
            clearTimeout(timer);
            if (error) notKept(error);
            resolve();
        }
        try {
            FS.syncfs(false, done);
        } catch (error) {
            done(error);
        }
    });
});

// Tabs of one site share its storage: a save takes the site's lock for the
// scores (Web Locks), and under it reads the kept scores again, so that the
// record it writes is never lower than one another tab saved meanwhile. A
// tab that holds the lock and never lets it go (frozen, or stopped in a
// debugger) is waited for three seconds at the most, as on the desktop;
// the save then goes on without the lock, reading the kept scores first.
EM_ASYNC_JS(void, takeSitesLock, (), {
    if (navigator.locks) {
        var until = Date.now() + 3000;
        var held = false;
        while (!held && Date.now() < until) {
            await new Promise(function(next) {
                function later() { setTimeout(next, 50); }
                try {
                    navigator.locks.request('carolime3-scores', {ifAvailable: true}, function(lock) {
                        if (!lock) {
                            later();
                            return undefined;
                        }
                        held = true;
                        return new Promise(function(release) {
                            Module['releaseScores'] = release;
                            next();
                        });
                    }).catch(later);
                } catch (error) {
                    until = 0;
                    next();
                }
            });
        }
        if (!held) console.warn('carolime3: another tab keeps the scores; saving without waiting for it');
    }
    await new Promise(function(done) {
        // A storage that never answers must not keep the game from saving.
        var timer = setTimeout(done, 3000);
        try {
            FS.syncfs(true, function(error) {
                clearTimeout(timer);
                // The kept files, as the site holds them now, in their places.
                if (!error) {
                    FS.readdir('/save').forEach(function(file) {
                        if (file === '.' || file === '..') return;
                        try { FS.writeFile('/' + file, FS.readFile('/save/' + file)); } catch (none) {}
                    });
                }
                // The spare copy, where there is one, is the last save.
                var spare = Module['spareScores'] && Module['spareScores'].read();
                if (spare) FS.writeFile('/score.txt', spare);
                done();
            });
        } catch (error) {
            clearTimeout(timer);
            done();
        }
    });
});

EM_JS(void, letSitesLockGo, (), {
    if (Module['releaseScores']) Module['releaseScores']();
    Module['releaseScores'] = null;
});
#endif

namespace {

#ifndef __EMSCRIPTEN__
// The folder part of a path, for the folder's own sync.
std::string folderOf(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (!slash) return ".";
    if (slash == path) return "/";
    return std::string(path, static_cast<size_t>(slash - path));
}
#endif

mode_t currentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

}  // namespace

const char* platformNotAFile(const char* name) {
    struct stat st;
    if (stat(name, &st) != 0) return std::strerror(errno);
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return "not a regular file";
    }
    return nullptr;
}

#ifndef __EMSCRIPTEN__
namespace {

// Links followed at the most from score.txt to its file, as the system
// itself allows (its ELOOP).
const int kMostLinks = 8;

// Whether a folder is the player's alone: theirs, and no one else may
// write in it (where no one else could have put a link, nor swap one).
bool playersFolder(const std::string& folder) {
    struct stat st;
    return stat(folder.c_str(), &st) == 0 && st.st_uid == getuid() &&
           (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool keep(char* into, std::size_t size, const std::string& path) {
    if (path.size() >= size) return false;
    std::memcpy(into, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace
#endif

void platformScorePlace(const char* name, ScorePlace* place) {
    place->saveAt = place->readAt = name;
    place->said[0] = place->lockFolder[0] = '\0';
#ifndef __EMSCRIPTEN__
    struct stat st;
    if (lstat(name, &st) != 0 || !S_ISLNK(st.st_mode)) return;
    // Where it does not save through, the scores go into a plain file in
    // the link's place.
    auto refuse = [&](const char* why, const std::string& readAt) {
        std::snprintf(place->said, sizeof place->said,
                      "%s %s; the scores are kept in %s itself, in the link's place", name, why, name);
        place->readAt = !readAt.empty() && keep(place->readPath, sizeof place->readPath, readAt)
                            ? place->readPath
                            : nullptr;
    };
    std::string at = name;
    for (int links = 0;; ++links) {
        if (lstat(at.c_str(), &st) != 0) {
            // Nothing there yet: the player's file will be made there, in a
            // folder of theirs.
            if (errno == ENOENT && playersFolder(folderOf(at.c_str())) &&
                keep(place->savePath, sizeof place->savePath, at)) {
                place->saveAt = place->savePath;
                place->readAt = nullptr;
            } else {
                refuse(("leads to " + at + ", in a folder that is not yours alone").c_str(), "");
            }
            return;
        }
        if (!S_ISLNK(st.st_mode)) break;
        const std::string folder = folderOf(at.c_str());
        if (st.st_uid != getuid() || !playersFolder(folder)) {
            refuse(at == name ? "is a link that may not be yours (in a folder others may write)"
                              : ("leads through " + at + ", a link that may not be yours").c_str(),
                   "");
            return;
        }
        if (links == kMostLinks) {
            refuse("is a chain of too many links", "");
            return;
        }
        char target[PATH_MAX];
        const ssize_t length = readlink(at.c_str(), target, sizeof target - 1);
        if (length <= 0) {
            refuse("is a link that cannot be read", "");
            return;
        }
        target[length] = '\0';
        at = target[0] == '/' || folder == "." ? std::string(target) : folder + "/" + target;
    }
    // The file at the end of the player's own links.
    if (!S_ISREG(st.st_mode)) {
        refuse(("leads to " + at + ", which is no plain file").c_str(), "");
    } else if (st.st_uid != getuid() || !playersFolder(folderOf(at.c_str()))) {
        refuse(("leads to " + at + ", which is not yours alone to replace").c_str(), at);
    } else if (keep(place->savePath, sizeof place->savePath, at)) {
        place->saveAt = place->readAt = place->savePath;
    } else {
        refuse("leads to a path too long", "");
    }
#endif
}

intptr_t platformLock(const char* name, bool (*keepWaiting)()) {
    int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Never a blocking flock: the game must go on answering its window,
    // and leave when it is told to, whoever holds the lock and for however
    // long.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK || !keepWaiting()) {
            close(fd);
            errno = error;
            return -1;
        }
    }
#ifdef __EMSCRIPTEN__
    takeSitesLock();
#endif
    return fd;
}

void platformUnlock(intptr_t lock) {
#ifdef __EMSCRIPTEN__
    if (lock >= 0) letSitesLockGo();
#endif
    if (lock >= 0) close(static_cast<int>(lock));  // closing lets the lock go
}

namespace {

const char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool nameLetter(char c) { return c != '\0' && std::strchr(kNameLetters, c) != nullptr; }

// "<prefix>" and six letters or digits, exactly: the new file's own name.
bool saveName(const char* name, const std::string& prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* suffix = name + prefix.size();
    if (std::strlen(suffix) != 6) return false;
    for (const char* c = suffix; *c; ++c) {
        if (!nameLetter(*c)) return false;
    }
    return true;
}

double millisecondsSince(const timespec& start) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec - start.tv_sec) * 1000.0 +
           static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e6;
}

// The few bytes a leftover may hold; anything larger is not one.
const off_t kLeftoverMostBytes = 64;

// Whether the entry `name` of the folder is a leftover of a cut save: the
// name itself (never what a link points to), a plain file of this user's
// with no other name, old enough, and bytes that the game wrote.
bool isLeftover(int dirFd, const char* name, time_t now, int olderThanSeconds,
                bool (*madeByGame)(const char*, std::size_t)) {
    struct stat st;
    if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1) return false;
    if (st.st_size > kLeftoverMostBytes || now - st.st_mtime < olderThanSeconds) return false;
    int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat opened;
    char bytes[kLeftoverMostBytes + 1];
    ssize_t got = -1;
    if (fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev) {
        got = read(fd, bytes, sizeof bytes);
    }
    close(fd);
    return got >= 0 && got <= kLeftoverMostBytes && madeByGame(bytes, static_cast<size_t>(got));
}

}  // namespace

void platformRemoveLeftovers(const char* target, int olderThanSeconds,
                             bool (*madeByGame)(const char*, std::size_t), int budgetMs) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    const char* slash = std::strrchr(target, '/');
    const std::string prefix = std::string(slash ? slash + 1 : target) + CAROLIME_SAVE_MARK;
    std::string folder = slash ? std::string(target, static_cast<size_t>(slash - target)) : ".";
    if (folder.empty()) folder = "/";
    int dirFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* dir = fdopendir(dirFd);
    if (!dir) {
        close(dirFd);
        return;
    }
    const time_t now = time(nullptr);
    // Past the budget the rest is left for a later save, but only once one
    // name of that form has been seen to (or a thousand other names): every
    // save gets through at least one, however slow the machine.
    bool seenOne = false;
    int others = 0;
    while (dirent* entry = readdir(dir)) {
        if ((seenOne || others > 1000) && millisecondsSince(start) >= budgetMs) break;
        if (!saveName(entry->d_name, prefix)) {
            ++others;
            continue;
        }
        seenOne = true;
        if (isLeftover(dirFd, entry->d_name, now, olderThanSeconds, madeByGame)) {
            unlinkat(dirFd, entry->d_name, 0);
        }
    }
    closedir(dir);  // closes dirFd too
}

namespace {

// `target`, the mark and six letters or digits, in `name`.
bool makeSaveName(const char* target, char* name, std::size_t size, const char* suffix) {
    int written = std::snprintf(name, size, "%s%s%s", target, CAROLIME_SAVE_MARK, suffix);
    if (written < 0 || static_cast<std::size_t>(written) >= size) {
        errno = ENAMETOOLONG;
        return false;
    }
    return true;
}

#if defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)
// A file with no name yet, in the folder of `target`, or -1 where the system
// or the folder's file system cannot make one (or could not name it later:
// that takes /proc).
int createUnnamed(const char* target) {
    int fd = open(folderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    struct stat st;
    if (lstat(proc, &st) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Gives the unnamed file `fd` its name beside `target`, one no other file
// has, into `name`.
bool nameUnnamed(int fd, const char* target, char* name, std::size_t size) {
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                              (static_cast<unsigned long long>(getpid()) << 32) ^
                              static_cast<unsigned long long>(now.tv_sec);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[7];
        for (int k = 0; k < 6; ++k) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            suffix[k] = kNameLetters[(seed >> 33) % (sizeof kNameLetters - 1)];
        }
        suffix[6] = '\0';
        if (!makeSaveName(target, name, size, suffix)) return false;
        if (linkat(AT_FDCWD, proc, AT_FDCWD, name, AT_SYMLINK_FOLLOW) == 0) return true;
        if (errno != EEXIST) break;
    }
    name[0] = '\0';
    return false;
}
#endif

}  // namespace

bool platformCreateBeside(const char* target, NewFile* created) {
    created->file = nullptr;
    created->name[0] = '\0';
    int fd = -1;
#if defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)
    // No name at all until it is whole: a save cut short leaves nothing.
    fd = createUnnamed(target);
#endif
    if (fd < 0) {
        if (!makeSaveName(target, created->name, sizeof created->name, "XXXXXX")) return false;
        // mkstemp creates the file exclusively (O_CREAT | O_EXCL), with a
        // name no other game can guess.
        fd = mkostemp(created->name, O_CLOEXEC);
        if (fd < 0) {
            created->name[0] = '\0';
            return false;
        }
        // mkstemp makes it private; the score file is as readable as any
        // file the player makes.
        fchmod(fd, 0666 & ~currentUmask());
    }
    created->file = fdopen(fd, "w");
    if (!created->file) {
        int error = errno;
        close(fd);
        if (created->name[0]) unlink(created->name);
        created->name[0] = '\0';
        errno = error;
        return false;
    }
    return true;
}

bool platformFlushToDisk(std::FILE* file) {
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

void platformDiscard(NewFile* file) {
    int error = errno;
    if (file->file) std::fclose(file->file);
    if (file->name[0]) unlink(file->name);  // this game's own file, and only that
    file->file = nullptr;
    file->name[0] = '\0';
    errno = error;
}

bool platformReplace(NewFile* file, const char* to) {
#if defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)
    if (!file->name[0] && !nameUnnamed(fileno(file->file), to, file->name, sizeof file->name)) {
        platformDiscard(file);
        return false;
    }
#endif
    std::FILE* stream = file->file;
    file->file = nullptr;
    if (std::fclose(stream) != 0 || std::rename(file->name, to) != 0) {
        platformDiscard(file);
        return false;
    }
    file->name[0] = '\0';
#ifdef __EMSCRIPTEN__
    keepInBrowser(to);
#else
    // The new name lives in the folder: synced too, it survives a power cut.
    // A folder that cannot be synced leaves the new file in place anyway.
    int dir = open(folderOf(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
#endif
    return true;
}

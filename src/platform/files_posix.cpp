// The game's files on a POSIX system.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/files.h"

#ifdef __EMSCRIPTEN__
#include <emscripten.h>

// In a web page the files live in memory: the page mounts the browser's
// lasting storage (IndexedDB) at /save and puts the kept score in place
// before the game starts. A saved file goes there too, and is synced.
EM_ASYNC_JS(void, keepInBrowser, (const char* path), {
    var name = UTF8ToString(path);
    var kept = '/save/' + name.split('/').pop();
    try {
        FS.writeFile(kept, FS.readFile(name));
    } catch (error) {
        console.error('carolime3: the score is not kept in the browser: ' + error);
        return;
    }
    await new Promise(function(resolve) {
        FS.syncfs(false, function(error) {
            if (error) console.error('carolime3: the score is not kept in the browser: ' + error);
            resolve();
        });
    });
});

// Tabs of one site share its storage: a save takes the site's lock for the
// scores (Web Locks), and under it reads the kept scores again, so that the
// record it writes is never lower than one another tab saved meanwhile.
EM_ASYNC_JS(void, takeSitesLock, (), {
    if (!navigator.locks) return;
    await new Promise(function(held) {
        navigator.locks.request('carolime3-scores', function() {
            return new Promise(function(release) {
                Module['releaseScores'] = release;
                held();
            });
        });
    });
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

// A name that mkostemp made from "<target>.XXXXXX": six letters or digits.
bool madeBeside(const char* name, const std::string& prefix) {
    if (std::strncmp(name, prefix.c_str(), prefix.size()) != 0) return false;
    const char* suffix = name + prefix.size();
    if (std::strlen(suffix) != 6) return false;
    for (const char* c = suffix; *c; ++c) {
        bool letter = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (!letter && !(*c >= '0' && *c <= '9')) return false;
    }
    return true;
}

}  // namespace

void platformRemoveLeftovers(const char* target, int olderThanSeconds) {
    const char* slash = std::strrchr(target, '/');
    const std::string prefix = std::string(slash ? slash + 1 : target) + ".";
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
    while (dirent* entry = readdir(dir)) {
        if (!madeBeside(entry->d_name, prefix)) continue;
        struct stat st;
        // The name itself, never what a link points to.
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) continue;
        if (now - st.st_mtime < olderThanSeconds) continue;
        unlinkat(dirFd, entry->d_name, 0);
    }
    closedir(dir);  // closes dirFd too
}

std::FILE* platformCreateBeside(const char* target, char* name, std::size_t size) {
    int written = std::snprintf(name, size, "%s.XXXXXX", target);
    if (written < 0 || static_cast<std::size_t>(written) >= size) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    // mkstemp creates the file exclusively (O_CREAT | O_EXCL), with a name
    // no other game can guess.
    int fd = mkostemp(name, O_CLOEXEC);
    if (fd < 0) return nullptr;
    // mkstemp makes it private; the score file is as readable as any file
    // the player makes.
    fchmod(fd, 0666 & ~currentUmask());
    std::FILE* file = fdopen(fd, "w");
    if (!file) {
        int error = errno;
        close(fd);
        unlink(name);
        errno = error;
    }
    return file;
}

bool platformFlushToDisk(std::FILE* file) {
    return std::fflush(file) == 0 && fsync(fileno(file)) == 0;
}

bool platformReplace(const char* from, const char* to) {
    if (std::rename(from, to) != 0) return false;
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

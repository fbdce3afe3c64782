// The game's files on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/files.h"

// Null means the file may be read. A failed _stat leaves its own errno for the caller, while a
// folder or device passes _stat and so has errno set by hand.
const char* platformNotAFile(const char* name) {
    struct _stat st;
    if (_stat(name, &st) != 0) return std::strerror(errno);
    if (!(st.st_mode & _S_IFREG)) {
        errno = EINVAL;
        return "not a regular file";
    }
    return nullptr;
}

// Tries the lock without blocking until it is taken, fails for another reason, or keepWaiting
// gives up. The loop has no pause of its own, so any wait between tries has to come from
// keepWaiting. The handle itself is the lock, and each failing path closes it before returning -1.
intptr_t platformLock(const char* name, bool (*keepWaiting)()) {
    HANDLE file = CreateFileA(name, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        errno = EACCES;
        return -1;
    }
    if (GetFileType(file) != FILE_TYPE_DISK) {
        CloseHandle(file);
        errno = EINVAL;
        return -1;
    }
    // Never a blocking lock: the game must go on answering its window.
    for (;;) {
        // Zeroed, it sets the locked range to start at offset 0; one byte is enough, and Windows
        // allows it even in an empty file.
        OVERLAPPED whole = {};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
            return reinterpret_cast<intptr_t>(file);
        }
        bool held = GetLastError() == ERROR_LOCK_VIOLATION;
        if (!held || !keepWaiting()) {
            CloseHandle(file);
            errno = held ? EWOULDBLOCK : EACCES;
            return -1;
        }
    }
}

// Deletes files named like the target plus a dot and six letters or digits, once they are old
// enough. The wildcard is only a first sieve, so each name's suffix is checked again.
void platformRemoveLeftovers(const char* target, int olderThanSeconds) {
    const char* slash = std::strrchr(target, '/');
    const char* backslash = std::strrchr(target, '\\');
    if (backslash > slash) slash = backslash;
    // Keeps its separator, because the search returns bare file names that are joined to it for
    // the delete.
    const std::string folder = slash ? std::string(target, static_cast<size_t>(slash - target + 1)) : "";
    const std::string pattern = std::string(target) + ".??????";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    // File times count 100 ns ticks, 10,000,000 to the second: 60 seconds become 600,000,000.
    const unsigned long long age = static_cast<unsigned long long>(olderThanSeconds) * 10000000ull;
    do {
        // Only plain files: no folder, no link (a reparse point).
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
            // In a do-while this still runs FindNextFileA, so the search moves on.
            continue;
        }
        const char* suffix = std::strrchr(found.cFileName, '.');
        bool plainSuffix = suffix && std::strlen(suffix + 1) == 6;
        for (const char* c = suffix ? suffix + 1 : ""; plainSuffix && *c; ++c) {
            plainSuffix = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        }
        if (!plainSuffix || ticks(nowTime) - ticks(found.ftLastWriteTime) < age) continue;
        DeleteFileA((folder + found.cFileName).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

void platformUnlock(intptr_t lock) {
    // -1 is what platformLock returns on failure, so its result can be passed here unchecked.
    if (lock != -1) CloseHandle(reinterpret_cast<HANDLE>(lock));  // closing lets the lock go
}

// Writes the chosen name into `name`, which needs room for the target plus eight bytes:
// "score.txt" takes 17. Only a name already taken leads to another try, up to 100.
std::FILE* platformCreateBeside(const char* target, char* name, std::size_t size) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[7];
        for (int k = 0; k < 6; ++k) {
            seed = seed * 1103515245u + 12345u;
            // Uses the generator's higher bits, as its low ones repeat in short cycles; the -1
            // leaves out the string's final null.
            suffix[k] = kLetters[(seed >> 16) % (sizeof kLetters - 1)];
        }
        suffix[6] = '\0';
        int written = std::snprintf(name, size, "%s.%s", target, suffix);
        if (written < 0 || static_cast<std::size_t>(written) >= size) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        // _O_EXCL: created here and now, or not at all.
        int fd = _open(name, _O_CREAT | _O_EXCL | _O_WRONLY | _O_TEXT, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            std::FILE* file = _fdopen(fd, "w");
            if (!file) {
                _close(fd);
                _unlink(name);
            }
            return file;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

bool platformFlushToDisk(std::FILE* file) {
    // The order matters: fflush hands the stream's buffer to the system, and only then can _commit
    // send it to disk.
    return std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

bool platformReplace(const char* from, const char* to) {
    // Windows' rename refuses an existing target; write-through makes the
    // new name durable before this returns.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

// The game's files on Windows.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/platform.h"

// (A Windows player's score file is no link: the game saves it where it is.)
void platformScorePlace(const char* name, ScorePlace* place) {
    place->saveAt = place->readAt = name;
    place->said[0] = '\0';
}

const char* platformNotAFile(const char* name) {
    struct _stat st;
    if (_stat(name, &st) != 0) return std::strerror(errno);
    if (!(st.st_mode & _S_IFREG)) {
        errno = EINVAL;
        return "not a regular file";
    }
    return nullptr;
}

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

namespace {

const char kNameLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The few bytes a leftover may hold; anything larger is not one.
const DWORD kLeftoverMostBytes = 64;

unsigned long long ticksOf(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// Whether `path` holds bytes that the game wrote (read without following a
// link).
bool holdsGamesBytes(const std::string& path, bool (*madeByGame)(const char*, std::size_t)) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char bytes[kLeftoverMostBytes + 1];
    DWORD got = 0;
    bool read = GetFileType(file) == FILE_TYPE_DISK &&
                ReadFile(file, bytes, sizeof bytes, &got, nullptr) && got <= kLeftoverMostBytes;
    CloseHandle(file);
    return read && madeByGame(bytes, got);
}

}  // namespace

void platformRemoveLeftovers(const char* target, int olderThanSeconds,
                             bool (*madeByGame)(const char*, std::size_t), int budgetMs) {
    const ULONGLONG start = GetTickCount64();
    const char* slash = std::strrchr(target, '/');
    const char* backslash = std::strrchr(target, '\\');
    if (backslash > slash) slash = backslash;
    const std::string folder = slash ? std::string(target, static_cast<size_t>(slash - target + 1)) : "";
    const std::string pattern = std::string(target) + CAROLIME_SAVE_MARK "??????";
    const std::string prefix = std::string(slash ? slash + 1 : target) + CAROLIME_SAVE_MARK;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME nowTime;
    GetSystemTimeAsFileTime(&nowTime);
    const unsigned long long age = static_cast<unsigned long long>(olderThanSeconds) * 10000000ull;
    // The budget counts from the second name found on, so that every save
    // gets through at least one, however slow the machine.
    bool first = true;
    do {
        if (!first && GetTickCount64() - start >= static_cast<ULONGLONG>(budgetMs)) break;
        first = false;
        // Only plain files: no folder, no link (a reparse point).
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
            continue;
        }
        // The pattern's "?" also matches fewer letters, and any sign.
        const char* name = found.cFileName;
        bool exact = std::strncmp(name, prefix.c_str(), prefix.size()) == 0 &&
                     std::strlen(name + prefix.size()) == 6 &&
                     std::strspn(name + prefix.size(), kNameLetters) == 6;
        if (!exact || found.nFileSizeHigh != 0 || found.nFileSizeLow > kLeftoverMostBytes) continue;
        if (ticksOf(nowTime) - ticksOf(found.ftLastWriteTime) < age) continue;
        if (holdsGamesBytes(folder + name, madeByGame)) DeleteFileA((folder + name).c_str());
    } while (FindNextFileA(search, &found));
    FindClose(search);
}

void platformUnlock(intptr_t lock) {
    if (lock != -1) CloseHandle(reinterpret_cast<HANDLE>(lock));  // closing lets the lock go
}

bool platformCreateBeside(const char* target, NewFile* created) {
    created->file = nullptr;
    created->name[0] = '\0';
    unsigned seed = GetTickCount() ^ (GetCurrentProcessId() << 16);
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[7];
        for (int k = 0; k < 6; ++k) {
            seed = seed * 1103515245u + 12345u;
            suffix[k] = kNameLetters[(seed >> 16) % (sizeof kNameLetters - 1)];
        }
        suffix[6] = '\0';
        int written = std::snprintf(created->name, sizeof created->name, "%s%s%s", target,
                                    CAROLIME_SAVE_MARK, suffix);
        if (written < 0 || static_cast<std::size_t>(written) >= sizeof created->name) {
            created->name[0] = '\0';
            errno = ENAMETOOLONG;
            return false;
        }
        // _O_EXCL: created here and now, or not at all.
        int fd = _open(created->name, _O_CREAT | _O_EXCL | _O_WRONLY | _O_TEXT, _S_IREAD | _S_IWRITE);
        if (fd >= 0) {
            created->file = _fdopen(fd, "w");
            if (!created->file) {
                _close(fd);
                _unlink(created->name);
                created->name[0] = '\0';
                return false;
            }
            return true;
        }
        if (errno != EEXIST) break;
    }
    created->name[0] = '\0';
    return false;
}

bool platformFlushToDisk(std::FILE* file) {
    return std::fflush(file) == 0 && _commit(_fileno(file)) == 0;
}

void platformDiscard(NewFile* file) {
    int error = errno;
    if (file->file) std::fclose(file->file);
    if (file->name[0]) _unlink(file->name);  // this game's own file, and only that
    file->file = nullptr;
    file->name[0] = '\0';
    errno = error;
}

bool platformReplace(NewFile* file, const char* to) {
    std::FILE* stream = file->file;
    file->file = nullptr;
    // Windows' rename refuses an existing target, and an open file; write-
    // through makes the new name durable before this returns.
    bool closed = std::fclose(stream) == 0;
    if (closed && !MoveFileExA(file->name, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        closed = false;
        errno = EACCES;
    }
    if (!closed) {
        platformDiscard(file);
        return false;
    }
    file->name[0] = '\0';
    return true;
}

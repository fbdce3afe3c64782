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

namespace {

// The player's own folder for the game's scores, %APPDATA%\Carolime 3
// (made where it is missing), named for the file calls (the system's code
// page: UTF-8, as the manifest asks, where Windows allows it); empty where
// there is none or its name cannot be said so.
std::string playersFolder() {
    std::wstring wide(32768, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"APPDATA", wide.data(), static_cast<DWORD>(wide.size()));
    if (length == 0 || length >= wide.size()) return "";
    wide.resize(length);
    wide += L"\\Carolime 3";
    CreateDirectoryW(wide.c_str(), nullptr);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return "";
    BOOL lost = FALSE;
    const UINT page = GetACP();
    BOOL* lossy = page == CP_UTF8 ? nullptr : &lost;  // (UTF-8 says every name)
    const int size = WideCharToMultiByte(page, 0, wide.c_str(), -1, nullptr, 0, nullptr, lossy);
    std::string folder(static_cast<size_t>(size > 0 ? size : 1), '\0');
    if (size <= 0 || lost ||
        WideCharToMultiByte(page, 0, wide.c_str(), -1, folder.data(), size, nullptr, lossy) != size) {
        return "";
    }
    folder.resize(static_cast<size_t>(size - 1));
    return folder + "\\";
}

// Whether the installer put the game in this folder: its carolime3.ini says
// that the scores go to the player's own folder.
bool installed() {
    char ini[MAX_PATH];
    const DWORD length = GetFullPathNameA("carolime3.ini", sizeof ini, ini, nullptr);
    if (length == 0 || length >= sizeof ini) return false;
    char scores[16] = "";
    GetPrivateProfileStringA("Carolime 3", "scores", "", scores, sizeof scores, ini);
    return std::strcmp(scores, "appdata") == 0;
}

// Whether the game may write in its folder: a file made there that goes as
// it closes (Program Files, a read-only share or medium: no).
bool folderWritable() {
    HANDLE probe = CreateFileA("carolime3-write-check.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
    CloseHandle(probe);
    return true;
}

bool exists(const char* name) { return GetFileAttributesA(name) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

// A Windows player's score file is no link: the game saves it where it is,
// in its folder; an installed game, or one whose folder cannot be written,
// in the player's own folder (%APPDATA%\Carolime 3), the first record read
// from the game's folder where only that one has one.
void platformScorePlace(const char* name, ScorePlace* place) {
    place->saveAt = place->readAt = name;
    place->said[0] = place->lockFolder[0] = '\0';
    const bool byInstaller = installed();
    if (!byInstaller && folderWritable()) return;
    const std::string folder = playersFolder();
    if (folder.empty()) return;  // nowhere better: the save says what fails
    std::snprintf(place->savePath, sizeof place->savePath, "%s%s", folder.c_str(), name);
    std::snprintf(place->lockFolder, sizeof place->lockFolder, "%s", folder.c_str());
    place->saveAt = place->readAt = place->savePath;
    if (!exists(place->savePath) && exists(name)) {
        std::snprintf(place->readPath, sizeof place->readPath, "%s", name);
        place->readAt = place->readPath;
    }
    if (!byInstaller) {
        std::snprintf(place->said, sizeof place->said,
                      "the game's folder cannot be written; the scores are kept in %s", place->savePath);
    }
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

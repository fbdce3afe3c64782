// The game on Windows: it sleeps until its window's thread has a message
// (a key, the window manager's, a repaint) or its time is up, so that a key
// is answered at once and nothing wakes the game while the player thinks.
// A failure is shown in a message box too: SDL's main writes standard
// error into a file that nobody reads.
#include <SDL.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/desktop/desktop.h"
#include "platform/variant.h"

namespace platform {

// The folder of carolime3.exe, whatever its name's letters (a shortcut with
// no "Start in", Win+R, a command prompt elsewhere: SDL games find their
// data beside the exe).
bool enterProgramFolder() {
    std::wstring path(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0 || length >= path.size()) return false;
    path.resize(length);
    const size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return false;
    path.resize(slash + 1);
    return SetCurrentDirectoryW(path.c_str()) != 0;
}
bool windowGone() { return false; }
bool toggleFullScreenHere() { return false; }  // Windows' own window manager does it


bool awaitInput(int timeoutMs) {
    // The window is the game thread's: its messages come to this thread's
    // queue, which SDL empties each time it pumps. Any message there, seen
    // already or not, ends the sleep; SDL takes it next. (SDL 1.2's own
    // event wait, as sdl12-compat gives it, would wake every 10 ms to look.)
    MsgWaitForMultipleObjectsEx(0, nullptr, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs),
                                QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    return true;
}

}  // namespace platform

using namespace platform;

void platformPrepare() {
    useDesktopHints();
    findGameFolder();
}
const char* platformCannotStart() { return nullptr; }
void platformAttach(void (*)()) {
    forgetKept();
    keepNoiseOut(false);
}
void platformDetach() { forgetKept(); }
bool platformStopping() { return false; }
void platformQuietSoundLibraries() {}

// The box says it in French, what to do included; stderr.txt keeps the line.
void platformFailure(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    const std::string told = wordsForPlayers(line);
    const char* words = told.c_str();
    std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, words, -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, words, -1, wide.data(), static_cast<int>(wide.size()));
    MessageBoxW(nullptr, wide.c_str(), L"Carolime 3", MB_OK | MB_ICONERROR);
}
void platformOptions(int, char*[]) {}
void platformSay(const char*) {}
void platformHush() {}
// Windows' sound (as Wine plays it, the only Windows this game is tried on)
// starts each newly opened output with a crackle over its first note, where
// the output opened at start-up plays whole: the output stays open through
// a game's silences (the player's thinking, the notes' screens) and rests
// only after a long one, so that the system may sleep while the game waits
// (an open output keeps Windows awake) on its end screen or a long think.
int platformSoundRestAfterMs() { return 10000; }
PlatformSoundServer platformSoundServer(unsigned) { return {nullptr, 0, true, nullptr}; }
void platformChooseSoundDriver(const char*) {}
bool platformSoundOutputLost() { return false; }

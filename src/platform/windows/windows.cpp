// The game on Windows (with speech.cpp and score_file.cpp): it sleeps until
// its window's thread has a message (a key, the window manager's, a
// repaint) or its time is up, so that a key is answered at once and
// nothing wakes the game while the player thinks; its window takes the
// screen's scale; it finds its folder from any shortcut. A failure is
// shown in a message box too: SDL's main writes standard error into a
// file that nobody reads.
#include <SDL.h>
#include <SDL_syswm.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/desktop/desktop.h"
#include "platform/variant.h"
#include "platform/windows/notice.h"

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
// SDL 1.2 runs on SDL 2 here (sdl12-compat, beside SDL2.dll).
void* sdl2Function(const char* name) {
    static const HMODULE sdl2 = GetModuleHandleW(L"SDL2.dll");
    return sdl2 ? reinterpret_cast<void*>(GetProcAddress(sdl2, name)) : nullptr;
}
bool windowGone() { return false; }
bool toggleFullScreenHere() { return false; }  // Windows' own window manager does it

namespace {

const int kWidth = 800;
const int kHeight = 600;
// The frame that SDL 2 gives a window the player may not resize.
const DWORD kWindowStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

template <typename Call>
Call fromUser32(const char* name) {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    return user32 ? reinterpret_cast<Call>(reinterpret_cast<void*>(GetProcAddress(user32, name))) : nullptr;
}

// The screen's scale as the player set it (96 dots an inch: 100 %). The
// game says in its manifest that it scales itself, so Windows tells it the
// true figure and never stretches its window into a blur.
UINT screenDpi() {
    using ForSystem = UINT(WINAPI*)();
    if (const auto forSystem = fromUser32<ForSystem>("GetDpiForSystem")) return forSystem();
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

// What the window's frame and title take at `dpi`, around a window at 0, 0.
RECT frameAt(UINT dpi) {
    RECT frame{0, 0, 0, 0};
    using ForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    if (const auto forDpi = fromUser32<ForDpi>("AdjustWindowRectExForDpi")) {
        forDpi(&frame, kWindowStyle, FALSE, 0, dpi);
    } else {
        AdjustWindowRectEx(&frame, kWindowStyle, FALSE, 0);
        frame.left = MulDiv(frame.left, static_cast<int>(dpi), 96);
        frame.top = MulDiv(frame.top, static_cast<int>(dpi), 96);
        frame.right = MulDiv(frame.right, static_cast<int>(dpi), 96);
        frame.bottom = MulDiv(frame.bottom, static_cast<int>(dpi), 96);
    }
    return frame;
}

// Before SDL opens the window: the window scaled by the screen's scale, as
// far as it fits the work area (the screen less the taskbar) with its
// frame, and put in the middle of it where it only just fits, as on Linux.
// sdl12-compat scales the 800 x 600 picture into it, letterboxed at 4:3.
void fitWindowToScreen() {
    if (SDL_Linked_Version()->patch < 50) return;  // classic SDL 1.2 draws 800 x 600 only
    if (std::getenv("SDL12COMPAT_WINDOW_SCALING")) return;  // the player's own choice
    RECT work{};
    if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0)) return;
    const UINT dpi = screenDpi();
    const RECT frame = frameAt(dpi);
    const int frameWidth = frame.right - frame.left, frameHeight = frame.bottom - frame.top;
    const int width = work.right - work.left, height = work.bottom - work.top;
    const double wanted = dpi / 96.0;
    const double fits = std::min(static_cast<double>(width - frameWidth) / kWidth,
                                 static_cast<double>(height - frameHeight) / kHeight);
    const double scale = std::max(0.25, std::min(wanted, fits));
    if (std::fabs(scale - 1.0) < 0.01) return;
    static char scaling[64];
    std::snprintf(scaling, sizeof scaling, "SDL12COMPAT_WINDOW_SCALING=%.4f", scale);
    SDL_putenv(scaling);
    // Whole multiples keep every pixel sharp; anything else is smoothed.
    static char nearest[] = "SDL12COMPAT_SCALE_METHOD=nearest";
    if (std::fabs(scale - std::round(scale)) < 0.01) SDL_putenv(nearest);
    if (fits <= wanted + 0.01) {
        // (SDL places the window's inside: its frame goes around it.)
        const int w = static_cast<int>(scale * kWidth) + frameWidth;
        const int h = static_cast<int>(scale * kHeight) + frameHeight;
        static char position[64];
        std::snprintf(position, sizeof position, "SDL_VIDEO_WINDOW_POS=%ld,%ld",
                      work.left + std::max(0, (width - w) / 2) - frame.left,
                      work.top + std::max(0, (height - h) / 2) - frame.top);
        SDL_putenv(position);
    }
}

}  // namespace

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
    fitWindowToScreen();
    findGameFolder();
}
const char* platformCannotStart() { return nullptr; }
void platformAttach(void (*)()) {
    forgetKept();
    keepNoiseOut(false);
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    windowOpened(SDL_GetWMInfo(&info) > 0 ? info.window : nullptr);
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
// Windows' sound (as Wine plays it, the only Windows this game is tried on)
// starts each newly opened output with a crackle over its first note, where
// the output opened at start-up plays whole: the output stays open through
// a game's silences (the player's thinking, the notes' screens) and rests
// only after a long one, so that the system may sleep while the game waits
// (an open output keeps Windows awake) on its end screen or a long think.
int platformSoundRestAfterMs() { return 10000; }
PlatformSoundServer platformSoundServer(unsigned) { return {nullptr, 0, true, nullptr}; }
const char* platformNamedSoundServer() { return nullptr; }
void platformChooseSoundDriver(const char*) {}
bool platformSoundOutputLost() { return false; }

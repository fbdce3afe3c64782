// The sound off, told to a Windows player where Windows tells such things:
// a notification from the game's icon in the notification area (a balloon
// on Windows 7, a toast on Windows 10 and 11), in French, while the game
// plays on in silence; standard error (stderr.txt) keeps the line.
//
// A thread of its own shows it: the shell may be slow to take it, and the
// game never waits for the shell. The icon is taken away once the
// notification has been seen or has timed out, and when the game ends.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "platform/desktop/desktop.h"
#include "platform/platform.h"
#include "platform/windows/notice.h"

namespace {

const UINT kIconId = 1;
const UINT kFromIcon = WM_APP + 1;  // what the notification area tells the icon's owner
const UINT_PTR kEnough = 1;         // the timer that takes the icon away in any case
const UINT kEnoughMs = 30000;       // Windows shows a notification for 5 to 30 s
const UINT_PTR kWatched = 2;        // the timer that ends the watch on the keys' focus
const UINT kWatchMs = 30000;       // at the most: it ends once the keys are back

std::mutex mutex;
bool told = false;         // the sound off told once
bool windowOpen = false;   // the game's window is on the screen
bool waiting = false;      // words kept for when it is
HWND game = nullptr;       // the game's window
HWND owner = nullptr;      // the icon's, while it stands
HANDLE shower = nullptr;   // the thread that shows it
wchar_t words[256];

// Windows' notification area never takes the keys' focus; Wine's, on a
// desktop that has none of its own, is a window of its own (of the class
// below) that a window manager may well give the focus to as it opens:
// from the icon's showing until that has happened once (the window manager
// may take its time on a busy machine), while the icon stands, the keys
// are given back to the game, which had them. Nothing else is ever taken back from (the player's
// own click on the taskbar, say). (Looked at ten times a second: Wine
// tells no one of such a change.)
const UINT_PTR kLook = 3;
const UINT kLookMs = 100;
const wchar_t kWinesNotificationArea[] = L"__winex11_standalone_tray";

// Whether the keys were given back (once is all it takes).
bool keysBackToTheGame() {
    const HWND now = GetForegroundWindow();
    HWND back;
    {
        std::lock_guard<std::mutex> hold(mutex);
        back = game;
    }
    wchar_t kind[64] = L"";
    if (!back || !now || now == back || !GetClassNameW(now, kind, ARRAYSIZE(kind))) return false;
    if (lstrcmpW(kind, kWinesNotificationArea) != 0) return false;
    SetForegroundWindow(back);
    return true;
}

LRESULT CALLBACK ownerProc(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case kFromIcon:
        // Seen (clicked) or timed out: nothing more to show.
        if (LOWORD(l) == NIN_BALLOONTIMEOUT || LOWORD(l) == NIN_BALLOONUSERCLICK) DestroyWindow(window);
        return 0;
    case WM_TIMER:
        if (w == kEnough) DestroyWindow(window);
        if (w == kWatched || (w == kLook && keysBackToTheGame())) {
            KillTimer(window, kWatched);
            KillTimer(window, kLook);
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, w, l);
}

DWORD WINAPI show(void*) {
    const HINSTANCE program = GetModuleHandleW(nullptr);
    WNDCLASSW kind{};
    kind.lpfnWndProc = ownerProc;
    kind.hInstance = program;
    kind.lpszClassName = L"Carolime3Notice";
    RegisterClassW(&kind);
    // A window of no size that only takes the notification area's messages.
    const HWND window = CreateWindowExW(0, kind.lpszClassName, L"Carolime 3", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                        nullptr, program, nullptr);
    if (!window) return 1;
    {
        std::lock_guard<std::mutex> hold(mutex);
        owner = window;
    }
    NOTIFYICONDATAW icon{};
    icon.cbSize = sizeof icon;
    icon.hWnd = window;
    icon.uID = kIconId;
    icon.uFlags = NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO;
    icon.uCallbackMessage = kFromIcon;
    // The program's own icon (its first), at the notification area's size.
    icon.hIcon = static_cast<HICON>(LoadImageW(program, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    lstrcpynW(icon.szTip, L"Carolime 3", ARRAYSIZE(icon.szTip));
    lstrcpynW(icon.szInfoTitle, L"Carolime 3 : pas de son", ARRAYSIZE(icon.szInfoTitle));
    lstrcpynW(icon.szInfo, words, ARRAYSIZE(icon.szInfo));
    icon.dwInfoFlags = NIIF_WARNING;
    icon.uTimeout = 15000;  // (before Windows Vista; later ones choose)
    // (Watched from before the icon is shown: the focus may go with it.)
    const HWND before = GetForegroundWindow();
    bool hadKeys;
    {
        std::lock_guard<std::mutex> hold(mutex);
        hadKeys = game && before == game;
    }
    if (hadKeys) {
        SetTimer(window, kLook, kLookMs, nullptr);
        SetTimer(window, kWatched, kWatchMs, nullptr);
    }
    const bool shown = Shell_NotifyIconW(NIM_ADD, &icon) != FALSE;
    if (shown) {
        // Tell the owner when the notification was seen or timed out.
        icon.uVersion = NOTIFYICON_VERSION_4;
        Shell_NotifyIconW(NIM_SETVERSION, &icon);
        SetTimer(window, kEnough, kEnoughMs, nullptr);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
        icon.uFlags = 0;
        Shell_NotifyIconW(NIM_DELETE, &icon);
    } else {
        DestroyWindow(window);
    }
    {
        std::lock_guard<std::mutex> hold(mutex);
        owner = nullptr;
    }
    if (icon.hIcon) DestroyIcon(icon.hIcon);
    return 0;
}

// At the game's end, the icon taken away (a program that leaves its icon
// behind leaves a ghost in the notification area until the mouse passes
// over it); a shell that does not answer holds the end a second at most.
struct TakenAway {
    ~TakenAway() {
        HANDLE thread;
        {
            std::lock_guard<std::mutex> hold(mutex);
            thread = shower;
            if (owner) PostMessageW(owner, WM_CLOSE, 0, 0);
        }
        if (thread) WaitForSingleObject(thread, 1000);
    }
} takenAway;

// Lines of a notification's width: some notification areas (Wine's) show
// the words as given, on one line however long.
void wrap(std::wstring& text) {
    const size_t kLine = 46;
    size_t start = 0;
    while (text.size() - start > kLine) {
        const size_t newline = text.find(L'\n', start);
        if (newline != std::wstring::npos && newline - start <= kLine) {
            start = newline + 1;
            continue;
        }
        const size_t space = text.rfind(L' ', start + kLine);
        if (space == std::wstring::npos || space < start) break;
        text[space] = L'\n';
        start = space + 1;
    }
}

// Shown once the game's window stands: Wine, at least, never shows a
// window whose opening meets the notification area's own.
void startShowing() { shower = CreateThread(nullptr, 0, show, nullptr, 0, nullptr); }

}  // namespace

void platform::windowOpened(HWND window) {
    std::lock_guard<std::mutex> hold(mutex);
    windowOpen = true;
    game = window;
    if (waiting) startShowing();
    waiting = false;
}

void platformSoundOff(const char* why) {
    std::fprintf(stderr, "carolime3: sound is off: %s\n", why);
    std::fflush(stderr);
    std::lock_guard<std::mutex> hold(mutex);
    if (told) return;
    told = true;
    const std::string line = std::string("sound is off: ") + why;
    const std::string french = platform::wordsForPlayers(line.c_str());
    std::wstring wide(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, french.c_str(), -1, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, french.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
    wrap(wide);
    lstrcpynW(words, wide.c_str(), ARRAYSIZE(words));  // (cut where it does not fit)
    if (windowOpen) {
        startShowing();
    } else {
        waiting = true;
    }
}

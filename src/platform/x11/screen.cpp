// The game's window on the player's X screen: its picture stays 800 x 600
// inside, but the window the player sees fits the screen's usable area,
// keeping 4:3, and follows the desktop's own scale. SDL 1.2 as the desktop
// has it (sdl12-compat, over SDL 2) scales a window by itself, letterboxed
// at 4:3, when asked before the window opens (SDL12COMPAT_WINDOW_SCALING):
// this only finds how much. Classic SDL 1.2 cannot: there the window is
// 800 x 600, as it always was.
#include <SDL.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/x11/x11.h"

namespace platform {

namespace {

const int kWidth = 800;
const int kHeight = 600;
// What a window manager's frame and title take around the window: the
// window and its frame must fit.
const int kFrameWidth = 16;
const int kFrameHeight = 48;
// The desktop's scale, read as GTK and Qt read it: GDK_SCALE, else Xft.dpi
// against the 96 dots an inch of a scale of 1.
const double kBaseDpi = 96.0;

// The desktop's own scale: GDK_SCALE (a whole number), else Xft.dpi / 96;
// 1 where it sets none.
double desktopScale(Display* display) {
    if (const char* gdk = std::getenv("GDK_SCALE")) {
        const int scale = std::atoi(gdk);
        if (scale >= 1 && scale <= 8) return scale;
    }
    double dpi = 0;
    if (const char* resources = XResourceManagerString(display)) {
        XrmInitialize();
        if (XrmDatabase database = XrmGetStringDatabase(resources)) {
            char* type = nullptr;
            XrmValue value{};
            if (XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
                dpi = std::atof(value.addr);
            }
            XrmDestroyDatabase(database);
        }
    }
    return dpi >= kBaseDpi / 2 && dpi <= 8 * kBaseDpi ? dpi / kBaseDpi : 1.0;
}

// Whether the game set SDL12COMPAT_WINDOW_SCALING itself (not the player).
bool chosenHere = false;

// The part of the screen that windows may take: the window manager's work
// area (the screen less its panels) where it says, else the whole screen.
void usableArea(Display* display, int* x, int* y, int* width, int* height) {
    *x = *y = 0;
    *width = DisplayWidth(display, DefaultScreen(display));
    *height = DisplayHeight(display, DefaultScreen(display));
    Atom workArea = XInternAtom(display, "_NET_WORKAREA", True);
    if (workArea == None) return;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, DefaultRootWindow(display), workArea, 0, 4, False, XA_CARDINAL,
                           &type, &format, &items, &left, &data) == Success &&
        type == XA_CARDINAL && format == 32 && items >= 4) {
        const long* area = reinterpret_cast<const long*>(data);
        if (area[2] > 0 && area[3] > 0) {
            *x = static_cast<int>(area[0]);
            *y = static_cast<int>(area[1]);
            *width = static_cast<int>(area[2]);
            *height = static_cast<int>(area[3]);
        }
    }
    if (data) XFree(data);
}

}  // namespace

namespace {

// How the window fits the screen as `display` has it now: its scale, and
// where it goes (x < 0: wherever the window manager puts it).
struct Fit {
    double scale;
    int x, y;
};

Fit fitFor(Display* display, int screenWidth, int screenHeight) {
    const double wanted = desktopScale(display);
    int left = 0, top = 0, width = 0, height = 0;
    usableArea(display, &left, &top, &width, &height);
    // (A work area the window manager has not yet said anew for a smaller
    // screen is the screen.)
    width = std::min(width, screenWidth - left);
    height = std::min(height, screenHeight - top);
    const double fits = std::min(static_cast<double>(width - kFrameWidth) / kWidth,
                                 static_cast<double>(height - kFrameHeight) / kHeight);
    Fit fit{std::max(0.25, std::min(wanted, fits)), -1, -1};
    // A window that only just fits is put in the middle of the usable
    // area, its frame with it, where a window manager might have put it
    // under a panel.
    if (fits <= wanted + 0.01) {
        const int w = static_cast<int>(fit.scale * kWidth), h = static_cast<int>(fit.scale * kHeight);
        fit.x = left + std::max(0, (width - w - kFrameWidth) / 2);
        fit.y = top + std::max(0, (height - h - kFrameHeight) / 2);
    }
    return fit;
}

bool playerChoseScale() { return std::getenv("SDL12COMPAT_WINDOW_SCALING") && !chosenHere; }

}  // namespace

void fitWindowToScreen() {
    if (SDL_Linked_Version()->patch < 50) return;  // classic SDL 1.2 draws 800 x 600 only
    if (playerChoseScale()) return;  // the player's own choice
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;  // SDL says what is wrong with the display
    const Fit fit = fitFor(display, DisplayWidth(display, DefaultScreen(display)),
                           DisplayHeight(display, DefaultScreen(display)));
    XCloseDisplay(display);
    if (std::fabs(fit.scale - 1.0) < 0.01) return;
    static char scaling[64];
    std::snprintf(scaling, sizeof scaling, "SDL12COMPAT_WINDOW_SCALING=%.4f", fit.scale);
    SDL_putenv(scaling);
    chosenHere = true;
    // Whole multiples keep every pixel sharp; anything else is smoothed.
    static char nearest[] = "SDL12COMPAT_SCALE_METHOD=nearest";
    if (std::fabs(fit.scale - std::round(fit.scale)) < 0.01) SDL_putenv(nearest);
    if (fit.x >= 0) {
        static char position[64];
        std::snprintf(position, sizeof position, "SDL_VIDEO_WINDOW_POS=%d,%d", fit.x, fit.y);
        SDL_putenv(position);
    }
}

namespace {

struct SdlWindow;

// SDL 2's window of the game (SDL 1.2 over it has one), with the calls
// that size it; null calls where there is no SDL 2.
struct Sdl2Window {
    SdlWindow* window = nullptr;
    Uint32 (*flags)(SdlWindow*) = nullptr;
    void (*setSize)(SdlWindow*, int, int) = nullptr;
    void (*getSize)(SdlWindow*, int*, int*) = nullptr;
    void (*setPosition)(SdlWindow*, int, int) = nullptr;
};

Sdl2Window gameWindow() {
    Sdl2Window found;
    if (!sdl2()) return found;
    using FromId = SdlWindow* (*)(Uint32);
    using Title = const char* (*)(SdlWindow*);
    static const auto fromId = reinterpret_cast<FromId>(dlsym(sdl2(), "SDL_GetWindowFromID"));
    static const auto title = reinterpret_cast<Title>(dlsym(sdl2(), "SDL_GetWindowTitle"));
    found.flags = reinterpret_cast<decltype(found.flags)>(dlsym(sdl2(), "SDL_GetWindowFlags"));
    found.setSize = reinterpret_cast<decltype(found.setSize)>(dlsym(sdl2(), "SDL_SetWindowSize"));
    found.getSize = reinterpret_cast<decltype(found.getSize)>(dlsym(sdl2(), "SDL_GetWindowSize"));
    found.setPosition = reinterpret_cast<decltype(found.setPosition)>(dlsym(sdl2(), "SDL_SetWindowPosition"));
    if (!fromId || !title || !found.flags || !found.setSize || !found.getSize || !found.setPosition) {
        return found;
    }
    for (Uint32 id = 1; id < 16 && !found.window; ++id) {
        SdlWindow* candidate = fromId(id);
        if (candidate && std::strcmp(title(candidate), "Carolime 3") == 0) found.window = candidate;
    }
    return found;
}

// The screen's size as the server has it now (Xlib's own figures are
// those of when the connection opened).
bool screenSize(Display* x, int* width, int* height) {
    Window root;
    int rx = 0, ry = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    if (!XGetGeometry(x, DefaultRootWindow(x), &root, &rx, &ry, &w, &h, &border, &depth)) return false;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    return true;
}

// Whether a window manager runs on the screen (it says so on the root
// window, as the desktop's rules ask).
bool windowManagerRuns(Display* x) {
    Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* data = nullptr;
    const bool says = XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type,
                                         &format, &items, &left, &data) == Success &&
                      type == XA_WINDOW && items == 1;
    if (data) XFree(data);
    return says;
}

// Full screen the game's own way (where no window manager does it).
bool ownFullScreen = false;

// The window given the size and place that fit the screen: the whole
// screen where it is full screen the game's own way.
void placeWindow(Display* x, const Sdl2Window& sdl) {
    int screenWidth = 0, screenHeight = 0;
    if (!screenSize(x, &screenWidth, &screenHeight)) return;
    int w = screenWidth, h = screenHeight, left = 0, top = 0;
    if (!ownFullScreen) {
        const Fit fit = fitFor(x, screenWidth, screenHeight);
        w = static_cast<int>(std::lround(fit.scale * kWidth));
        h = static_cast<int>(std::lround(fit.scale * kHeight));
        left = fit.x;
        top = fit.y;
    }
    int now = 0, nowHeight = 0;
    sdl.getSize(sdl.window, &now, &nowHeight);
    if (now != w || nowHeight != h) sdl.setSize(sdl.window, w, h);
    if (left >= 0) sdl.setPosition(sdl.window, left, top);
}

}  // namespace

// SDL 1.2 over SDL 2 draws its 800 x 600 picture letterboxed into whatever
// size its window has: the window is given the size that fits, through
// SDL 2 itself (the 1.2 calls know one size only). A window full screen is
// SDL's to fit, but for one the game made full screen itself.
void refitWindow(Display* x) {
    if (playerChoseScale() && !ownFullScreen) return;
    const Sdl2Window sdl = gameWindow();
    const Uint32 fullScreen = 0x00000001;  // SDL_WINDOW_FULLSCREEN, also in FULLSCREEN_DESKTOP
    if (!sdl.window || (sdl.flags(sdl.window) & fullScreen)) return;
    placeWindow(x, sdl);
}

// With no window manager, SDL's full screen asks for one that is not
// there: the window would stay as it is, its picture drawn for the whole
// screen and cut. The game fills the screen with its window itself.
bool toggleFullScreenOwnWay(Display* x) {
    if (!x || windowManagerRuns(x)) return false;
    const Sdl2Window sdl = gameWindow();
    if (!sdl.window) return false;
    ownFullScreen = !ownFullScreen;
    placeWindow(x, sdl);
    return true;
}

}  // namespace platform

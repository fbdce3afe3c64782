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

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wait.h"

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

void fitWindowToScreen() {
    if (SDL_Linked_Version()->patch < 50) return;  // classic SDL 1.2 draws 800 x 600 only
    if (std::getenv("SDL12COMPAT_WINDOW_SCALING")) return;  // the player's own choice
    Display* display = XOpenDisplay(nullptr);
    if (!display) return;  // SDL says what is wrong with the display
    const double wanted = desktopScale(display);
    int left = 0, top = 0, width = 0, height = 0;
    usableArea(display, &left, &top, &width, &height);
    XCloseDisplay(display);
    const double fits = std::min(static_cast<double>(width - kFrameWidth) / kWidth,
                                 static_cast<double>(height - kFrameHeight) / kHeight);
    const double scale = std::max(0.25, std::min(wanted, fits));
    if (std::fabs(scale - 1.0) < 0.01) return;
    static char scaling[64];
    std::snprintf(scaling, sizeof scaling, "SDL12COMPAT_WINDOW_SCALING=%.4f", scale);
    SDL_putenv(scaling);
    // Whole multiples keep every pixel sharp; anything else is smoothed.
    static char nearest[] = "SDL12COMPAT_SCALE_METHOD=nearest";
    if (std::fabs(scale - std::round(scale)) < 0.01) SDL_putenv(nearest);
    // A window that only just fits is put in the middle of the usable
    // area, its frame with it, where a window manager might have put it
    // under a panel.
    if (fits <= wanted + 0.01) {
        static char position[64];
        const int w = static_cast<int>(scale * kWidth), h = static_cast<int>(scale * kHeight);
        std::snprintf(position, sizeof position, "SDL_VIDEO_WINDOW_POS=%d,%d",
                      left + std::max(0, (width - w - kFrameWidth) / 2),
                      top + std::max(0, (height - h - kFrameHeight) / 2));
        SDL_putenv(position);
    }
}

}  // namespace platform

// Between the files of the X11 desktop's variant (x11/): the display and
// the signals (display.cpp), the window on the screen (screen.cpp), the
// sound server (sound.cpp) and speech (speech.cpp).
#pragma once

struct _XDisplay;

namespace platform {

// SDL 2 where SDL 1.2 runs on it (sdl12-compat), loaded: null under classic
// SDL 1.2 (sound.cpp).
void* sdl2();

// Before SDL's sound starts: a PulseAudio cookie that cannot be read said
// once, and PulseAudio's own repetitions of it sent to the system's log
// (sound.cpp).
void sayUnreadableCookie();

// Before SDL opens the window: the window scaled to fit the screen's usable
// area and the desktop's own scale (screen.cpp). And once the screen has
// changed its size (a resolution changed, a monitor unplugged, a
// projector), the open window fitted to it again, as `x` (a connection to
// its display) finds it now.
void fitWindowToScreen();
void refitWindow(struct _XDisplay* x);

// F11 where no window manager runs to make the window full screen: the
// window made to fill the screen, or back, by the game itself; false where
// there is a window manager (or no SDL 2), whose full screen is SDL's.
bool toggleFullScreenOwnWay(struct _XDisplay* x);

}  // namespace platform

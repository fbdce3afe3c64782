// Between the waits that every variant shares (waits.cpp) and the variant
// for one system (x11/, windows/, web/): what the waits need of each
// variant, and what the variants may call back. Only this folder sees it;
// the game sees platform.h alone.
#pragma once

#include <SDL.h>

#include "platform/platform.h"

namespace platform {

// Given by each variant.

// Blocks until the window system may have something for the game, the
// system asks the game to stop, or `timeoutMs` milliseconds have passed
// (-1: no limit). It may return early for no reason; the caller looks.
// False when no input can ever come again (never with a time limit).
bool awaitInput(int timeoutMs);

// Whether the display or the window is gone, so that nothing may ask SDL or
// the window system for anything any more (the score is being recorded on
// the way out).
bool windowGone();

// The window made full screen, or back (F11, as desktop programs do): true
// where the variant did (desktop/desktop.cpp), false where the key is not
// its to take (a web page's is the browser's).
bool toggleFullScreen();

// Given by waits.cpp.

// An event a variant took off SDL itself, judged as the waits judge theirs:
// kept for the game (a key, a close request), or the screen drawn again.
void keep(const SDL_Event& event);

// The last picture shown, shown again: what a window that was covered or
// hidden needs.
void redraw();

// The keys kept for the game forgotten: a window that opens or closes
// starts with none.
void forgetKept();

}  // namespace platform

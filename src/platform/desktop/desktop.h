// What the two desktop variants (x11/, windows/) share, in desktop/: SDL
// set up for a plain 2D window, the events let into SDL's queue, the
// game's folder found, F11, and a failure told in a player's words; and
// what each desktop variant gives for it.
#pragma once

#include <string>

namespace platform {

// SDL set up to draw a 2D window the plain way, before it starts.
void useDesktopHints();

// Once the window is open: only the events the game needs let into SDL's
// queue (not even the window's exposures, where the variant learns of them
// another way).
void keepNoiseOut(bool exposuresToo);

// The game's folder, where it finds its media and keeps its score: the
// working directory; or, where that holds none of the game's files (the
// game started from a shortcut, a command prompt or a menu elsewhere), the
// folder of the program itself, as if started there (through the variant's
// enterProgramFolder). Where neither holds them the game then says what it
// misses, as ever.
void findGameFolder();

// A failure's line (as written on standard error, in English) in the words
// of a player's box (desktop/words.cpp): in French, what is wrong and what
// to do about it, the system's own reason kept at the end; UTF-8.
std::string wordsForPlayers(const char* line);

// Given by each desktop variant.

// SDL 2's own function of that name, where SDL 1.2 runs on SDL 2
// (sdl12-compat); null where it does not (classic SDL 1.2).
void* sdl2Function(const char* name);

// The folder of the running program made the working directory; false
// where it cannot be found or entered.
bool enterProgramFolder();

// The window made full screen, or back, the variant's own way where SDL's
// cannot (x11/: a screen with no window manager): true where it did.
bool toggleFullScreenHere();

}  // namespace platform

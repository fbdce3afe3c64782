// Between the desktop's common waiting and the variant for one window
// system: what each variant gives, and what it may call back.
#pragma once

#include <SDL.h>

#include <string>

#include "platform/platform.h"

namespace platform {

// The variant's part of start-up, before SDL starts, and once the window is
// open; and its part of shutting down.
void prepareSystem();
void attachWindow(void (*onLostDisplay)());
void detachWindow();

// Why the game cannot run here at all, found while preparing; null when it
// can.
const char* cannotStart();

// Blocks until the window system may have something for the game, the
// system asks the game to stop, or `timeoutMs` milliseconds have passed
// (-1: no limit). It may return early for no reason; the caller looks.
// False when no input can ever come again (never with a time limit).
bool awaitInput(int timeoutMs);

// Whether the game may have gone unseen since the last call, returning once
// it is seen (see platformShownUnseen).
bool shownUnseen();

// Whether a termination signal has come.
bool stopRequested();

// Whether the display or the window is gone, so that nothing may ask SDL or
// the window system for anything any more (the score is being recorded on
// the way out).
bool windowGone();

// What the desktop's PulseAudio server says of itself when asked, within
// `boundMs` (sound_server.cpp): whether it answers, whether it is
// PipeWire's PulseAudio interface, and its quickest answer's time; and,
// where the player named the server (PULSE_SERVER) and it cannot be
// reached, why, in words (null otherwise).
struct SoundServer {
    bool answers;
    bool isPipeWire;
    unsigned replyMs;
    const char* named;
};
SoundServer askSoundServer(unsigned boundMs);

// When the sound output rests (see platformSoundRestAfterMs), the sound
// server found (see platformSoundServer), and the driver chosen.
int soundRestAfterMs();
PlatformSoundServer soundServer(unsigned boundMs);
void chooseSoundDriver(const char* driver);
bool soundOutputLost();

// A failure shown where the player looks, beside standard error (a message
// box on Windows; nothing more where standard error is seen).
void showFailure(const char* line);

// Speech (speech.cpp on a desktop; nothing in a page or where there is no
// speech service): started once, asked for by the player or not; words
// handed over; what is said stopped.
void startSpeech(bool playerAsked);
void say(const char* words);
void hush();

// A failure's line (as written on standard error, in English) in the words
// of a player's box (desktop.cpp): in French, what is wrong and what to do
// about it, the system's own reason kept at the end; UTF-8.
std::string wordsForPlayers(const char* line);

// The sound libraries' complaints silenced (see platformQuietSoundLibraries).
void quietSoundLibraries();

// The last picture shown, shown again: what a window that was covered or
// hidden needs.
void redraw();

// Called by a variant that takes an event off SDL itself.
void keep(const SDL_Event& event);

// For the desktop variants (desktop.cpp): SDL set up to draw a 2D window
// the plain way, before it starts; and, once the window is open, only the
// events the game needs let into SDL's queue (not even the window's
// exposures, where the variant learns of them another way).
void useDesktopHints();
void keepNoiseOut(bool exposuresToo);

// The game's folder, where it finds its media and keeps its score: the
// working directory; or, where that holds none of the game's files (the
// game started from a shortcut, a command prompt or a menu elsewhere), the
// folder of the program itself, as if started there (desktop.cpp, through
// the variant's enterProgramFolder). False where neither holds them: the
// game then says what it misses, as ever.
void findGameFolder();
bool enterProgramFolder();

// On an X screen (x11_screen.cpp), before SDL opens the window: the window
// scaled to fit the screen's usable area and the desktop's own scale. And
// once the screen has changed its size (a resolution changed, a monitor
// unplugged, a projector), the open window fitted to it again, as `x`
// (a connection to its display) finds it now.
void fitWindowToScreen();
void refitWindow(struct _XDisplay* x);
// F11 where no window manager runs to make the window full screen: the
// window made to fill the screen, or back, by the game itself; false where
// there is a window manager (or no SDL 2), whose full screen is SDL's.
bool toggleFullScreenOwnWay(struct _XDisplay* x);

// The window made full screen, or back, the variant's own way where SDL's
// cannot (x11.cpp: a screen with no window manager): true where it did.
bool toggleFullScreenHere();

// SDL 2 where SDL 1.2 runs on it (sdl12-compat), loaded: null under classic
// SDL 1.2 (x11.cpp).
void* sdl2();

// The window made full screen, or back (F11, as desktop programs do): true
// where the variant did (desktop.cpp), false where the key is not its to
// take (a web page's is the browser's).
bool toggleFullScreen();

}  // namespace platform

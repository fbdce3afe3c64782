// The screen, the font and the messages that the whole game draws with, and
// the lifecycle that owns them.
#pragma once

#include <SDL.h>
#include <SDL_ttf.h>

// The game's entry. SDL's main shim calls it where SDL has one; elsewhere an
// ordinary main does.
extern "C" int SDL_main(int argc, char* argv[]);

namespace carolime {

extern SDL_Surface* ecran;
extern TTF_Font* police;
extern SDL_Color noir;
extern SDL_Color blanc;

extern SDL_Surface* observez;
extern SDL_Surface* avous;
extern SDL_Surface* bravo;
extern SDL_Surface* gameOver;
extern SDL_Rect posObservez;
extern SDL_Rect posAvous;
extern SDL_Rect posBravo;
extern SDL_Rect posGameOver;

// Start-up, in order: SDL, SDL_ttf, the sound output, the white window with
// its caption, the font, the notes, the messages, the random generator.
// On a failure it says on standard error what failed and why, releases what
// it had acquired and returns false.
bool startUp();

// Releases everything that was acquired, in a fixed order; safe to call from
// any point of start-up.
void release();

// The random generator's seed: the system's own randomness, so that games
// started within the same second begin differently (the clock where the
// system has none).
unsigned seed();

// Places a message in the middle of the screen.
void centre(SDL_Surface* message, SDL_Rect& pos);

// Every picture on the screen starts from white.
void clearToWhite();
// Nothing drawn is seen before this.
void show();
// Copies the whole of a picture onto the screen, its top-left corner at the
// x and y of `pos`.
void draw(SDL_Surface* picture, SDL_Rect& pos);
// The game's one way of letting time pass.
void wait(Uint32 ms);

// Blocks until the player presses Escape or asks to close the window.
void pause();

}  // namespace carolime

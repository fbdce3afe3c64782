// The three notes: each one's picture, place on the screen, answering arrow
// key and instrument sound.
#pragma once

#include <SDL.h>

#include "sound/fsound.h"

namespace carolime {

// A note index: 0 green (Left, trumpet), 1 red (Right, guitar), 2 blue (Up, banjo).
constexpr int kNoteCount = 3;

struct Note {
    SDL_Surface* image;
    SDL_Rect pos;     // only x and y are set: where the picture's corner goes
    SDLKey touche;    // the key that answers this note
    FSOUND_SAMPLE* son;
};

extern Note notes[kNoteCount];

// Fills the table for a screen of width W and height H: pictures, places,
// keys, sounds. The sound output must be started. A picture that cannot be
// loaded is reported on standard error and makes this fail (the places need
// every picture's size); a sound that cannot be loaded only plays silent.
bool setupNotes(int W, int H);

// Sets the places from the loaded pictures' sizes: bottom left, bottom right
// and top centre, 10 pixels in from the edges.
void placeNotes(int W, int H);

// Frees each note's picture, then its sound; safe on a table that is only
// partly filled.
void releaseNotes();

// A note index drawn at random: 0, 1 or 2.
int random();

}  // namespace carolime

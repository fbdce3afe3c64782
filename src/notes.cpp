/*
 * Fills, places and frees the table of three notes that the game shows, plays and matches keys
 * against, and draws notes at random from it. Pictures load first because the places are worked
 * out from their sizes; keys and sounds follow. Set-up stops at the first picture that fails and
 * leaves the earlier ones in the table for releaseNotes to free.
 */
#include "notes.h"

#include <SDL_image.h>

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace carolime {

namespace {

const int kMargin = 10;

struct NoteFiles {
    const char* picture;
    SDLKey key;
    const char* sound;
};

const NoteFiles kNoteFiles[kNoteCount] = {
    {"images/note_verte.jpg", SDLK_LEFT, "songs/trumpet.wav"},
    {"images/note_rouge.jpg", SDLK_RIGHT, "songs/guitar.wav"},
    {"images/note_bleue.jpg", SDLK_UP, "songs/banjo.wav"},
};

}  // namespace

Note notes[kNoteCount];

bool setupNotes(int W, int H) {
    for (int n = 0; n < kNoteCount; ++n) {
        const char* why = platformNotAFile(kNoteFiles[n].picture);
        if (!why) {
            notes[n].image = IMG_Load(kNoteFiles[n].picture);
            if (!notes[n].image) why = IMG_GetError();
        }
        if (why) {
            char line[512];
            std::snprintf(line, sizeof line, "carolime3: cannot load picture %s: %s",
                          kNoteFiles[n].picture, why);
            platformFailure(line);
            return false;
        }
    }
    placeNotes(W, H);
    for (int n = 0; n < kNoteCount; ++n) notes[n].touche = kNoteFiles[n].key;
    // The result is stored unchecked, since a missing sound must not stop the game.
    for (int n = 0; n < kNoteCount; ++n) {
        notes[n].son = FSOUND_Sample_Load(FSOUND_FREE, kNoteFiles[n].sound, 0, 0, 0);
    }
    return true;
}

void placeNotes(int W, int H) {
    SDL_Surface* green = notes[0].image;
    SDL_Surface* red = notes[1].image;
    SDL_Surface* blue = notes[2].image;
    notes[0].pos.x = static_cast<Sint16>(kMargin);
    // A place is the picture's top-left corner, so its height comes off too: on a 600-pixel screen
    // a 200-pixel picture starts at 390.
    notes[0].pos.y = static_cast<Sint16>(H - green->h - kMargin);
    notes[1].pos.x = static_cast<Sint16>(W - red->w - kMargin);
    notes[1].pos.y = static_cast<Sint16>(H - red->h - kMargin);
    // Halved separately, as the messages are centred.
    notes[2].pos.x = static_cast<Sint16>(W / 2 - blue->w / 2);
    notes[2].pos.y = static_cast<Sint16>(kMargin);
}

void releaseNotes() {
    for (Note& note : notes) {
        if (note.image) SDL_FreeSurface(note.image);
        // Cleared so that a second release does not free the picture again.
        note.image = nullptr;
        FSOUND_Sample_Free(note.son);
        note.son = nullptr;
    }
}

int random() {
    // Scaling the whole range onto three notes, in double precision so that
    // RAND_MAX + 1 cannot overflow, gives each note an equal share.
    return static_cast<int>(std::rand() / (static_cast<double>(RAND_MAX) + 1.0) * kNoteCount);
}

}  // namespace carolime

// The rounds. Each one opens with the demonstration of the whole sequence,
// one note longer than the last, and goes on with the player's turn, judged
// key by key against the note at the front of the sequence.
#include "rounds.h"

#include <SDL.h>

#include "main.h"
#include "notes.h"
#include "platform/platform.h"
#include "sound/fsound.h"
#include "tell.h"

namespace carolime {

namespace {

const Uint32 kObservezMs = 1000;   // "Observez attentivement !" before a demonstration
const Uint32 kNoteShownMs = 500;   // each note of a demonstration...
const Uint32 kNoteGapMs = 500;     // ...then a white screen
const Uint32 kAvousMs = 1000;      // "C'est à vous !" after a demonstration
const Uint32 kAnswerMs = 500;      // a correct answer, its note still shown
const Uint32 kBravoMs = 1000;      // "Bravo !" after a completed turn

void showWhite() {
    clearToWhite();
    show();
}

void showMessage(SDL_Surface* message, SDL_Rect& pos) {
    clearToWhite();
    draw(message, pos);
    show();
}

// The picture at its place, then its sound, which plays on by itself.
void showNote(int n) {
    clearToWhite();
    draw(notes[n].image, notes[n].pos);
    show();
    FSOUND_PlaySound(FSOUND_FREE, notes[n].son);
}

bool answersANote(SDLKey key) {
    for (const Note& note : notes) {
        if (key == note.touche) return true;
    }
    return false;
}

}  // namespace

std::queue<int> enchainement;

void rotate() {
    int front = enchainement.front();
    enchainement.pop();
    enchainement.push(front);
}

namespace {

// The whole sequence shown and heard, from "Observez attentivement !" on.
void demonstrate() {
    showMessage(observez, posObservez);
    tellWatch(static_cast<int>(enchainement.size()));
    wait(kObservezMs);

    for (size_t i = 0; i < enchainement.size(); ++i) {
        tellNothingOverANote();
        showNote(enchainement.front());
        rotate();
        wait(kNoteShownMs);
        showWhite();
        wait(kNoteGapMs);
    }
}

}  // namespace

void repeat() {
    enchainement.push(random());
    // Never to a player who cannot see it: a demonstration begins once the
    // game is seen, and one that may have gone unseen (a web page hidden
    // meanwhile) is played again, the same sequence from its start.
    platformShownUnseen();
    do {
        demonstrate();
    } while (platformShownUnseen());

    showMessage(avous, posAvous);
    tellTurn(static_cast<int>(enchainement.size()));
    wait(kAvousMs);
    showWhite();  // the player's turn begins on a white screen
}

int gameLoop() {
    int roundsBegun = 0;
    size_t correctAnswers = 0;
    for (;;) {
        if (correctAnswers == enchainement.size()) {
            if (roundsBegun > 0) {
                showMessage(bravo, posBravo);
                tellBravo();
                wait(kBravoMs);
                showWhite();
            }
            repeat();
            ++roundsBegun;
            correctAnswers = 0;
        }

        SDL_Event event;
        // A wait that fails will bring no more keys: play ends as if the
        // window had been closed.
        if (!platformWaitEvent(&event) || event.type == SDL_QUIT) return roundsBegun;
        if (event.type != SDL_KEYDOWN) continue;

        SDLKey key = event.key.keysym.sym;
        if (key == SDLK_ESCAPE) return roundsBegun;
        if (!answersANote(key)) continue;
        if (key != notes[enchainement.front()].touche) return roundsBegun;

        showNote(enchainement.front());
        rotate();
        ++correctAnswers;
        wait(kAnswerMs);
    }
}

}  // namespace carolime

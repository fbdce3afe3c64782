// The rounds: the growing sequence of notes, its demonstration, and the
// player's turns.
#pragma once

#include <queue>

namespace carolime {

// The sequence of note indices, read only at its front: visiting it in
// order means taking the front note and putting it back at the end.
extern std::queue<int> enchainement;

// Moves the front note to the back: after as many rotations as there are
// notes, the sequence is back in its order.
void rotate();

// Plays the whole game from the first round; returns the score, the number
// of rounds begun.
int gameLoop();

// Adds one random note to the sequence and demonstrates the whole sequence.
void repeat();

}  // namespace carolime

// What a player who does not see the screen is told, at each phase of the
// game, as the screen shows it.
#pragma once

namespace carolime {

// "Observez attentivement !" of round `round`.
void tellWatch(int round);
// A note of the demonstration comes: nothing said over it.
void tellNothingOverANote();
// "C'est à vous !": the player's turn, of `notes` notes.
void tellTurn(int notes);
void tellBravo();
// "Vous avez perdu": the score, the record it leaves, and the way out.
void tellEnd(int score, int record);

}  // namespace carolime

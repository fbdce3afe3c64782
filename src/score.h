// The score file, score.txt in the working directory: the best score of all
// games so far on its first line, the last game's score on its second.
#pragma once

namespace carolime {

// Records this game's score with the record, read from the file as it
// stands. The file is replaced whole, or left exactly as it was.
void sauvegarder(int score);

// The record that a game of `score` leaves, as the score file stands now
// (read only: the save reads it again under its lock).
int recordWith(int score);

}  // namespace carolime

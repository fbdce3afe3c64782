// The game said aloud (--speak): how soon each phase's words are heard
// after the screen they tell, and whether any are heard over a note of a
// demonstration, with a real speech-dispatcher (espeak-ng) speaking into a
// PulseAudio sink of the bench's own and the notes into another.
#pragma once

#include <vector>

#include "harness.h"

namespace bench {

struct SpeechFigures {
    std::vector<double> heardAfterMs;  // each phase: its screen seen -> its words at the sink
    int phases = 0;                    // phases told (9 a game)
    int notes = 0;                     // notes of the demonstrations
    int notesCovered = 0;              // of those, with words heard over them
    long thinkingWakeUps = -1;         // the game's wake-ups in a second of thinking, speech on
};

// `games` games of three rounds each (two played right, the third ended).
// `restarted`: speech-dispatcher stopped and started again after the first
// round, as a desktop restarts it; only the phases after it are counted.
SpeechFigures measureSpeech(const std::string& display, Player& player, int games, bool restarted = false);
void printSpeech(const SpeechFigures& figures);

}  // namespace bench

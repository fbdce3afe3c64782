// What a player who does not see the screen is told: the same few words in
// French as the screen shows, short enough to be said before the next
// screen, and never over a note of the demonstration.
#include "tell.h"

#include <cstdio>

#include "platform/platform.h"

namespace carolime {

void tellWatch(int round) {
    char words[64];
    std::snprintf(words, sizeof words, "Manche %d. Observez.", round);
    platformSay(words);
    platformPhase(platformWatching, round, 0);
}

void tellNothingOverANote() { platformHush(); }

void tellTurn(int notes) {
    char words[64];
    std::snprintf(words, sizeof words, "\xC3\x80 vous : %d note%s.", notes, notes > 1 ? "s" : "");
    platformSay(words);
    platformPhase(platformTurn, notes, 0);
}

void tellBravo() { platformSay("Bravo !"); }

void tellEnd(int score, int record) {
    char words[128];
    std::snprintf(words, sizeof words,
                  "Perdu. Score : %d. Record : %d. \xC3\x89" "chap pour quitter.", score, record);
    platformSay(words);
    platformPhase(platformEnded, score, record);
}

}  // namespace carolime

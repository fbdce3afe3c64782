// The game's sound on desktops as they are set up: for each, a short game
// played right, its sink recorded, and a row of what was heard of what was
// played, how soon the game's first note reached the sink after its
// picture, and what the game said.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

struct DesktopRow {
    std::string setUp;
    int played = 0;   // notes the game played (after the event, where there is one)
    int heard = 0;    // of those, heard at the sink within a second
    int unsaid = 0;   // of those not heard, not said within a second either
    std::optional<double> firstNoteMs;  // the game's first note, picture -> sink
    std::vector<std::string> said;      // the game's lines on standard error
};

// Every set-up (in a quick run, one), each a game of its own.
std::vector<DesktopRow> playOnDesktops(const std::string& display, Player& player);
void printDesktops(const std::vector<DesktopRow>& rows);

}  // namespace bench

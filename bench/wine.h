// The Windows game (scripts/windows's folder) under Wine, as a player has
// it: games played right on an X server with a window manager, the sound
// through Wine's PulseAudio driver to a null sink that is recorded, for
// each of SDL's Windows sound drivers; and its start-up, for reference.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

struct WineRow {
    std::string driver;          // SDL_AUDIODRIVER, or SDL's own choice
    int games = 0, right = 0;    // games played; of those, every round and the end as they should go
    int notes = 0, heard = 0;    // notes played; of those, heard at the sink within half a second
    int whole = 0;               // of those heard, whole: no cut, no gap, never begun twice
    std::vector<int> firstNotes; // each game's first note
};

struct UnderWine {
    std::vector<double> startUps;  // exec -> "Observez attentivement !" visible, ms
    std::vector<double> toWhite;   // exec -> the game's first picture (its white window), ms
    std::vector<WineRow> rows;
    // An answer's key pressed -> its note at the sink, ms: under Wine with
    // SDL's own driver, and the Linux build's, each Wine game after a Linux
    // game played the same way on the same X server.
    std::vector<double> wineKeys, linuxKeys;
    // The floor of the game's stack under Wine (bench/floor.cpp, built for
    // Windows as the game is), after each of those games: exec -> its
    // white window, and a key -> its note at the sink, its output open.
    std::vector<double> floorToWhite, floorKeys;
    // The least SDL 2 program (bench/floor_sdl2.cpp, built so too): exec ->
    // its white window.
    std::vector<double> minimalToWhite;
};

// `games` games with SDL's own driver; a third as many with each other;
// with `floor` (the floor's exe), the floor after each of the first, and
// the least SDL 2 program where it was built beside it.
UnderWine playUnderWine(const std::filesystem::path& built, const std::filesystem::path& prefix, int games,
                        const std::filesystem::path& floor = {});
void printUnderWine(const UnderWine& wine);

}  // namespace bench

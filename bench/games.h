// The game played as a player plays it, its sound sent to SDL's disk
// driver: start-ups timed to the first pictures, one game to enough timed
// answers, and a game through which a window manager pings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "disk_sound.h"
#include "harness.h"

namespace bench {

// The environment that sends the game's sound into its folder's stream.
Game::Env soundToFile(const Folder& folder);

// A starting window's first pictures, watched without a pause: when white
// was first seen and when "Observez attentivement !" was (with
// `toObservez` false, white alone is waited for). The white window stands
// only until the font is loaded, a few ms: on a busy machine a look can
// miss it, and white seen at the latest with the first message is white
// in time. Nothing seen in `timeout`: what was not seen stays empty.
struct FirstPictures {
    std::optional<Clock::time_point> white, observez;
};
FirstPictures watchStartUp(Player& player, bool toObservez, Ms timeout);

struct StartUps {
    std::vector<double> toWhite, toObservez;
};

StartUps measureStartUps(const std::string& display, Player& player);
// The same for the floor of the game's stack (floor.cpp): exec -> its white
// window visible, ms; and its peak resident set size, MiB, once it has shown
// and sounded each note (on the same disk driver as the game).
struct FloorStartUps {
    std::vector<double> toWhite, peakRss;
};
FloorStartUps floorStartUps(const std::string& display, Player& player);

struct Play {
    std::vector<double> picture;  // key -> picture, ms
    std::vector<Answer> answers;
    std::vector<double> roundCpu, roundGameCpu;  // % of one core
    std::vector<double> idleCpu, idleGameCpu, idleWakeUps;
    std::map<std::string, double> idleThreads, endThreads;  // wake-ups a second, last turn
    double peakRss = 0;
    int rounds = 0;
    std::vector<StreamWatch::Growth> growths;
    std::string stream;
};

// One game, played right until enough answers are timed, then ended with a
// wrong arrow and Escape. The robot learns each sequence by watching it.
Play playOneGame(const std::string& display, Player& player, const Sound (&sounds)[3]);

// A game of `rounds` rounds played right while a window manager pings the
// window every 20 ms; the answers' times, ms.
std::vector<double> pingThroughOneGame(const std::string& display, Player& player, int rounds);

}  // namespace bench

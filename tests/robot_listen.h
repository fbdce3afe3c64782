// The robot's ears: a game played note by note, each note with the moment
// it was played, the notes found again in what a sink recorded, and the
// game's words on standard error with the moment each was said.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "robot_sound.h"

namespace robot {

// A note the game played, and when: a demonstration's note when its
// picture was seen, an answer when its key was pressed.
struct Played {
    int note;
    Clock::time_point at;
};

// One demonstration, from "Observez attentivement !" to the white screen of
// the turn, each note with the moment its picture was first seen; nothing
// if it did not run so within `timeout`.
std::optional<std::vector<Played>> watchTimed(Player& player, Ms timeout);

// Rounds `first` to `last` played right, each answer a second after the
// last note, so that no two notes sound at once: every note the game
// played; nothing if a round did not go as it should.
std::optional<std::vector<Played>> playRight(Player& player, int first, int last);

// What a sink heard of the notes played: each note found from a little
// before its moment to `within` after it, and standing whole from there (a
// glitch of a loaded machine allowed; `whole`: with none). PipeWire mixes
// at 48 kHz in floats, so what it plays is not the samples themselves:
// there (`samplesAsPlayed` false) a note heard is one that begins in time
// after silence and sounds on, without a gap, for as long as it is loud.
struct Heard {
    int heard = 0;
    int whole = 0;
};
Heard listenTo(const std::vector<int16_t>& recorded, const Recorder& recorder,
               const std::vector<Played>& played, Ms within, bool samplesAsPlayed = true);

// What was heard of each note, in words, for a test that finds fewer than
// it wants: when it was played, and when it was found at the sink (and
// whether whole), or that it was not.
std::string describeHeard(const std::vector<int16_t>& recorded, const Recorder& recorder,
                          const std::vector<Played>& played, Ms within, bool samplesAsPlayed = true);

// When the first of the notes played reached the sink, after its moment;
// nothing if it was not heard within `within`.
std::optional<Ms> firstHeardAfter(const std::vector<int16_t>& recorded, const Recorder& recorder,
                                  const Played& note, Ms within, bool samplesAsPlayed = true);

// Whether the sink sounds at all from a little before `note` to `within`
// after it, whatever the sound.
bool soundedNear(const std::vector<int16_t>& recorded, const Recorder& recorder, const Played& note,
                 Ms within);

// How many times the game's standard error says `words`.
size_t linesSaying(const Game& game, const std::string& words);

// The lines the game writes on standard error, each with when it was
// first seen there.
class Said {
public:
    explicit Said(const Game& game);
    ~Said();
    struct Line {
        std::string text;
        Clock::time_point at;
    };
    std::vector<Line> lines();
    // Whether some line says `words`, by `moment`.
    bool saidBy(const std::string& words, Clock::time_point moment);

private:
    void run();
    const Game& game_;
    std::mutex mutex_;
    std::vector<Line> lines_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace robot

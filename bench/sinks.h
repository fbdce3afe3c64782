// The game's sound at a real sound server's sink: a PulseAudio or a
// PipeWire server of the bench's own, its sink's monitor recorded, the
// notes found in the recording and timed against the pictures and keys;
// and what the game and the server do while the player thinks.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

// A second of the game's and the server's life: wake-ups of each thread,
// CPU, and the sink's state at its end.
struct Stretch {
    std::map<std::string, double> gameThreads;  // wake-ups a second
    double gameCpu = 0;                         // % of a core, whole process
    double serverWakeUps = 0;                   // all its threads, a second
    double serverCpu = 0;                       // % of a core
    std::string sinkState;
};

struct OnPulse {
    std::vector<double> first;             // a game's first note seen -> its sound at the sink, ms
    std::vector<double> afterRest, quick;  // key -> first sound at the sink, ms
    int whole = 0, glitched = 0, notes = 0;  // answers' notes at the sink: whole, with glitches
    std::vector<double> pings;  // the window manager's pings through the whole game, ms
    // Gaps in the notes found at the sink: a game's first notes, those after
    // a rest, those with the output open.
    int firstDropouts = 0, restDropouts = 0, openDropouts = 0;
    size_t loadProcesses = 0;          // busy beside the game meanwhile
    Stretch thinking, endScreen;
};

// Games on the server, its sink's monitor recorded. First a few short
// ones: each game's first note, from when the player sees its picture to
// its first sound at the sink. Then one game: each answer's key timed to
// its note's first sound at the sink, the first of each turn after the
// output has rested, the others in quick succession (the last note just
// ended, the output still open). Then, the recorder gone, a second of
// thinking and a second of the end screen.
// Under load, the same with the benchmark's load busy beside the game from
// the first game to the last answer, and no second of thinking measured.
OnPulse playOnPulse(const std::string& display, Player& player, const Sound (&sounds)[3],
                    int rounds, PulseServer::Kind kind, bool underLoad = false);

// The floor of the game's stack (floor.cpp) on the same kind of server:
// each key -> its sound at the sink, ms, after its output has rested (the
// key 2.5 s after the last) and with it open (a second after the last), as
// the game's are timed.
struct FloorKeys {
    std::vector<double> afterRest, open;
};
FloorKeys floorOnPulse(const std::string& display, Player& player, PulseServer::Kind kind, int presses);

// What was found on one server, as the table shows it.
void printOnServer(const char* title, const OnPulse& on, bool pulseaudio);

}  // namespace bench

// What every part of the game's benchmark shares: the game's sizes and the
// sound it asks for, how long a run is, the readings of a process that
// /proc gives (CPU and wake-ups of each thread, memory), the load beside
// the game, and the table's rows.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "robot_sound.h"

namespace bench {

// The robot's players, servers and clocks, by their own names.
using namespace robot;

const int kWidth = 800;
const int kHeight = 600;
const int kRate = 44100;
const int kFrameBytes = 4;      // 16-bit stereo, as the game opens the mixer
const int kBufferFrames = 512;  // what the game asks SDL for
const Ms kIdle(1000);           // the robot waits this long as each turn begins
const int kSilence = 64;        // a sample louder than this is sound
const char* const kStream = "mixer-output.raw";

// How many start-ups, and at least how many timings of each kind in the
// game; a quick run (--quick) takes one start-up and three answers, to see
// that it works.
extern int startUpRuns;
extern size_t answersWanted;
bool quick();

double ms(Clock::duration d);
void sleepFor(Clock::duration d);
[[noreturn]] void fail(const std::string& why);

// The nearest-rank percentile.
double percentile(std::vector<double> values, double p);

// ---- The game's process, as /proc shows it.

// Nanoseconds on a CPU so far, for each thread.
using ThreadTimes = std::map<long, uint64_t>;
ThreadTimes cpuByThread(pid_t pid);

struct Cpu {
    double process = 0;     // all threads, ms
    double gameThread = 0;  // the thread that runs the game's code, ms
};
Cpu cpuBetween(const ThreadTimes& before, const ThreadTimes& after, pid_t pid);

// Wake-ups so far of each thread, by its name and id: each time a thread
// was put to sleep, of its own accord or not, it was woken again.
using ThreadWakeUps = std::map<std::string, long>;
ThreadWakeUps wakeUpsByThread(pid_t pid);

// Wake-ups a second of each thread over `wall`, and their sum.
std::map<std::string, double> wakeUpRates(const ThreadWakeUps& before, const ThreadWakeUps& after,
                                          Clock::duration wall);
double sum(const std::map<std::string, double>& rates);

double peakRssMiB(pid_t pid);

// ---- Beside the game.

// The benchmark's load: a process on each core the bench may use, busy all
// the time at the game's own priority, as a build or a render running
// beside the game would be. (In a quick run, among the tests, a single one
// at the lowest priority: it must not slow the tests beside it.)
class Load {
public:
    explicit Load(bool light);
    ~Load();
    size_t processes() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// The game as a player's own program, even where the bench runs as root:
// without the right to raise its threads' priority. (Root's SDL would put
// its sound thread at the highest priority, which a player's game does not
// have: rtkit, where a desktop runs it, grants less, and without it none.)
void asAPlayer();

// ---- The table.

void printRow(const char* what, const std::vector<double>& values, const char* unit);
void printThreads(const char* what, const std::map<std::string, double>& rates);

}  // namespace bench

// How the built game responds, measured from outside as a player meets it.
// The game runs under an X server of the bench's own, in a fresh folder; the
// bench presses real keys (XTest) and reads the window's pixels back from the
// X server. SDL's disk sound driver writes what the mixer hands over toward
// the sound device into a file, which grows as each buffer goes: its growth,
// timed against the key presses, tells when each note's first sound left.
#include <SDL.h>
#include <sched.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "robot.h"

using namespace robot;

namespace {

namespace fs = std::filesystem;

const int kWidth = 800;
const int kHeight = 600;
const int kRate = 44100;
const int kFrameBytes = 4;      // 16-bit stereo, as the game opens the mixer
const int kBufferFrames = 512;  // what the game asks SDL for
// How many start-ups, and at least how many timings of each kind in the
// game; --quick takes one start-up and three answers, to see that it works.
int startUpRuns = 10;
size_t answersWanted = 25;
const Ms kIdle(1000);     // the robot waits this long as each turn begins
const int kSilence = 64;  // a sample louder than this is sound
const char* const kStream = "mixer-output.raw";

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
void sleepFor(Clock::duration d) { std::this_thread::sleep_for(d); }

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// The nearest-rank percentile.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// ---- The game's process, as /proc shows it.

// Nanoseconds on a CPU so far, for each thread.
using ThreadTimes = std::map<long, uint64_t>;

ThreadTimes cpuByThread(pid_t pid) {
    ThreadTimes times;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::istringstream in(readFile(task.path() / "schedstat"));
        uint64_t ns = 0;
        if (in >> ns) times[std::stol(task.path().filename().string())] = ns;
    }
    return times;
}

struct Cpu {
    double process = 0;     // all threads, ms
    double gameThread = 0;  // the thread that runs the game's code, ms
};

Cpu cpuBetween(const ThreadTimes& before, const ThreadTimes& after, pid_t pid) {
    Cpu cpu;
    for (const auto& [tid, ns] : after) {
        auto was = before.find(tid);
        double used = static_cast<double>(ns - (was == before.end() ? 0 : was->second)) / 1e6;
        cpu.process += used;
        if (tid == pid) cpu.gameThread = used;
    }
    return cpu;
}

// Wake-ups so far of each thread, by its name and id: each time a thread
// was put to sleep, of its own accord or not, it was woken again.
using ThreadWakeUps = std::map<std::string, long>;

ThreadWakeUps wakeUpsByThread(pid_t pid) {
    ThreadWakeUps wakeUps;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string name = readFile(task.path() / "comm");
        name = name.substr(0, name.find('\n')) + " (" + task.path().filename().string() + ")";
        wakeUps[name] = statusField(task.path() / "status", "voluntary_ctxt_switches") +
                        statusField(task.path() / "status", "nonvoluntary_ctxt_switches");
    }
    return wakeUps;
}

// Wake-ups a second of each thread over `wall`.
std::map<std::string, double> wakeUpRates(const ThreadWakeUps& before, const ThreadWakeUps& after,
                                          Clock::duration wall) {
    std::map<std::string, double> rates;
    for (const auto& [name, count] : after) {
        auto was = before.find(name);
        long woken = count - (was == before.end() ? 0 : was->second);
        rates[name] = 1000.0 * static_cast<double>(woken) / ms(wall);
    }
    return rates;
}

double peakRssMiB(pid_t pid) {
    return static_cast<double>(statusField("/proc/" + std::to_string(pid) + "/status", "VmHWM")) /
           1024.0;
}

// ---- The sound stream, as the disk driver writes it.

// Watches a file grow, noting when each new size was first seen.
class StreamWatch {
public:
    struct Growth {
        Clock::time_point at;
        off_t size;
    };
    explicit StreamWatch(fs::path file) : file_(std::move(file)), thread_([this] { run(); }) {}
    ~StreamWatch() { stop(); }
    // Stops watching; only then may the growths be read.
    const std::vector<Growth>& stop() {
        if (thread_.joinable()) {
            done_ = true;
            thread_.join();
        }
        return growths_;
    }

private:
    void run() {
        off_t last = 0;
        while (!done_) {
            struct stat st;
            if (stat(file_.c_str(), &st) == 0 && st.st_size != last) {
                growths_.push_back({Clock::now(), st.st_size});
                last = st.st_size;
            }
            sleepFor(std::chrono::microseconds(200));
        }
    }
    fs::path file_;
    std::atomic<bool> done_{false};
    std::vector<Growth> growths_;
    std::thread thread_;  // last: it starts once the rest is ready
};

// When each buffer of the stream was handed over: buffer i holds bytes
// [i * bytes, (i + 1) * bytes). The file shows a buffer `lag` buffers after it
// was handed over (the driver's writes go through a stdio buffer); between
// two sightings the buffers came at an even pace.
class StreamClock {
public:
    StreamClock(const std::vector<StreamWatch::Growth>& growths, int bytes, int lag) {
        // The last growth is the flush as the game closes its sound, not a
        // buffer handed over.
        for (size_t k = 0; k + 1 < growths.size(); ++k) {
            const auto& g = growths[k];
            long shown = static_cast<long>(g.size / bytes) - 1;
            if (shown >= 0) known_.emplace_back(shown + lag, g.at);
        }
    }
    bool empty() const { return known_.size() < 2; }
    std::optional<Clock::time_point> handedOver(long buffer) const {
        for (size_t k = 1; k < known_.size(); ++k) {
            auto [i0, t0] = known_[k - 1];
            auto [i1, t1] = known_[k];
            if (buffer >= i0 && buffer <= i1) {
                return t0 + (t1 - t0) * (buffer - i0) / (i1 - i0);
            }
        }
        return std::nullopt;
    }
    // The first buffer handed over at or after `t`.
    long bufferAt(Clock::time_point t) const {
        for (const auto& [i, at] : known_) {
            if (at >= t) return i;
        }
        return known_.empty() ? 0 : known_.back().first;
    }
    // The longest time per buffer between two sightings, in ms.
    double longestGap() const {
        double longest = 0;
        for (size_t k = 1; k < known_.size(); ++k) {
            long buffers = known_[k].first - known_[k - 1].first;
            if (buffers <= 0) continue;
            double between = ms(known_[k].second - known_[k - 1].second);
            longest = std::max(longest, between / static_cast<double>(buffers));
        }
        return longest;
    }

private:
    std::vector<std::pair<long, Clock::time_point>> known_;
};

// ---- What SDL grants the game's request, and how the disk driver shows it.

struct Granted {
    int frames = 0;        // per buffer
    int bytes = 0;         // per buffer, as the callback is asked
    double periodMs = 0;   // between two buffers
    int lag = 0;           // buffers between handing one over and seeing it in the file
    double mixingCpu = 0;  // % of a core for SDL's sound thread, calling back for silence
    double pausedCpu = 0;  // the same, paused: no callback at all
};

std::vector<Clock::time_point> probeTimes(4096);
std::atomic<size_t> probeCalls{0};
std::atomic<int> probeBytes{0};

// Each buffer carries its call's number in every sample, so that the file
// tells which call wrote it (buffers written while paused hold silence).
void probeCallback(void*, Uint8* stream, int len) {
    size_t call = probeCalls++;
    if (call < probeTimes.size()) probeTimes[call] = Clock::now();
    auto* samples = reinterpret_cast<int16_t*>(stream);
    for (int k = 0; k < len / 2; ++k) samples[k] = static_cast<int16_t>(call + 1);
    probeBytes = len;
}

// Opens audio exactly as the game's mixer does (44.1 kHz, 16-bit stereo, 512
// frames) through the same SDL, on the disk driver: a second calling back,
// then a second paused, as the game's mixer could pause when nothing plays.
Granted probeAudio(const fs::path& dir) {
    fs::path file = dir / kStream;
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    if (SDL_Init(SDL_INIT_AUDIO) < 0) fail(std::string("SDL audio: ") + SDL_GetError());
    const ThreadTimes before = cpuByThread(getpid());
    SDL_AudioSpec wanted{}, got{};
    wanted.freq = kRate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = kBufferFrames;
    wanted.callback = probeCallback;
    if (SDL_OpenAudio(&wanted, &got) < 0) fail(std::string("SDL_OpenAudio: ") + SDL_GetError());
    const ThreadTimes opened = cpuByThread(getpid());  // SDL's sound thread is the new one
    auto soundThreadMs = [&] {
        double used = 0;
        for (const auto& [tid, ns] : cpuByThread(getpid())) {
            if (opened.count(tid) && !before.count(tid)) used += static_cast<double>(ns) / 1e6;
        }
        return used;
    };
    const Ms phase(1000);

    Granted granted;
    std::vector<StreamWatch::Growth> growths;
    {
        StreamWatch watch(file);
        double start = soundThreadMs();
        SDL_PauseAudio(0);
        sleepFor(phase);
        granted.mixingCpu = 100 * (soundThreadMs() - start) / ms(phase);
        growths = watch.stop();
    }
    SDL_PauseAudio(1);
    sleepFor(Ms(50));
    double start = soundThreadMs();
    sleepFor(phase);
    granted.pausedCpu = 100 * (soundThreadMs() - start) / ms(phase);
    SDL_CloseAudio();
    SDL_Quit();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");

    granted.frames = got.samples;
    granted.bytes = probeBytes;
    size_t calls = std::min(probeCalls.load(), probeTimes.size());
    if (calls < 10 || granted.bytes <= 0 || growths.empty())
        fail("the disk sound driver wrote nothing");
    granted.periodMs = ms(probeTimes[calls - 1] - probeTimes[0]) / static_cast<double>(calls - 1);
    // For each growth: the buffer it shows against the last buffer handed
    // over before it was seen.
    const std::string written = readFile(file);
    std::vector<double> lags;
    for (const auto& g : growths) {
        size_t shown = static_cast<size_t>(g.size / granted.bytes);
        if (shown == 0 || shown * static_cast<size_t>(granted.bytes) > written.size()) continue;
        int16_t mark;
        std::memcpy(&mark, written.data() + (shown - 1) * static_cast<size_t>(granted.bytes),
                    sizeof mark);
        if (mark <= 0 || static_cast<size_t>(mark) > calls) continue;
        auto last = std::upper_bound(probeTimes.begin(),
                                     probeTimes.begin() + static_cast<long>(calls), g.at);
        long current = static_cast<long>(last - probeTimes.begin()) - 1;
        lags.push_back(static_cast<double>(current - (mark - 1)));
    }
    if (lags.empty()) fail("the disk sound driver's file never grew");
    // A growth seen late looks later still, never earlier: the least is right.
    granted.lag = static_cast<int>(*std::min_element(lags.begin(), lags.end()));
    fs::remove(file);
    return granted;
}

// ---- Playing.

Game::Env soundToFile(const Folder& folder) {
    return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (folder.path() / kStream).string()}};
}

struct StartUps {
    std::vector<double> toWhite, toObservez;
};

StartUps measureStartUps(const std::string& display, Player& player) {
    StartUps result;
    for (int run = 0; run < startUpRuns; ++run) {
        Folder folder;
        auto exec = Clock::now();
        Game game(folder.path(), display, CAROLIME_GAME, soundToFile(folder));
        if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
        // The white window stands only until the font is loaded, a few ms;
        // on a busy machine a look can miss it. The first message comes
        // after it, so white seen at the latest then is white in time.
        std::optional<Clock::time_point> white, observez;
        auto end = Clock::now() + Ms(5000);
        while (!observez && Clock::now() < end) {
            if (!white && player.regionShows("white", 0, 0, kWidth, kHeight)) {
                white = Clock::now();
            } else if (player.regionShows("observez", 0, 0, kWidth, kHeight)) {
                observez = Clock::now();
                if (!white) white = observez;
            }
        }
        if (!observez) fail("the game did not start as it should: " + game.errors());
        result.toWhite.push_back(ms(*white - exec));
        result.toObservez.push_back(ms(*observez - exec));
    }
    return result;
}

struct Answer {
    Clock::time_point key;
    int note;
};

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
Play playOneGame(const std::string& display, Player& player, const Sound (&sounds)[3]) {
    Play play;
    Folder folder;
    StreamWatch watch(folder.path() / kStream);
    Game game(folder.path(), display, CAROLIME_GAME, soundToFile(folder));
    if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
    const pid_t pid = game.pid();

    ThreadTimes roundStart;
    Clock::time_point roundStartAt;
    Ms lastSound(0);
    for (;;) {
        if (player.waitFor("observez", Ms(10000)) != "observez") fail("no demonstration");
        ThreadTimes now = cpuByThread(pid);
        auto nowAt = Clock::now();
        if (play.rounds > 0) {
            Cpu cpu = cpuBetween(roundStart, now, pid);
            double wall = ms(nowAt - roundStartAt);
            play.roundCpu.push_back(100 * cpu.process / wall);
            play.roundGameCpu.push_back(100 * cpu.gameThread / wall);
        }
        roundStart = now;
        roundStartAt = nowAt;
        ++play.rounds;

        std::vector<std::string> seen;
        if (player.waitFor("avous", Ms(120000), &seen) != "avous")
            fail("the demonstration did not end");
        std::vector<int> sequence;
        for (const std::string& screen : seen) {
            if (noteOf(screen) >= 0) sequence.push_back(noteOf(screen));
        }
        if (player.waitFor("white", Ms(3000)) != "white") fail("the turn did not begin");

        // The player thinks: the game waits for a key.
        ThreadTimes idleStart = cpuByThread(pid);
        ThreadWakeUps wakeUpsBefore = wakeUpsByThread(pid);
        long gameWakeUpsBefore = gameThreadWakeUps(pid);
        auto idleAt = Clock::now();
        sleepFor(kIdle);
        Cpu idle = cpuBetween(idleStart, cpuByThread(pid), pid);
        play.idleThreads = wakeUpRates(wakeUpsBefore, wakeUpsByThread(pid), Clock::now() - idleAt);
        double idleWall = ms(Clock::now() - idleAt);
        play.idleCpu.push_back(100 * idle.process / idleWall);
        play.idleGameCpu.push_back(100 * idle.gameThread / idleWall);
        play.idleWakeUps.push_back(
            1000.0 * static_cast<double>(gameThreadWakeUps(pid) - gameWakeUpsBefore) / idleWall);
        lastSound = Ms(0);

        for (int note : sequence) {
            // The last note's sound has ended, and the game's 500 ms after it.
            sleepFor(std::max(Ms(100), lastSound + Ms(100) - Ms(500)));
            if (play.picture.size() >= answersWanted && play.answers.size() >= answersWanted) {
                player.press(wrongArrowFor(note));
                if (player.waitFor("gameOver", Ms(3000)) != "gameOver") fail("no end screen");
                play.peakRss = peakRssMiB(pid);
                ThreadWakeUps endBefore = wakeUpsByThread(pid);
                auto endAt = Clock::now();
                sleepFor(kIdle);
                play.endThreads = wakeUpRates(endBefore, wakeUpsByThread(pid), Clock::now() - endAt);
                player.press("Escape");
                if (game.exitStatus(Ms(5000)) != 0)
                    fail("the game did not end well: " + game.errors());
                play.growths = watch.stop();
                play.stream = readFile(folder.path() / kStream);
                return play;
            }
            Player::Rect r = player.noteRect(note);
            std::string wanted = "note" + std::to_string(note);
            bool alreadyShown = player.regionShows(wanted, r.x, r.y, r.w, r.h);

            auto key = Clock::now();
            player.keyDown(arrowFor(note));
            while (!player.regionShows(wanted, r.x, r.y, r.w, r.h)) {
                if (Clock::now() - key > Ms(2000)) fail("the answered note never showed");
            }
            auto shown = Clock::now();
            sleepFor(key + Ms(15) - Clock::now());
            player.keyUp(arrowFor(note));

            if (!alreadyShown) play.picture.push_back(ms(shown - key));
            play.answers.push_back({key, note});
            lastSound = sounds[note].length;
            sleepFor(key + Ms(500) - Clock::now());  // the game shows the note that long
        }
        if (player.waitFor("bravo", Ms(3000)) != "bravo") fail("no Bravo");
    }
}

// A game of `rounds` rounds played right while a window manager pings the
// window every 20 ms; the answers' times, ms.
std::vector<double> pingThroughOneGame(const std::string& display, Player& player, int rounds) {
    Folder folder;
    Game game(folder.path(), display, CAROLIME_GAME, soundToFile(folder));
    if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
    Pinger pinger(display, player.window());
    for (int round = 1; round <= rounds; ++round) {
        std::optional<std::vector<int>> sequence = player.watchDemonstration(Ms(10000));
        if (!sequence) fail("the demonstration did not run as it should");
        for (int note : *sequence) {
            player.press(arrowFor(note));
            std::string shown = "note" + std::to_string(note);
            if (player.waitFor(shown, Ms(2000)) != shown) fail("the answer was not shown");
        }
        if (player.waitFor("bravo", Ms(3000)) != "bravo") fail("no Bravo");
    }
    player.press("Escape");
    if (player.waitFor("gameOver", Ms(10000)) != "gameOver") fail("no end screen");
    std::vector<double> answers = pinger.stop();
    player.press("Escape");
    if (game.exitStatus(Ms(5000)) != 0) fail("the game did not end well: " + game.errors());
    return answers;
}

// ---- On a PulseAudio server of the bench's own.

// The benchmark's load: a process on each core the bench may use, busy all
// the time at the game's own priority, as a build or a render running
// beside the game would be. (In a quick run, among the tests, a single one
// at the lowest priority: it must not slow the tests beside it.)
class Load {
public:
    explicit Load(bool light) {
        cpu_set_t cores;
        int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
        if (light) count = 1;
        const pid_t bench = getpid();
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                // Gone with the bench, however it ends.
                prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
                if (getppid() != bench) _exit(0);
                if (light) setpriority(PRIO_PROCESS, 0, 19);
                volatile uint64_t spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid < 0) fail("cannot start the load");
            pids_.push_back(pid);
        }
    }
    ~Load() {
        for (pid_t pid : pids_) kill(pid, SIGKILL);
        for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
    }
    size_t processes() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

// The game as a player's own program, even where the bench runs as root:
// without the right to raise its threads' priority. (Root's SDL would put
// its sound thread at the highest priority, which a player's game does not
// have: rtkit, where a desktop runs it, grants less, and without it none.)
void asAPlayer() {
    prctl(PR_CAPBSET_DROP, CAP_SYS_NICE, 0, 0, 0);
}

// Where a sound is loud (a sample over 1000): from its first sound to its
// last loud sample. Nowhere there do the game's three sounds have more than
// two samples in a row within ±8.
size_t loudLength(const Sound& sound) {
    size_t last = sound.onset;
    for (size_t i = sound.onset; i < sound.samples.size(); ++i) {
        if (std::abs(sound.samples[i]) > 1000) last = i;
    }
    return last - sound.onset;
}

// The dropouts in a note heard at the sink from `at`: each stretch of 16
// samples (0.36 ms) or more of silence where the sound itself is loud.
// (Whatever the server does to the samples, resampling them or mixing them
// in floats, a gap in the stream is silence.)
int dropoutsIn(const std::vector<int16_t>& heard, size_t at, const Sound& sound) {
    const size_t kGap = 16;
    const size_t loudEnd = at + loudLength(sound);
    const size_t end = std::min(heard.size(), loudEnd);
    int dropouts = 0;
    size_t quiet = 0;
    for (size_t i = at; i < end; ++i) {
        quiet = std::abs(heard[i]) <= 8 ? quiet + 1 : 0;
        if (quiet == kGap) ++dropouts;
    }
    // A note cut short: its end missing from the recording.
    if (end < loudEnd) ++dropouts;
    return dropouts;
}

double sum(const std::map<std::string, double>& rates) {
    double total = 0;
    for (const auto& [name, rate] : rates) total += rate;
    return total;
}

// A second of the game's and the server's life: wake-ups of each thread,
// CPU, and the sink's state at its end.
struct Stretch {
    std::map<std::string, double> gameThreads;  // wake-ups a second
    double gameCpu = 0;                         // % of a core, whole process
    double serverWakeUps = 0;                   // all its threads, a second
    double serverCpu = 0;                       // % of a core
    std::string sinkState;
};

Stretch aSecondOf(pid_t game, const PulseServer& server) {
    ThreadWakeUps gameBefore = wakeUpsByThread(game);
    ThreadTimes gameCpu = cpuByThread(game);
    std::vector<ThreadWakeUps> serverBefore;
    std::vector<ThreadTimes> serverCpu;
    for (pid_t pid : server.pids()) {
        serverBefore.push_back(wakeUpsByThread(pid));
        serverCpu.push_back(cpuByThread(pid));
    }
    auto at = Clock::now();
    sleepFor(kIdle);
    auto wall = Clock::now() - at;
    Stretch s;
    s.gameThreads = wakeUpRates(gameBefore, wakeUpsByThread(game), wall);
    s.gameCpu = 100 * cpuBetween(gameCpu, cpuByThread(game), game).process / ms(wall);
    for (size_t i = 0; i < server.pids().size(); ++i) {
        pid_t pid = server.pids()[i];
        s.serverWakeUps += sum(wakeUpRates(serverBefore[i], wakeUpsByThread(pid), wall));
        s.serverCpu += 100 * cpuBetween(serverCpu[i], cpuByThread(pid), pid).process / ms(wall);
    }
    s.sinkState = server.sinkState();
    return s;
}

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
                    int rounds, PulseServer::Kind kind, bool underLoad = false) {
    PulseServer server(kind);
    Recorder recorder(server);
    if (!recorder.settled(Ms(10000))) fail("the sink's monitor records nothing");
    std::unique_ptr<Load> load;
    OnPulse on;
    if (underLoad) {
        load = std::make_unique<Load>(rounds < 6);
        on.loadProcesses = load->processes();
    }
    // On PipeWire the game chooses SDL's own PipeWire driver, as on a
    // desktop session.
    const auto env = kind == PulseServer::pipewire ? server.sessionEnv() : server.env();
    struct Seen {
        Clock::time_point at;
        int note;
    };
    std::vector<Seen> firstSeen;
    for (int g = 0; g < (rounds < 6 ? 1 : 5); ++g) {
        Folder folder;
        Game game(folder.path(), display, CAROLIME_GAME, env, asAPlayer);
        if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
        if (player.waitFor("observez", Ms(10000)) != "observez") fail("no demonstration");
        std::string shown = player.waitFor([](const std::string& s) { return noteOf(s) >= 0; }, Ms(5000));
        if (shown == "timeout") fail("no first note");
        firstSeen.push_back({Clock::now(), noteOf(shown)});
        player.press("Escape");  // judged once the demonstration is over
        if (player.waitFor("gameOver", Ms(10000)) != "gameOver") fail("no end screen");
        player.press("Escape");
        if (game.exitStatus(Ms(5000)) != 0) fail("the game did not end well: " + game.errors());
    }
    Folder folder;
    Game game(folder.path(), display, CAROLIME_GAME, env, asAPlayer);
    if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
    const pid_t pid = game.pid();
    auto resting = [&] { return outputResting(pid, server); };
    auto pinger = std::make_unique<Pinger>(display, player.window());

    struct Key {
        Clock::time_point at;
        int note;
        bool afterRest;
    };
    std::vector<Key> keys;
    for (int round = 1;; ++round) {
        std::optional<std::vector<int>> sequence = player.watchDemonstration(Ms(60000));
        if (!sequence) fail("the demonstration did not run");
        if (round > rounds) break;
        bool rested = eventually(resting, Ms(3000));
        for (size_t i = 0; i < sequence->size(); ++i) {
            int note = (*sequence)[i];
            if (i > 0) sleepFor(keys.back().at + Ms(1000) - Clock::now());
            keys.push_back({Clock::now(), note, i == 0 && rested});
            player.press(arrowFor(note));
            std::string shown = "note" + std::to_string(note);
            if (player.waitFor(shown, Ms(2000)) != shown) fail("the answer was not shown");
        }
        if (player.waitFor("bravo", Ms(3000)) != "bravo") fail("no Bravo");
    }

    // (Pinged no longer: the game's sleep is measured next.)
    on.pings = pinger->stop();
    pinger.reset();
    load.reset();
    std::vector<int16_t> heard = recorder.stop();
    for (const Seen& seen : firstSeen) {
        size_t onset = onsetIn(heard, recorder.frameAfter(seen.at - Ms(30)));
        auto arrived = recorder.arrivalOf(onset);
        if (!arrived) continue;
        on.first.push_back(ms(*arrived - seen.at));
        on.firstDropouts += dropoutsIn(heard, onset, sounds[seen.note]);
    }
    for (const Key& key : keys) {
        size_t onset = onsetIn(heard, recorder.frameAfter(key.at - Ms(30)));
        auto arrived = recorder.arrivalOf(onset);
        ++on.notes;
        if (!arrived) continue;
        (key.afterRest ? on.restDropouts : on.openDropouts) += dropoutsIn(heard, onset, sounds[key.note]);
        (key.afterRest ? on.afterRest : on.quick).push_back(ms(*arrived - key.at));
        // (PipeWire mixes at 48 kHz in floats: what it plays is not the
        // samples themselves.)
        int glitches = 0;
        if (kind == PulseServer::pulseaudio && standsWhole(heard, onset, sounds[key.note], &glitches)) {
            ++(glitches ? on.glitched : on.whole);
        }
    }
    // The game said its sound was off: the server kept it waiting past its
    // bound. A figure would be missing or wrong, so the bench fails; but a
    // quick run among the tests, on a machine that runs many at once, only
    // needs the bench to work, and fails only with no note heard at all.
    auto soundWasOn = [&] {
        if (game.errors().find("sound is off") == std::string::npos) return;
        if (answersWanted >= 25 || on.first.size() + on.afterRest.size() + on.quick.size() == 0) {
            fail("no sound on the server: " + game.errors());
        }
        std::fprintf(stderr, "(on a busy machine the game said: %s)\n", game.errors().c_str());
    };
    if (underLoad) {
        player.press("Escape");
        if (player.waitFor("gameOver", Ms(10000)) != "gameOver") fail("no end screen");
        player.press("Escape");
        if (game.exitStatus(Ms(5000)) != 0) fail("the game did not end well: " + game.errors());
        soundWasOn();
        return on;
    }
    // The player thinks, with nothing recording: the sink may sleep.
    eventually([&] { return resting() && server.sinkState() == "SUSPENDED"; }, Ms(3000));
    sleepFor(Ms(200));  // the server's own news of it to the game are over
    on.thinking = aSecondOf(pid, server);
    player.press("Escape");
    if (player.waitFor("gameOver", Ms(10000)) != "gameOver") fail("no end screen");
    eventually([&] { return resting() && server.sinkState() == "SUSPENDED"; }, Ms(3000));
    sleepFor(Ms(200));
    on.endScreen = aSecondOf(pid, server);
    player.press("Escape");
    if (game.exitStatus(Ms(5000)) != 0) fail("the game did not end well: " + game.errors());
    soundWasOn();
    return on;
}

void printThreads(const char* what, const std::map<std::string, double>& rates) {
    std::printf("%s:", what);
    for (const auto& [name, rate] : rates) std::printf("  %s %.1f", name.c_str(), rate);
    std::printf("  (wake-ups a second)\n");
}

struct SoundTimings {
    std::vector<double> latency;  // key -> the buffer holding its first sound handed over, ms
    int whole = 0;                // sounds found whole, to the last sample
    int silent = 0;               // answers with no sound found
};

// Each answer's sound: its first sound in the stream after the key, and
// whether what follows is the note's own samples, unbroken.
SoundTimings listen(const Play& play, const StreamClock& clock, const Granted& granted,
                    const Sound (&sounds)[3]) {
    SoundTimings heard;
    const auto* stream = reinterpret_cast<const int16_t*>(play.stream.data());
    const size_t frames = play.stream.size() / kFrameBytes;
    const size_t bufferFrames = static_cast<size_t>(granted.bytes) / kFrameBytes;
    for (const Answer& answer : play.answers) {
        // From a little before the key, so that a sound found too early
        // would show.
        size_t onset = static_cast<size_t>(clock.bufferAt(answer.key - Ms(30))) * bufferFrames;
        size_t end = std::min(frames, onset + kRate);
        while (onset < end && std::abs(stream[2 * onset]) <= kSilence &&
               std::abs(stream[2 * onset + 1]) <= kSilence) {
            ++onset;
        }
        auto handed = clock.handedOver(static_cast<long>(onset / bufferFrames));
        if (onset == end || !handed) {
            ++heard.silent;
            continue;
        }
        heard.latency.push_back(ms(*handed - answer.key));

        const Sound& sound = sounds[answer.note];
        bool same = onset + sound.samples.size() - sound.onset <= frames;
        for (size_t k = 0; same && sound.onset + k < sound.samples.size(); ++k) {
            int16_t want = sound.samples[sound.onset + k];
            // SDL's mixing may round a sample by one; a lost buffer is
            // hundreds of samples of silence or of something else.
            same = std::abs(stream[2 * (onset + k)] - want) <= 2 &&
                   std::abs(stream[2 * (onset + k) + 1] - want) <= 2;
        }
        heard.whole += same;
    }
    return heard;
}

// ---- The table.

void printRow(const char* what, const std::vector<double>& values, const char* unit) {
    if (values.empty()) {
        std::printf("%-46s %9s\n", what, "none");
        return;
    }
    std::printf("%-46s %9.2f %9.2f %9.2f  %-5s %4zu\n", what, percentile(values, 50),
                percentile(values, 95), *std::max_element(values.begin(), values.end()), unit,
                values.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--quick") == 0) {
        startUpRuns = 1;
        answersWanted = 3;
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
        return 2;
    }
    try {
        Xvfb server;
        Player player(server.display());
        Folder probeFolder;
        Granted granted = probeAudio(probeFolder.path());
        const Sound sounds[3] = {loadSound("songs/trumpet.wav"), loadSound("songs/guitar.wav"),
                                 loadSound("songs/banjo.wav")};

        std::fprintf(stderr, "starting the game %d times...\n", startUpRuns);
        StartUps startUps = measureStartUps(server.display(), player);
        std::fprintf(stderr, "playing one game to %zu timed answers...\n", answersWanted);
        Play play = playOneGame(server.display(), player, sounds);
        const int pingRounds = answersWanted < 25 ? 1 : 3;
        std::fprintf(stderr, "playing %d rounds while a window manager pings...\n", pingRounds);
        std::vector<double> pings = pingThroughOneGame(server.display(), player, pingRounds);

        const int pulseRounds = answersWanted < 25 ? 2 : 6;
        std::fprintf(stderr, "playing %d rounds with sound through PulseAudio...\n", pulseRounds);
        OnPulse pulse = playOnPulse(server.display(), player, sounds, pulseRounds, PulseServer::pulseaudio);
        std::fprintf(stderr, "playing %d rounds with sound through PipeWire...\n", pulseRounds);
        OnPulse pipewire = playOnPulse(server.display(), player, sounds, pulseRounds, PulseServer::pipewire);
        std::fprintf(stderr, "the same under load...\n");
        OnPulse pulseLoaded =
            playOnPulse(server.display(), player, sounds, pulseRounds, PulseServer::pulseaudio, true);
        OnPulse pipewireLoaded =
            playOnPulse(server.display(), player, sounds, pulseRounds, PulseServer::pipewire, true);

        StreamClock clock(play.growths, granted.bytes, granted.lag);
        if (clock.empty()) fail("the disk sound driver wrote nothing");
        SoundTimings heard = listen(play, clock, granted, sounds);

        double bufferMs = 1000.0 * granted.frames / kRate;
        std::printf("\nCarolime 3, release build, under Xvfb; sound through SDL's disk driver\n");
        std::printf("%d start-ups; one game of %d rounds, %zu answers\n\n", startUpRuns,
                    play.rounds, play.answers.size());
        std::printf("%-46s %9s %9s %9s  %-5s %4s\n", "", "median", "p95", "max", "", "n");
        printRow("start-up: exec -> white window visible", startUps.toWhite, "ms");
        printRow("start-up: exec -> \"Observez attentivement !\"", startUps.toObservez, "ms");
        printRow("key down -> answered note visible", play.picture, "ms");
        printRow("key down -> its sound handed to the device", heard.latency, "ms");
        printRow("CPU over a round, whole process", play.roundCpu, "%");
        printRow("CPU over a round, game thread", play.roundGameCpu, "%");
        printRow("CPU waiting for a key, whole process", play.idleCpu, "%");
        printRow("CPU waiting for a key, game thread", play.idleGameCpu, "%");
        printRow("game thread wake-ups waiting for a key", play.idleWakeUps, "/s");
        printRow("window manager's ping -> answer, whole game", pings, "ms");
        printRow("peak resident set size over the game", {play.peakRss}, "MiB");

        std::vector<double> picture = play.picture;
        std::sort(picture.begin(), picture.end());
        std::printf(
            "\nkey -> picture: fastest %.2f ms, median - fastest = %.2f ms\n",
            picture.front(), percentile(picture, 50) - picture.front());
        std::printf(
            "sound buffer granted: %d frames (%.1f ms), %d bytes a callback, one every "
            "%.2f ms (the disk driver shows it %d buffer(s) late)\n",
            granted.frames, bufferMs, granted.bytes, granted.periodMs, granted.lag);
        std::printf(
            "sound stream: %d of %zu answers' sounds found, %d of them whole to the last "
            "sample; at worst %.2f ms a buffer between two sightings (a buffer lasts %.2f ms)\n",
            static_cast<int>(heard.latency.size()), play.answers.size(), heard.whole,
            clock.longestGap(), bufferMs);
        std::printf(
            "SDL's sound thread: %.2f %% of a core calling back for silence, %.2f %% paused "
            "(no callback at all)\n",
            granted.mixingCpu, granted.pausedCpu);
        printThreads("\nwaiting for a key, last turn", play.idleThreads);
        printThreads("on the end screen", play.endThreads);
        for (const auto& [title, on] :
             {std::pair{"a PulseAudio server of the bench's own (a null sink)", &pulse},
              std::pair{"a PipeWire server of the bench's own (its dummy sink, through SDL's PipeWire driver)",
                        &pipewire},
              std::pair{"the PulseAudio server, under load", &pulseLoaded},
              std::pair{"the PipeWire server, under load", &pipewireLoaded}}) {
            std::printf("\non %s, its monitor recorded:\n", title);
            if (on->loadProcesses) {
                std::printf("(%zu busy process(es) beside the game%s)\n", on->loadProcesses,
                            answersWanted < 25 ? ", at the lowest priority: a quick run" : ", one a core");
            }
            std::printf("%-46s %9s %9s %9s %9s  %-5s %4s\n", "", "min", "median", "p95", "max", "", "n");
            for (const auto& [what, values] :
                 {std::pair{"a game's first note seen -> its sound at the sink", &on->first},
                  std::pair{"key down -> its sound at the sink, after a rest", &on->afterRest},
                  std::pair{"key down -> its sound at the sink, output open", &on->quick}}) {
                if (values->empty()) {
                    std::printf("%-46s %9s\n", what, "none");
                    continue;
                }
                std::printf("%-46s %9.2f %9.2f %9.2f %9.2f  %-5s %4zu\n", what,
                            *std::min_element(values->begin(), values->end()), percentile(*values, 50),
                            percentile(*values, 95), *std::max_element(values->begin(), values->end()),
                            "ms", values->size());
            }
            if (!on->pings.empty()) {
                std::printf("window manager's ping -> answer through the rounds: median %.2f ms, max "
                            "%.2f ms (%zu pings)\n",
                            percentile(on->pings, 50),
                            *std::max_element(on->pings.begin(), on->pings.end()), on->pings.size());
            }
            std::printf("dropouts (0.36 ms or more of silence inside a note, or a note cut): %d in the "
                        "%zu first notes, %d in the %zu after a rest, %d in the %zu with the output "
                        "open\n",
                        on->firstDropouts, on->first.size(), on->restDropouts, on->afterRest.size(),
                        on->openDropouts, on->quick.size());
            if (on == &pulse || on == &pulseLoaded) {
                std::printf("answers' notes at the sink: %d of %d whole, %d more never cut but with a "
                            "glitch (the server or the recorder kept waiting)\n",
                            on->whole, on->notes, on->glitched);
            }
            if (on->loadProcesses) continue;  // (not measured under load)
            for (const auto& [what, stretch] : {std::pair{"waiting for a key", &on->thinking},
                                                std::pair{"on the end screen", &on->endScreen}}) {
                std::printf("%s: the game %.1f wake-ups a second in all, %.2f %% of a core; the "
                            "server %.1f wake-ups a second, %.2f %% of a core; its sink %s\n",
                            what, sum(stretch->gameThreads), stretch->gameCpu, stretch->serverWakeUps,
                            stretch->serverCpu, stretch->sinkState.c_str());
                printThreads("  the game's threads", stretch->gameThreads);
            }
        }
        if (heard.silent) std::printf("%d answers had no sound in the stream\n", heard.silent);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "carolime_game_bench: %s\n", e.what());
        return 1;
    }
}

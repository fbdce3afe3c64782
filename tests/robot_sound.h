// The robot's sound servers: a PulseAudio or PipeWire server of the test's
// own (robot_sound.cpp), its sink's monitor recorded, and the game's sounds
// found in the recording (robot_sink.cpp).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "robot.h"

namespace robot {

// A sound server of the caller's own, reached through its own socket in a
// folder of its own, stopped when this goes: PulseAudio with one null sink,
// "bench", that it suspends a second after the last stream and recorder are
// gone; or PipeWire (with WirePlumber, its PulseAudio interface and a
// session bus of their own: a desktop's default today), whose dummy sink
// sleeps as soon as nothing plays.
class PulseServer {
public:
    enum Kind { pulseaudio, pipewire };
    // PulseAudio may also stand where a desktop session has it, its socket
    // in the session's `runtime` folder (pulse/native, its
    // XDG_RUNTIME_DIR), and take clients over TCP on 127.0.0.1 (tcpPort()),
    // as a network sound server does.
    explicit PulseServer(Kind kind = pulseaudio, const std::filesystem::path& runtime = {},
                         bool tcp = false);
    ~PulseServer();
    int tcpPort() const { return tcpPort_; }
    // The server's processes (PipeWire's are several).
    const std::vector<pid_t>& pids() const { return pids_; }
    pid_t pid() const { return pids_.front(); }
    std::string address() const;
    // The environment that sends the game's sound there (through the
    // server's PulseAudio interface); and, for PipeWire, the one a desktop
    // session gives it, where the game chooses its driver itself.
    std::vector<std::pair<std::string, std::string>> env() const;
    std::vector<std::pair<std::string, std::string>> sessionEnv() const;
    // The default sink's state ("RUNNING", "IDLE", "SUSPENDED"), its
    // monitor, and how many streams play into it, as the server's
    // PulseAudio tool tells them.
    std::string sinkState() const;
    std::string monitor() const;
    int streams() const;
    // One more null sink, `name`, beside the default one; its monitor.
    std::string addSink(const std::string& name);
    // PulseAudio's server killed at once; killed and started again, at the
    // same address (a new server with an empty past); stopped (SIGSTOP) or
    // let go on; or killed and replaced by a listener at its address that
    // takes connections and never answers.
    void kill();
    void restart();
    void stop(bool stopped);
    void replaceByAHungOne();
    // What became of the server's processes (running, or how each ended)
    // and what they wrote: for a test's failure to say.
    std::string fate() const;

private:
    void launch();
    pid_t start(const std::vector<std::string>& command, const std::string& log);
    std::string pactl(const std::string& what) const;
    Kind kind_;
    Folder dir_;
    std::filesystem::path runtime_;
    int tcpPort_ = 0;
    std::vector<pid_t> pids_;
    int hung_ = -1;  // the listening socket that never answers
};

// A PipeWire beside the desktop's PulseAudio that cannot play, in the
// session's `runtime` folder, as desktops have them: PipeWire with
// WirePlumber but no PulseAudio interface, so no sink (Debian starts
// PipeWire's socket on desktops whose sound is PulseAudio); PipeWire with
// no session manager; a socket that takes connections and never answers;
// or PipeWire stopped (SIGSTOP).
class BrokenPipeWire {
public:
    enum Kind { noSink, noSessionManager, neverAnswers, stopped };
    BrokenPipeWire(Kind kind, const std::filesystem::path& runtime);
    ~BrokenPipeWire();

private:
    pid_t start(const std::vector<std::string>& command, const std::string& log);
    std::filesystem::path runtime_;
    std::vector<pid_t> pids_;
    int hung_ = -1;
};

// A link to a server on 127.0.0.1 that holds each of the server's replies
// `delay` before passing it on, as a network or a remote desktop does; what
// the client sends goes at once. Clients connect to port().
class SlowLink {
public:
    SlowLink(int serverPort, Ms delay);
    ~SlowLink();
    int port() const { return port_; }

private:
    void run();
    int listener_ = -1;
    int port_ = 0;
    int serverPort_;
    Ms delay_;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

// Whether the game's sound output rests: SDL's sound thread gone from the
// game's process, and no stream of it on the server.
bool outputResting(pid_t game, const PulseServer& server);

// What reaches the null sink, recorded from its monitor with 2 ms of
// latency (parec), each piece timed as it arrives: 16-bit stereo samples at
// 44.1 kHz. A recorder this quick also keeps the sink's own latency low.
class Recorder {
public:
    // The default sink's monitor, or another source of the server's.
    explicit Recorder(const PulseServer& server, const std::string& source = "");
    ~Recorder();
    // Blocks until the recording has begun to arrive.
    bool settled(Ms timeout);
    // Stops recording; the left channel's samples.
    std::vector<int16_t> stop();
    // When the frame `frame` arrived (at the latest), once stopped; and the
    // first frame that arrived after `moment`.
    std::optional<Clock::time_point> arrivalOf(size_t frame) const;
    size_t frameAfter(Clock::time_point moment) const;

private:
    void run(int fd);
    pid_t pid_ = -1;
    std::thread thread_;
    std::atomic<size_t> bytes_{0};
    std::string data_;
    std::vector<std::pair<Clock::time_point, size_t>> arrivals_;  // time, bytes so far
};

// A sound file's samples as the game plays them (16-bit mono), and the
// first one that is heard.
struct Sound {
    std::vector<int16_t> samples;
    size_t onset = 0;
    Ms length{0};
};
Sound loadSound(const std::string& file);
// The first sample from `from` louder than silence, or the end.
size_t onsetIn(const std::vector<int16_t>& samples, size_t from);
// Whether `sound`, from its onset to its end, stands in `recorded` from
// `at` on (within the rounding of one step of mixing): begun at its
// beginning, never cut short. `glitches` counts the places where the
// recording falls silent for at most 100 ms and then takes the sound up
// again at most 100 ms further on, where a loaded machine kept the sound
// server or the recorder waiting; a note that stands whole has none. When a new stream starts, the sink rewinds to play it at once, but
// what its monitor had recorded of that moment stays silent: the first 2 ms
// of a note may be missing from the recording (never from what is played).
bool standsWhole(const std::vector<int16_t>& recorded, size_t at, const Sound& sound,
                 int* glitches = nullptr);
// Where `sound` begins in `recorded`, searched from `from` up to `to`
// (whatever else sounds before it, the tail of another note say); the end
// of the recording if it does not.
size_t findSound(const std::vector<int16_t>& recorded, size_t from, size_t to, const Sound& sound);

}  // namespace robot

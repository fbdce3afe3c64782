// The game's sound as SDL's disk driver writes it: a file that grows as
// each buffer goes toward the sound device. Its growth, timed against the
// key presses, tells when each note's first sound left; its samples tell
// whether each note went whole.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"

namespace bench {

// Watches a file grow, noting when each new size was first seen.
class StreamWatch {
public:
    struct Growth {
        Clock::time_point at;
        off_t size;
    };
    explicit StreamWatch(std::filesystem::path file) : file_(std::move(file)), thread_([this] { run(); }) {}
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
    std::filesystem::path file_;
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

struct Granted {
    int frames = 0;        // per buffer
    int bytes = 0;         // per buffer, as the callback is asked
    double periodMs = 0;   // between two buffers
    int lag = 0;           // buffers between handing one over and seeing it in the file
    double mixingCpu = 0;  // % of a core for SDL's sound thread, calling back for silence
    double pausedCpu = 0;  // the same, paused: no callback at all
};

// Opens audio exactly as the game's mixer does (44.1 kHz, 16-bit stereo, 512
// frames) through the same SDL, on the disk driver: a second calling back,
// then a second paused, as the game's mixer could pause when nothing plays.
Granted probeAudio(const std::filesystem::path& dir);

// A key pressed to answer a note.
struct Answer {
    Clock::time_point key;
    int note;
};

struct SoundTimings {
    std::vector<double> latency;  // key -> the buffer holding its first sound handed over, ms
    int whole = 0;                // sounds found whole, to the last sample
    int silent = 0;               // answers with no sound found
};

// Each answer's sound: its first sound in the stream after the key, and
// whether what follows is the note's own samples, unbroken.
SoundTimings listen(const std::vector<Answer>& answers, const std::string& written,
                    const StreamClock& clock, const Granted& granted, const Sound (&sounds)[3]);

}  // namespace bench

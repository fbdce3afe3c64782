// What the robot hears at a sound server's sink (robot_sound.h): the
// sink's monitor recorded, each piece timed as it arrives, and the game's
// sounds found in it.
#include "robot_sound.h"

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace robot {

namespace fs = std::filesystem;

Recorder::Recorder(const PulseServer& server, const std::string& source) {
    const std::string device = "--device=" + (source.empty() ? server.monitor() : source);
    const std::string address = server.address();
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = startProgram({"parec", device, "--latency-msec=2", "--format=s16le", "--rate=44100", "--channels=2", "--raw"},
                        environmentWith({{"PULSE_SERVER", address}}), [&] {
                            close(fds[0]);
                            dup2(fds[1], 1);
                            int devnull = open("/dev/null", O_WRONLY);
                            dup2(devnull, 2);
                        });
    close(fds[1]);
    thread_ = std::thread([this, fd = fds[0]] { run(fd); });
}

Recorder::~Recorder() { stop(); }

void Recorder::run(int fd) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        data_.append(buf, static_cast<size_t>(n));
        arrivals_.emplace_back(Clock::now(), data_.size());
        bytes_ = data_.size();
    }
    close(fd);
}

bool Recorder::settled(Ms timeout) {
    auto end = Clock::now() + timeout;
    // A tenth of a second of sound: the stream runs.
    while (bytes_ < 17640 && Clock::now() < end) sleepMs(5);
    return bytes_ >= 17640;
}

std::vector<int16_t> Recorder::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (thread_.joinable()) thread_.join();
    std::vector<int16_t> left(data_.size() / 4);
    for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], data_.data() + 4 * i, 2);
    return left;
}

std::optional<Clock::time_point> Recorder::arrivalOf(size_t frame) const {
    auto it = std::lower_bound(arrivals_.begin(), arrivals_.end(), 4 * (frame + 1),
                               [](const auto& a, size_t bytes) { return a.second < bytes; });
    if (it == arrivals_.end()) return std::nullopt;
    return it->first;
}

size_t Recorder::frameAfter(Clock::time_point moment) const {
    auto it = std::upper_bound(arrivals_.begin(), arrivals_.end(), moment,
                               [](Clock::time_point m, const auto& a) { return m < a.first; });
    size_t bytes = it == arrivals_.begin() ? 0 : std::prev(it)->second;
    return bytes / 4;
}

const int kSilence = 64;  // a sample louder than this is sound

size_t onsetIn(const std::vector<int16_t>& samples, size_t from) {
    while (from < samples.size() && std::abs(samples[from]) <= kSilence) ++from;
    return from;
}

Sound loadSound(const std::string& file) {
    SDL_AudioSpec spec;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    std::string path = (fs::path(CAROLIME_MEDIA_DIR) / file).string();
    if (!SDL_LoadWAV(path.c_str(), &spec, &buffer, &length) || spec.format != AUDIO_S16LSB ||
        spec.channels != 1) {
        throw std::runtime_error("cannot read " + path);
    }
    Sound sound;
    sound.samples.resize(length / 2);
    std::memcpy(sound.samples.data(), buffer, length);
    SDL_FreeWAV(buffer);
    sound.onset = onsetIn(sound.samples, 0);
    sound.length = Ms(static_cast<long>(sound.samples.size() * 1000 / 44100));
    return sound;
}

namespace {

bool near(int16_t a, int16_t b) { return std::abs(a - b) <= 2; }

// Whether 32 samples of the recording from `r` and of the sound from `k`
// agree (fewer at the sound's end).
bool agree(const std::vector<int16_t>& recorded, size_t r, const std::vector<int16_t>& sound,
           size_t k) {
    for (size_t j = 0; j < 32 && k + j < sound.size(); ++j) {
        if (r + j >= recorded.size() || !near(recorded[r + j], sound[k + j])) return false;
    }
    return true;
}

}  // namespace

size_t findSound(const std::vector<int16_t>& recorded, size_t from, size_t to, const Sound& sound) {
    const size_t kMonitorsLoss = 88;  // 2 ms at 44.1 kHz, as below
    for (size_t at = from; at < std::min(to, recorded.size()); ++at) {
        if (std::abs(recorded[at]) <= kSilence) continue;
        for (size_t k = sound.onset; k <= sound.onset + kMonitorsLoss; ++k) {
            if (agree(recorded, at, sound.samples, k)) return at;
        }
    }
    return recorded.size();
}

bool standsWhole(const std::vector<int16_t>& recorded, size_t at, const Sound& sound,
                 int* glitches) {
    const std::vector<int16_t>& s = sound.samples;
    const size_t kMonitorsLoss = 88;  // 2 ms at 44.1 kHz
    const size_t kGlitch = 4410;      // 100 ms
    size_t r = at, k = sound.onset;
    while (k <= sound.onset + kMonitorsLoss && !agree(recorded, r, s, k)) ++k;
    if (k > sound.onset + kMonitorsLoss) return false;
    int parted = 0;
    while (k < s.size()) {
        if (r < recorded.size() && near(recorded[r], s[k])) {
            ++r;
            ++k;
            continue;
        }
        // A glitch: the recording silent a while, then the sound again a
        // little further on (from a few samples back, as a sample or two
        // near silence may have been taken for the sound).
        size_t quiet = r;
        while (quiet < recorded.size() && quiet < r + kGlitch && near(recorded[quiet], 0)) ++quiet;
        bool again = false;
        for (size_t from = k - std::min<size_t>(4, k - sound.onset); from <= k + kGlitch && from < s.size();
             ++from) {
            if (agree(recorded, quiet, s, from)) {
                r = quiet;
                k = from;
                again = true;
                break;
            }
        }
        if (!again) return false;
        ++parted;
    }
    if (glitches) *glitches = parted;
    return true;
}


}  // namespace robot

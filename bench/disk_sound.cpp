// The game's sound as SDL's disk driver writes it (disk_sound.h).
#include "disk_sound.h"

#include <SDL.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace bench {

namespace fs = std::filesystem;
using robot::readFile;

namespace {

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

}  // namespace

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

SoundTimings listen(const std::vector<Answer>& answers, const std::string& written,
                    const StreamClock& clock, const Granted& granted, const Sound (&sounds)[3]) {
    SoundTimings heard;
    const auto* stream = reinterpret_cast<const int16_t*>(written.data());
    const size_t frames = written.size() / kFrameBytes;
    const size_t bufferFrames = static_cast<size_t>(granted.bytes) / kFrameBytes;
    for (const Answer& answer : answers) {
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

}  // namespace bench

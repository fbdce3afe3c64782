// The sound layer, over the real SDL_mixer: SDL's disk driver stands for the
// sound card and its output file is what would reach the speakers.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_mixer.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "seam.h"
#include "sound/fsound.h"

namespace {

namespace fs = std::filesystem;

// Drives the sound layer through its FSOUND calls, in the order open, load, play, free, close, and
// judges it by what SDL_mixer reports, what lands in the output file and what is printed on
// stderr. The driver is chosen through environment variables, which SDL reads when audio is
// opened, so a test that needs another driver sets them before FSOUND_Init. They are shared by the
// whole process, so TearDown puts the dummy driver back after each test.
class SoundLayer : public testing::Test {
protected:
    void TearDown() override {
        // Also runs after tests that have already closed the layer, so a second close has to be
        // harmless.
        FSOUND_Close();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    seam::MediaFolder media;
};

// The loudest sample in a file of 16-bit samples.
int peak(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    int loudest = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Low byte first: the bytes 0x00 0x80 make 0x8000, which the cast to Sint16 turns into
        // -32768. Its absolute value, 32768, still fits the int. An odd last byte is ignored.
        int v = static_cast<Sint16>(static_cast<Uint8>(bytes[i]) | (static_cast<Uint8>(bytes[i + 1]) << 8));
        loudest = std::max(loudest, std::abs(v));
    }
    return loudest;
}

TEST_F(SoundLayer, NotesReachTheOutputAndOverlap) {
    fs::path out = media.path() / "output.raw";
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    ASSERT_TRUE(FSOUND_Init(44100, 32, 0));

    int frequency = 0, channels = 0;
    Uint16 format = 0;
    ASSERT_TRUE(Mix_QuerySpec(&frequency, &format, &channels));
    EXPECT_EQ(frequency, 44100);
    EXPECT_EQ(format, AUDIO_S16SYS);
    EXPECT_EQ(channels, 2);
    // An argument of -1 changes nothing and returns the current number of mixing channels.
    EXPECT_EQ(Mix_AllocateChannels(-1), 32);

    FSOUND_SAMPLE* trumpet = FSOUND_Sample_Load(FSOUND_FREE, "songs/trumpet.wav", 0, 0, 0);
    FSOUND_SAMPLE* guitar = FSOUND_Sample_Load(FSOUND_FREE, "songs/guitar.wav", 0, 0, 0);
    ASSERT_NE(trumpet, nullptr);
    ASSERT_NE(guitar, nullptr);

    auto started = std::chrono::steady_clock::now();
    int first = FSOUND_PlaySound(FSOUND_FREE, guitar);
    int second = FSOUND_PlaySound(FSOUND_FREE, trumpet);
    // Starting a sound does not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50));
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    // The sound layer's own thread starts them, side by side.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The deadline keeps a sound that never starts from hanging the test; the check after the loop
    // then fails instead.
    while (Mix_Playing(-1) < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Mix_Playing(-1), 2);

    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    FSOUND_Sample_Free(trumpet);
    FSOUND_Sample_Free(guitar);
    // Closed before the file is read, so that the disk driver has finished writing it.
    FSOUND_Close();
    EXPECT_GT(peak(out), 3000) << "the notes should be heard in the output";
}

TEST_F(SoundLayer, MissingOrBrokenFilePlaysSilentWithAWarning) {
    ASSERT_TRUE(FSOUND_Init(44100, 32, 0));
    std::ofstream(media.path() / "songs" / "broken.wav") << "RIFF not really a wave";
    for (const char* name : {"songs/none.wav", "songs/broken.wav"}) {
        testing::internal::CaptureStderr();
        FSOUND_SAMPLE* sample = FSOUND_Sample_Load(FSOUND_FREE, name, 0, 0, 0);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(sample, nullptr);
        EXPECT_NE(err.find(name), std::string::npos) << err;
        // The null sample from the failed load is passed on as a game would: playing it gives -1,
        // not a crash.
        EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, sample), -1);
        FSOUND_Sample_Free(sample);
    }
}

TEST_F(SoundLayer, NoDeviceMeansSilenceAndOneLine) {
    setenv("SDL_AUDIODRIVER", "no-such-device", 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(FSOUND_Init(44100, 32, 0));
    FSOUND_SAMPLE* sample = FSOUND_Sample_Load(FSOUND_FREE, "songs/banjo.wav", 0, 0, 0);
    EXPECT_EQ(sample, nullptr);
    EXPECT_EQ(FSOUND_PlaySound(FSOUND_FREE, sample), -1);
    FSOUND_Sample_Free(sample);
    FSOUND_Close();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("carolime3: sound is off", 0), 0u) << err;
    // One line for the whole sequence: the load, play, free and close after the failed opening add
    // nothing to stderr.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

}  // namespace

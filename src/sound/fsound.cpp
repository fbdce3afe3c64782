// The sound operations over SDL_mixer. This is the only file of the game that
// knows SDL_mixer exists.
#include "sound/fsound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>

#include "platform/files.h"
#include "platform/platform.h"

struct FSOUND_SAMPLE {
    Mix_Chunk* chunk;
};

namespace {

// 512 frames at 44.1 kHz is about 12 ms: short enough that a note sounds as
// its picture appears.
const int kBufferFrames = 512;
const int kOutputChannels = 2;  // stereo

bool soundOn = false;

}  // namespace

signed char FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int /*flags*/) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        std::fprintf(stderr, "carolime3: sound is off: %s\n", SDL_GetError());
        return 0;
    }
    if (Mix_OpenAudio(mixrate, AUDIO_S16SYS, kOutputChannels, kBufferFrames) < 0) {
        std::fprintf(stderr, "carolime3: sound is off: %s\n", Mix_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    Mix_AllocateChannels(maxsoftwarechannels);
    soundOn = true;
    return 1;
}

FSOUND_SAMPLE* FSOUND_Sample_Load(int /*index*/, const char* name, unsigned int /*inputmode*/,
                                  int /*offset*/, int /*length*/) {
    if (!soundOn) return nullptr;
    const char* why = platformNotAFile(name);
    Mix_Chunk* chunk = why ? nullptr : Mix_LoadWAV(name);
    if (!chunk) {
        std::fprintf(stderr, "carolime3: cannot load sound %s: %s; that note plays silent\n", name,
                     why ? why : Mix_GetError());
        return nullptr;
    }
    return new FSOUND_SAMPLE{chunk};
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample) {
    // A game that the system is stopping hurries through its last screens
    // in silence.
    if (!soundOn || !sample || platformStopping()) return -1;
    // SDL_mixer's -1 is "the first free channel", as FSOUND_FREE is here.
    return Mix_PlayChannel(channel == FSOUND_FREE ? -1 : channel, sample->chunk, 0);
}

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample) {
    if (!sample) return;
    Mix_FreeChunk(sample->chunk);
    delete sample;
}

void FSOUND_Close() {
    if (!soundOn) return;
    Mix_CloseAudio();
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    soundOn = false;
}

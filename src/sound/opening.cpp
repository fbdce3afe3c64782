// The desktop's output opened and closed, over SDL_mixer: the sound server
// asked first what it is and how fast it answers (once after each
// trouble), SDL's driver chosen for it, as much sound held as its answers
// need, and the output's own clock started (see opening.h). The sound
// thread calls these with its lock let go: each may wait for the server.
#include "sound/opening.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace sound {

bool deviceOpen = false;
char driver[32] = "";
int frames = kBufferFrames;
bool serverAsked = false;
std::atomic<bool> askingServer{false};
bool slowSaid = false;
Uint32 replyMs = 0;
// (The disk driver starts a new file at every opening, the dummy driver
// has nothing to hear; SDL's ALSA driver keeps a thread that looks for new
// devices ten times a second.)
bool mayRest = false;
bool restWholly = false;
Uint32 openedAt = 0;
std::atomic<Uint32> firstMix{0};
std::atomic<Uint32> flowing{0};
std::atomic<Uint32> lastMix{0};

// Said once a game: notes held longer than usual come later.
void heldLonger(const char* because) {
    if (slowSaid) return;
    slowSaid = true;
    std::fprintf(stderr, "carolime3: %s: the notes are held longer to stay whole, and come later\n",
                 because);
}

namespace {


void onMixed(void*, Uint8*, int) {
    const Uint32 now = SDL_GetTicks() | 1;  // never 0
    if (!firstMix.load()) firstMix.store(now);
    if (!flowing.load() && reached(firstMix.load() + kFlowingAfterMs, now)) flowing.store(now);
    lastMix.store(now);
}

// The buffer that holds four of the server's answers, in whole powers of
// two of frames.
int framesFor(unsigned replyMs) {
    int wanted = kBufferFrames;
    const unsigned heldMs = kHeldAnswers * replyMs;
    while (wanted < kMostFrames && 1000u * static_cast<unsigned>(wanted) < heldMs * mixRate) {
        wanted *= 2;
    }
    return wanted;
}

// Where the player named a sound server that cannot be reached, why: what
// keeps the sound off, said in the place of the driver's own words.
const char* namedServerTrouble = nullptr;

void askTheServer() {
    askingServer = true;
    PlatformSoundServer server = platformSoundServer(kAskServerMs);
    askingServer = false;
    namedServerTrouble = server.named;
    frames = std::max(frames, framesFor(server.replyMs));
    if (frames > kBufferFrames) replyMs = std::max(replyMs, server.replyMs);
    platformChooseSoundDriver(server.driver);
    serverAsked = true;
    if (frames > kBufferFrames) {
        char because[64];
        std::snprintf(because, sizeof because, "the sound server answers slowly (%u ms)",
                      server.replyMs);
        heldLonger(because);
    }
}

// SDL's sound started and the output opened as the game asks for it. The
// samples are made for that format: another would play them wrong.
// `sdlStarted`: whether SDL's sound got as far as starting.
bool tryOpening(const char** why, bool* sdlStarted) {
    if (!SDL_WasInit(SDL_INIT_AUDIO) && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        static char words[256];
        std::snprintf(words, sizeof words, "%s", SDL_GetError());
        *why = words;
        platformStopFailedSound();  // tried again next time
        return false;
    }
    *sdlStarted = true;
    if (Mix_OpenAudio(mixRate, AUDIO_S16SYS, kOutputChannels, frames) < 0) {
        // (Copied: SDL writes its next words over them, as it cleans up.)
        static char words[256];
        std::snprintf(words, sizeof words, "%s", Mix_GetError());
        *why = words;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    int rate = 0, channels = 0;
    Uint16 format = 0;
    if (!Mix_QuerySpec(&rate, &format, &channels) || rate != mixRate || format != AUDIO_S16SYS ||
        channels != kOutputChannels) {
        Mix_CloseAudio();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        *why = "the sound device plays another format";
        return false;
    }
    return true;
}

}  // namespace

// (The server asked first where it has not been since the last trouble.)
bool openDevice(const char** why, bool* sdlStarts) {
    // A driver's own complaints (ALSA's, when there is no sound card) would
    // say at length what the game then says in one line.
    platformQuietSoundLibraries();
    if (!serverAsked) askTheServer();
    bool started = false;
    bool opened = tryOpening(why, &started);
    if (!opened) {
        platformChooseSoundDriver(nullptr);  // SDL's own choice, then
        opened = tryOpening(why, &started);
    }
    if (sdlStarts) *sdlStarts = started;
    if (!opened) {
        if (namedServerTrouble) *why = namedServerTrouble;
        serverAsked = false;  // asked again for the next try
        return false;
    }
    SDL_AudioDriverName(driver, sizeof driver);
    mayRest = std::strcmp(driver, "disk") != 0 && std::strcmp(driver, "dummy") != 0;
    restWholly = std::strcmp(driver, "pulseaudio") != 0 && std::strcmp(driver, "pipewire") != 0;
    Mix_AllocateChannels(channelCount);
    firstMix = 0;
    flowing = 0;
    lastMix = 0;
    openedAt = SDL_GetTicks();
    Mix_SetPostMix(onMixed, nullptr);
    deviceOpen = true;
    return true;
}

void closeDevice(bool wholly) {
    Mix_SetPostMix(nullptr, nullptr);
    Mix_CloseAudio();
    if (wholly) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    deviceOpen = false;
}

}  // namespace sound

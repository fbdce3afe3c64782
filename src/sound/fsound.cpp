// The sound operations over SDL_mixer. This is the only file of the game that
// knows SDL_mixer exists.
//
// While nothing sounds, the output rests: a sound device kept open is fed
// silence all the while, which keeps SDL's sound thread, the sound server
// and the sound card busy for nothing. A second after the last note has
// ended the output is closed; the next note opens it again, with the
// samples still loaded, and is heard no later than on a device kept open (a
// fresh stream has no queue of silence in front of it).
#include "sound/fsound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstring>

#include "platform/files.h"
#include "platform/platform.h"

struct FSOUND_SAMPLE {
    Mix_Chunk* chunk;
    Uint32 lengthMs;
};

namespace {

// 512 frames at 44.1 kHz is about 12 ms: short enough that a note sounds as
// its picture appears.
const int kBufferFrames = 512;
const int kOutputChannels = 2;  // stereo
const int kFrameBytes = 2 * kOutputChannels;
// How long the output stays open after the last note has ended. Longer than
// any silence inside a round (150 ms between two notes of a demonstration,
// the player's quick answers), so that a round plays on one stream; short
// enough that the output rests through "C'est à vous !" and while the
// player thinks, and on the end screen.
const Uint32 kRestAfterMs = 1000;
// A note that SDL_mixer still plays past its expected end (the output's own
// delay) is looked at again this much later.
const Uint32 kStillPlayingMs = 100;

enum class Output {
    off,      // never started, failed, or closed: every note is silent
    open,     // playing, or ready to
    resting,  // closed while silent; the next note opens it again
};
Output output = Output::off;
int mixRate = 0;
int channelCount = 0;
// Whether the output of this driver may rest: not where reopening cannot
// be heard or timed (the disk driver starts a new file at every open; the
// dummy driver has nothing to hear), nor in a page, which rests its own.
bool mayRest = false;
// Whether SDL's sound layer itself goes with the output when it rests: its
// ALSA driver keeps a thread that looks for new devices ten times a second.
bool restWholly = false;
Uint32 silentFrom = 0;  // when the last note started so far will have ended

bool reached(Uint32 moment, Uint32 now) { return static_cast<Sint32>(now - moment) >= 0; }

// Closing an output waits for SDL's sound thread to finish, which waits for
// the sound server to ask for more; a server that plays in long blocks (a
// null sink, an idle one) may not ask for most of a second. So the output
// is closed on a thread of its own, and the game goes on; the next opening
// waits for that closing to be over.
SDL_Thread* closing = nullptr;

int closeInTheBackground(void*) {
    Mix_CloseAudio();
    if (restWholly) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return 0;
}

void closeOutput() {
    closing = SDL_CreateThread(closeInTheBackground, nullptr);
    if (!closing) closeInTheBackground(nullptr);
}

void closingOver() {
    if (closing) SDL_WaitThread(closing, nullptr);
    closing = nullptr;
}

// The output opened as the game asks for it, quietly: a driver's own
// complaints (ALSA's, when there is no sound card) would say at length what
// the game then says in one line.
bool openOutput(const char** why, bool again) {
    closingOver();
    platformQuietly(true);
    bool opened = SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!opened) {
        *why = SDL_GetError();
    } else if (Mix_OpenAudio(mixRate, AUDIO_S16SYS, kOutputChannels, kBufferFrames) < 0) {
        *why = Mix_GetError();
        opened = false;
    }
    platformQuietly(false);
    if (!opened) return false;
    int rate = 0, channels = 0;
    Uint16 format = 0;
    // The samples were converted for the first output: another one would
    // play them wrong.
    if (again && (!Mix_QuerySpec(&rate, &format, &channels) || rate != mixRate ||
                  format != AUDIO_S16SYS || channels != kOutputChannels)) {
        Mix_CloseAudio();
        *why = "the sound device changed its format";
        return false;
    }
    Mix_AllocateChannels(channelCount);
    return true;
}

void restWhenSilent();

void restLater(Uint32 now) {
    Uint32 rest = silentFrom + kRestAfterMs;
    platformAfter(reached(rest, now) ? kStillPlayingMs : rest - now, restWhenSilent);
}

void restWhenSilent() {
    if (output != Output::open) return;
    Uint32 now = SDL_GetTicks();
    // A note is never cut: a later note moved the rest, or one still plays.
    if (!reached(silentFrom + kRestAfterMs, now) || Mix_Playing(-1) > 0) {
        restLater(now);
        return;
    }
    output = Output::resting;
    closeOutput();
}

void soundOff(const char* why) {
    std::fprintf(stderr, "carolime3: sound is off: %s\n", why);
}

// The output open again after a rest; false, and silent from now on, said
// once, when the device has gone.
bool awake() {
    if (output == Output::resting) {
        const char* why = nullptr;
        if (!openOutput(&why, true)) {
            output = Output::off;
            soundOff(why);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        output = Output::open;
    }
    return output == Output::open;
}

}  // namespace

signed char FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int /*flags*/) {
    mixRate = mixrate;
    channelCount = maxsoftwarechannels;
    const char* why = nullptr;
    if (!openOutput(&why, false)) {
        soundOff(why);
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    output = Output::open;
    char driver[32] = "";
    SDL_AudioDriverName(driver, sizeof driver);
    mayRest = platformSoundMayRest() && std::strcmp(driver, "disk") != 0 &&
              std::strcmp(driver, "dummy") != 0;
    restWholly = std::strcmp(driver, "pulseaudio") != 0 && std::strcmp(driver, "pipewire") != 0;
    // The output opened at start-up stays open for the first note, which
    // comes a second later: closing a stream that young waits for the sound
    // server (on PulseAudio until the stream is about two seconds old), and
    // the first note would wait for that. It rests a second after the first
    // notes, as after any others.
    silentFrom = SDL_GetTicks();
    return 1;
}

FSOUND_SAMPLE* FSOUND_Sample_Load(int /*index*/, const char* name, unsigned int /*inputmode*/,
                                  int /*offset*/, int /*length*/) {
    if (!awake()) return nullptr;
    const char* why = platformNotAFile(name);
    Mix_Chunk* chunk = why ? nullptr : Mix_LoadWAV(name);
    if (!chunk) {
        std::fprintf(stderr, "carolime3: cannot load sound %s: %s; that note plays silent\n", name,
                     why ? why : Mix_GetError());
        return nullptr;
    }
    Uint32 lengthMs = static_cast<Uint32>(1000ull * chunk->alen / (kFrameBytes * mixRate));
    return new FSOUND_SAMPLE{chunk, lengthMs};
}

int FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample) {
    // A game that the system is stopping hurries through its last screens
    // in silence.
    if (output == Output::off || !sample || platformStopping() || !awake()) return -1;
    // SDL_mixer's -1 is "the first free channel", as FSOUND_FREE is here.
    int played = Mix_PlayChannel(channel == FSOUND_FREE ? -1 : channel, sample->chunk, 0);
    Uint32 now = SDL_GetTicks();
    if (played >= 0 && reached(silentFrom, now + sample->lengthMs)) silentFrom = now + sample->lengthMs;
    if (mayRest) restLater(now);
    return played;
}

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample) {
    if (!sample) return;
    Mix_FreeChunk(sample->chunk);
    delete sample;
}

void FSOUND_Close() {
    closingOver();
    if (output == Output::off) return;
    if (output == Output::open) Mix_CloseAudio();
    output = Output::off;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    platformAfter(0, nullptr);
}

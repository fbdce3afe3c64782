// The output itself, over SDL_mixer: opened as the game asks for it,
// closed when it rests, looked at for trouble, and the notes started in
// it. This runs wherever the requests are carried out (the sound thread on
// the desktop, the game's thread in a page), one request at a time, the
// lock held but let go around every call that may wait for the server.
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "sound/output.h"

namespace sound {

int mixRate = 0;
int channelCount = 0;

bool reached(Uint32 moment, Uint32 now) { return static_cast<Sint32>(now - moment) >= 0; }

Uint32 lengthMsOf(const Mix_Chunk* chunk) {
    return static_cast<Uint32>(1000ull * chunk->alen / (kFrameBytes * mixRate));
}

namespace {

// A note that should have ended this long ago and still plays: the server
// has stopped taking sound. (An idle PulseAudio null sink takes sound in
// blocks of two seconds: a note may play on that long past its end.)
const Uint32 kStuckAfterMs = 3000;

// ---- Shared with the game's thread, under the lock

bool openDone = false;
const char* openFailure = nullptr;  // why the first opening failed
char driver[32] = "";
// The one line for the present trouble has been said: once per trouble,
// until a note plays again.
bool troubleSaid = false;

// ---- Only the one carrying out requests touches these

bool deviceOpen = false;
Uint32 lastEnd = 0;  // when the last note started will have ended
// Whether SDL's sound layer itself goes with the output when it rests: its
// ALSA driver keeps a thread that looks for new devices ten times a second.
bool restWholly = false;

// The output opened as the game asks for it. After the first time, the
// samples were converted for the first output: another format would play
// them wrong.
bool openOutput(const char** why, bool again) {
    bool opened = SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
    if (!opened) {
        *why = SDL_GetError();
    } else if (Mix_OpenAudio(mixRate, AUDIO_S16SYS, kOutputChannels, kBufferFrames) < 0) {
        *why = Mix_GetError();
        opened = false;
    }
    if (!opened) {
        if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    int rate = 0, channels = 0;
    Uint16 format = 0;
    if (again && (!Mix_QuerySpec(&rate, &format, &channels) || rate != mixRate ||
                  format != AUDIO_S16SYS || channels != kOutputChannels)) {
        Mix_CloseAudio();
        *why = "the sound device changed its format";
        return false;
    }
    Mix_AllocateChannels(channelCount);
    return true;
}

void closeOutput(bool wholly) {
    Mix_CloseAudio();
    if (wholly) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    deviceOpen = false;
}

// Whether the output has stopped taking sound: a note long past its end
// still playing (a server that is stopped or hung).
bool outputStuck(Uint32 now) { return Mix_Playing(-1) > 0 && reached(lastEnd + kStuckAfterMs, now); }

// What is wrong with the open output, if anything: lost (its server went
// away, where the platform can tell), or no longer taking sound.
const char* outputTrouble(Uint32 now) {
    if (platformSoundOutputLost()) return "the sound server went away; trying it again";
    if (outputStuck(now)) return "the sound server stopped taking sound; trying it again";
    return nullptr;
}

void soundOff(const char* why) { std::fprintf(stderr, "carolime3: sound is off: %s\n", why); }

void open(const Hold& hold) {
    const char* why = nullptr;
    hold.letGo();
    bool opened = false;
    // The driver the platform prefers, where the player chose none; SDL's
    // own choice if it does not work. (The game's thread waits for this
    // opening: nothing else reads the environment now.)
    if (const char* preferred = platformPreferredSoundDriver()) {
        platformChooseSoundDriver(preferred);
        opened = openOutput(&why, false);
        platformChooseSoundDriver(nullptr);
    }
    if (!opened) opened = openOutput(&why, false);
    if (opened) SDL_AudioDriverName(driver, sizeof driver);
    restWholly = std::strcmp(driver, "pulseaudio") != 0 && std::strcmp(driver, "pipewire") != 0;
    hold.takeBack();
    deviceOpen = opened;
    openFailure = opened ? nullptr : why;
    openDone = true;
}

void play(const Request& request, const Hold& hold, Uint32 now, bool* restPending) {
    if (reached(request.at + kAnswerMs, now)) {
        // Asked for long ago (the server kept the sound thread waiting):
        // too late to be heard with its picture.
        trouble("the sound server did not answer in time");
        return;
    }
    hold.letGo();
    // Notes went into an output that took nothing, or would go into one
    // that is lost: said, even if this one is heard again.
    const char* stuck = deviceOpen ? outputTrouble(now) : nullptr;
    if (stuck) closeOutput(true);
    // A server that was killed and started again needs SDL's sound to
    // start anew too: a failed opening stops it, and one more try starts
    // it again.
    const char* why = "the note could not start";
    bool ready = deviceOpen || openOutput(&why, true) || openOutput(&why, true);
    deviceOpen = ready;
    int played = ready ? Mix_PlayChannel(-1, request.chunk, 0) : -1;
    if (played >= 0) {
        Uint32 end = SDL_GetTicks() + lengthMsOf(request.chunk);
        if (reached(lastEnd, end)) lastEnd = end;
    }
    hold.takeBack();
    if (stuck) {
        trouble(stuck);
    } else if (played < 0) {
        trouble(why);
    } else {
        troubleSaid = false;
    }
    *restPending = false;
}

void rest(const Hold& hold, Uint32 now, bool* restPending) {
    if (!deviceOpen) return;
    const char* stuck = outputTrouble(now);
    // A note is never cut: one still plays a little past its end.
    if (Mix_Playing(-1) > 0 && !stuck) {
        *restPending = true;
        return;
    }
    if (stuck) trouble(stuck);
    *restPending = false;
    hold.letGo();
    // (An output in trouble goes with SDL's sound, which starts anew at the
    // next note, as a server started again needs.)
    closeOutput(restWholly || stuck);
    hold.takeBack();
}

}  // namespace

void resetOutput() {
    troubleSaid = false;
    openDone = false;
    openFailure = nullptr;
    deviceOpen = false;
    lastEnd = 0;
}

void perform(const Request& request, const Hold& hold, bool* restPending) {
    const Uint32 now = SDL_GetTicks();
    switch (request.kind) {
        case Request::open:
            open(hold);
            break;
        case Request::play:
            play(request, hold, now, restPending);
            break;
        case Request::rest:
            rest(hold, now, restPending);
            break;
        case Request::free:
            hold.letGo();
            Mix_FreeChunk(request.chunk);
            hold.takeBack();
            break;
        case Request::quit:
            hold.letGo();
            if (deviceOpen) Mix_CloseAudio();
            deviceOpen = false;
            if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
            hold.takeBack();
            break;
    }
}

bool openingDone() { return openDone; }
const char* openingFailure() { return openFailure; }
const char* driverName() { return driver; }

void trouble(const char* why) {
    if (troubleSaid) return;
    troubleSaid = true;
    soundOff(why);
}

}  // namespace sound

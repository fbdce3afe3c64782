// The game's sound operations, over SDL_mixer. This folder is the only code
// of the game that knows SDL_mixer exists.
//
// The game never waits for the sound: each operation hands what it needs
// to the output (output.h), which does whatever can wait for the sound
// server where the game cannot be held up by it.
//
// While nothing sounds, the output rests: a sound device kept open is fed
// silence all the while, which keeps SDL's sound thread, the sound server
// and the sound card busy for nothing. A while after the last note has
// ended (a second on the desktop, see platformSoundRestAfterMs) the output
// is closed; the next note opens it again, with the
// samples still loaded, and is heard no later than on a device kept open (a
// fresh stream has no queue of silence in front of it).
//
// A server that fails is said once on standard error; the game plays on,
// and the next note tries the server again.
#include "sound/fsound.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdio>

#include "platform/platform.h"
#include "sound/output.h"

struct FSOUND_SAMPLE {
    Mix_Chunk* chunk;
    Uint32 lengthMs;
};

namespace sound {

int mixRate = 0;
int channelCount = 0;

bool reached(Uint32 moment, Uint32 now) { return static_cast<Sint32>(now - moment) >= 0; }

Uint32 lengthMsOf(const Mix_Chunk* chunk) {
    return static_cast<Uint32>(1000ull * chunk->alen / (kFrameBytes * mixRate));
}

}  // namespace sound

using namespace sound;

namespace {

// How long start-up waits to learn how the opening goes: a local server
// opens in a few milliseconds. One that takes longer is not waited for:
// the window opens, and the output goes on opening for the first note.
const Uint32 kStartMs = 100;

bool on = false;  // started: the samples load, and notes are asked for
// Whether the output may rest (not in a page, which rests its own), and
// how long after the last note has ended.
bool mayRest = false;
Uint32 restAfterMs = 0;
Uint32 silentFrom = 0;  // when the last note asked for so far will have ended
// Whether the output was still busy with the server when the game left:
// SDL's shutdown would wait for it, so the system is left to end it.
bool leftBusy = false;

void restWhenSilent();

void restLater(Uint32 now) {
    Uint32 rest = silentFrom + restAfterMs;
    platformAfter(reached(rest, now) ? 0 : rest - now, restWhenSilent);
}

void restWhenSilent() {
    if (!on) return;
    Uint32 now = SDL_GetTicks();
    if (!reached(silentFrom + restAfterMs, now)) {
        restLater(now);  // a later note moved the rest
        return;
    }
    hung();  // said now, if no note comes to say it
    ask(Request::rest);
}

}  // namespace

signed char FSOUND_Init(int mixrate, int maxsoftwarechannels, unsigned int /*flags*/) {
    mixRate = mixrate;
    channelCount = maxsoftwarechannels;
    leftBusy = false;
    begin();
    ask(Request::open);
    const char* why = nullptr;
    const Opening opening = opened(kStartMs, &why);
    if (opening == Opening::unavailable) {
        say(why);
        FSOUND_Close();
        return 0;
    }
    on = true;
    const int restAfter = platformSoundRestAfterMs();
    mayRest = restAfter >= 0;
    restAfterMs = mayRest ? static_cast<Uint32>(restAfter) : 0;
    // The output opened at start-up stays open for the first note, which
    // comes a second later: closing a stream that young waits for the sound
    // server (on PulseAudio until the stream is about two seconds old). It
    // rests after the first notes as after any others.
    silentFrom = SDL_GetTicks();
    if (opening == Opening::failed) {
        say(why);  // once: the notes try the server again
        return 0;
    }
    return 1;
}

// The samples are loaded at start-up, on the game's thread.
FSOUND_SAMPLE* FSOUND_Sample_Load(int /*index*/, const char* name, unsigned int /*inputmode*/,
                                  int /*offset*/, int /*length*/) {
    if (!on) return nullptr;
    const char* why = platformNotAFile(name);
    Mix_Chunk* chunk = why ? nullptr : loadSample(name, &why);
    if (!chunk) {
        std::fprintf(stderr, "carolime3: cannot load sound %s: %s; that note plays silent\n", name,
                     why);
        return nullptr;
    }
    return new FSOUND_SAMPLE{chunk, lengthMsOf(chunk)};
}

int FSOUND_PlaySound(int /*channel*/, FSOUND_SAMPLE* sample) {
    // A game that the system is stopping hurries through its last screens
    // in silence.
    if (!on || !sample || platformStopping() || hung()) return -1;
    ask(Request::play, sample->chunk);
    Uint32 now = SDL_GetTicks();
    if (reached(silentFrom, now + sample->lengthMs)) silentFrom = now + sample->lengthMs;
    if (mayRest) restLater(now);
    return 0;
}

void FSOUND_Sample_Free(FSOUND_SAMPLE* sample) {
    if (!sample) return;
    if (!leftBusy) ask(Request::free, sample->chunk);
    delete sample;
}

void FSOUND_Close() {
    on = false;
    platformAfter(0, nullptr);
    if (!end(kCloseMs)) leftBusy = true;
}

bool soundLeftToTheSystem() { return leftBusy; }

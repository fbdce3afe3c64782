// The sound in a web page: there is no thread to hand requests to, and
// nothing in a page may block, so the game's thread carries each one out at
// once. The browser mixes and never keeps the game waiting; the page lets
// its own output rest, so the output opens once and stays open.
#include <SDL.h>
#include <SDL_mixer.h>

#include "platform/platform.h"
#include "sound/output.h"

namespace sound {

namespace {

bool opening = false;
const char* failure = nullptr;
bool deviceOpen = false;
bool troubleSaid = false;

void open() {
    opening = true;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        failure = SDL_GetError();
    } else if (Mix_OpenAudio(mixRate, AUDIO_S16SYS, kOutputChannels, kBufferFrames) < 0) {
        failure = Mix_GetError();
    } else {
        Mix_AllocateChannels(channelCount);
        deviceOpen = true;
    }
}

}  // namespace

// The page decodes the sound itself, once the output is open.
Mix_Chunk* loadSample(const char* file, const char** why) {
    Mix_Chunk* chunk = Mix_LoadWAV(file);
    if (!chunk) *why = Mix_GetError();
    return chunk;
}

void begin() {
    opening = false;
    failure = nullptr;
    deviceOpen = false;
    troubleSaid = false;
}

void ask(Request::Kind kind, Mix_Chunk* chunk) {
    switch (kind) {
        case Request::open:
            open();
            break;
        case Request::play:
            if (deviceOpen && Mix_PlayChannel(-1, chunk, 0) < 0) say(Mix_GetError());
            break;
        case Request::rest:
            break;
        case Request::free:
            Mix_FreeChunk(chunk);
            break;
        case Request::quit:
            if (deviceOpen) Mix_CloseAudio();
            deviceOpen = false;
            if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
            break;
    }
}

// Without an output in a page the samples cannot even be decoded: there is
// no sound at all.
Opening opened(Uint32, const char** why) {
    *why = failure;
    if (!opening) return Opening::pending;
    return deviceOpen ? Opening::open : Opening::unavailable;
}

bool hung() { return false; }

bool end(Uint32) {
    ask(Request::quit);
    return true;
}

void say(const char* why) {
    if (troubleSaid) return;
    troubleSaid = true;
    platformSoundOff(why);
}

}  // namespace sound

// The desktop's samples, read from their WAV files and converted for the
// output (its rate, 16-bit stereo) by the game itself, as SDL_mixer would:
// so they load whether the output has opened yet or not, and a note can be
// played on the first output that opens, however late the server is.
#include <SDL.h>
#include <SDL_mixer.h>

#include <cstring>

#include "sound/output.h"

namespace sound {

Mix_Chunk* loadSample(const char* file, const char** why) {
    SDL_AudioSpec spec;
    Uint8* data = nullptr;
    Uint32 length = 0;
    if (!SDL_LoadWAV(file, &spec, &data, &length)) {
        *why = SDL_GetError();
        return nullptr;
    }
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq, AUDIO_S16SYS,
                          kOutputChannels, mixRate) < 0) {
        SDL_FreeWAV(data);
        *why = "its sound cannot be played at the output's rate";
        return nullptr;
    }
    // Freed with the chunk by SDL_mixer, which takes both to be SDL's.
    cvt.len = static_cast<int>(length);
    cvt.buf = static_cast<Uint8*>(SDL_malloc(static_cast<size_t>(cvt.len) * cvt.len_mult));
    auto* chunk = static_cast<Mix_Chunk*>(SDL_malloc(sizeof(Mix_Chunk)));
    if (!cvt.buf || !chunk) {
        SDL_free(cvt.buf);
        SDL_free(chunk);
        SDL_FreeWAV(data);
        *why = "out of memory";
        return nullptr;
    }
    std::memcpy(cvt.buf, data, length);
    SDL_FreeWAV(data);
    if (SDL_ConvertAudio(&cvt) < 0) {
        SDL_free(cvt.buf);
        SDL_free(chunk);
        *why = SDL_GetError();
        return nullptr;
    }
    chunk->allocated = 1;
    chunk->abuf = cvt.buf;
    chunk->alen = static_cast<Uint32>(cvt.len_cvt);
    chunk->volume = MIX_MAX_VOLUME;
    return chunk;
}

}  // namespace sound

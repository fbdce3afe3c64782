// The floor of the stack the game stands on: the least a program does with
// SDL 1.2, SDL_image and SDL_mixer to show a window and a note and sound
// it, nothing more (no font, no rounds, no score, no thread of its own, no
// care for the sound server), with the settings the game gives SDL for
// itself (src/platform/desktop/desktop.cpp and x11/display.cpp) and the
// same sound work: the output opened for a note, at the game's own buffer,
// and closed once a second of silence has passed after the last note (ten
// seconds on Windows: as the game's output rests there), or it is no floor.
// The benchmark times it as it times the game, in a folder holding the
// game's media: from its start to its white window, its memory once it has
// shown and sounded each note, and from a key to the key's sound at a
// sink. The Windows build (scripts/windows, the game's own toolchain and
// libraries) is timed so under Wine, in the game's folder.
#include <SDL.h>
#include <SDL_image.h>
#include <SDL_mixer.h>

#ifdef _WIN32
const Uint32 kRestAfterMs = 10000;
#else
const Uint32 kRestAfterMs = 1000;
#endif

// (Both arguments: SDL's main shim on Windows calls this one.)
int main(int, char**) {
    // What the game sets before SDL starts: the 2D window drawn through the
    // plain framebuffer, not through OpenGL (which loads a whole GL stack),
    // and no signal handlers of SDL's (the game answers signals itself).
    static char noGlScaling[] = "SDL12COMPAT_OPENGL_SCALING=0";
    static char softwareRenderer[] = "SDL_RENDER_DRIVER=software";
    static char plainFramebuffer[] = "SDL_FRAMEBUFFER_ACCELERATION=0";
    static char noSdlHandlers[] = "SDL_NO_SIGNAL_HANDLERS=1";
    SDL_putenv(noGlScaling);
    SDL_putenv(softwareRenderer);
    SDL_putenv(plainFramebuffer);
    SDL_putenv(noSdlHandlers);
    const char* const pictures[] = {"images/note_verte.jpg", "images/note_rouge.jpg",
                                    "images/note_bleue.jpg"};
    const char* const sounds[] = {"songs/trumpet.wav", "songs/guitar.wav", "songs/banjo.wav"};
    const SDLKey keys[] = {SDLK_LEFT, SDLK_RIGHT, SDLK_UP};
    SDL_Surface* picture[3];
    Mix_Chunk* sound[3];
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) < 0) return 1;
    bool open = false;
    Uint32 silentSince = 0;
    auto openOutput = [&] {
        if (!open && Mix_OpenAudio(44100, AUDIO_S16SYS, 2, 512) == 0) open = true;
        return open;
    };
    if (!openOutput()) return 1;
    SDL_Surface* screen = SDL_SetVideoMode(800, 600, 32, SDL_HWSURFACE | SDL_DOUBLEBUF);
    if (!screen) return 1;
    SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 255, 255, 255));
    SDL_WM_SetCaption("Carolime 3", nullptr);  // as the robot finds the game
    SDL_Flip(screen);
    for (int i = 0; i < 3; ++i) {
        picture[i] = IMG_Load(pictures[i]);
        sound[i] = Mix_LoadWAV(sounds[i]);
        if (!picture[i] || !sound[i]) return 1;
    }
    silentSince = SDL_GetTicks();
    for (;;) {
        SDL_Event event;
        if (!SDL_PollEvent(&event)) {
            // The output rests after a silence, as the game's does.
            if (open && Mix_Playing(-1) > 0) silentSince = SDL_GetTicks();
            if (open && SDL_GetTicks() - silentSince > kRestAfterMs) {
                Mix_CloseAudio();
                open = false;
            }
            SDL_Delay(5);
            continue;
        }
        if (event.type == SDL_QUIT) break;
        if (event.type != SDL_KEYDOWN) continue;
        if (event.key.keysym.sym == SDLK_ESCAPE) break;
        for (int i = 0; i < 3; ++i) {
            if (event.key.keysym.sym != keys[i]) continue;
            SDL_Rect at = {10, 10, 0, 0};
            SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, 255, 255, 255));
            SDL_BlitSurface(picture[i], nullptr, screen, &at);
            SDL_Flip(screen);
            if (openOutput()) Mix_PlayChannel(-1, sound[i], 0);
            silentSince = SDL_GetTicks();
        }
    }
    if (open) Mix_CloseAudio();
    SDL_Quit();
    return 0;
}

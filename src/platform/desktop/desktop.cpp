// What both desktop variants do with SDL behind the SDL 1.2 interface:
// its settings, its queue, the game's folder and F11, and a failed start
// of its sound stopped.
#include <SDL.h>
#include <sys/stat.h>

#include <initializer_list>

#include "platform/desktop/desktop.h"
#include "platform/variant.h"

namespace platform {

void useDesktopHints() {
    // Behind the SDL 1.2 interface SDL 2 would draw this 2D window through
    // OpenGL, loading a whole GL stack (with software rendering, some 90 MiB
    // and a dozen threads) to copy one picture. The plain framebuffer path
    // shows the same pixels at a fraction of the cost.
    static char noGlScaling[] = "SDL12COMPAT_OPENGL_SCALING=0";
    static char softwareRenderer[] = "SDL_RENDER_DRIVER=software";
    static char plainFramebuffer[] = "SDL_FRAMEBUFFER_ACCELERATION=0";
    SDL_putenv(noGlScaling);
    SDL_putenv(softwareRenderer);
    SDL_putenv(plainFramebuffer);
}

namespace {

// Whether the working directory holds anything of the game's: its font, or
// the folders of its pictures and sounds. Where it holds some but not all,
// it is the game's folder all the same, and what is missing is said.
bool holdsGameFiles() {
    struct stat st;
    for (const char* name : {"police.ttf", "images", "songs"}) {
        if (stat(name, &st) == 0) return true;
    }
    return false;
}

}  // namespace

void findGameFolder() {
    if (!holdsGameFiles()) enterProgramFolder();
}

bool toggleFullScreen() {
    if (toggleFullScreenHere()) return true;
    SDL_Surface* screen = SDL_GetVideoSurface();
    if (screen && SDL_WM_ToggleFullScreen(screen)) redraw();
    return true;
}

void keepNoiseOut(bool exposuresToo) {
    // SDL's own queue holds a hundred-odd events and drops the rest: noise
    // must never crowd out a key press. So nothing but what the game judges,
    // and the window's requests to be drawn where the variant has no other
    // way to hear of them, is let in at all.
    const Uint8 ignored[] = {
        SDL_ACTIVEEVENT,     SDL_KEYUP,         SDL_MOUSEMOTION,   SDL_MOUSEBUTTONDOWN,
        SDL_MOUSEBUTTONUP,   SDL_JOYAXISMOTION, SDL_JOYBALLMOTION, SDL_JOYHATMOTION,
        SDL_JOYBUTTONDOWN,   SDL_JOYBUTTONUP,   SDL_SYSWMEVENT,    SDL_VIDEORESIZE,
    };
    for (Uint8 type : ignored) SDL_EventState(type, SDL_IGNORE);
    if (exposuresToo) SDL_EventState(SDL_VIDEOEXPOSE, SDL_IGNORE);
}

}  // namespace platform

using namespace platform;

void platformStopFailedSound() {
    using InitSubSystem = int(SDLCALL*)(Uint32);
    static const auto sdl2Start = reinterpret_cast<InitSubSystem>(sdl2Function("SDL_InitSubSystem"));
    const Uint32 sdl2Events = 0x00004000u;  // SDL 2's SDL_INIT_EVENTS
    if (sdl2Start) sdl2Start(sdl2Events);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// The window shows it all, and speech says it.
void platformPhase(PlatformPhase, int, int) {}

// A window's game is there to be seen (a player who minimises it in a
// demonstration chose to).
bool platformShownUnseen() { return false; }

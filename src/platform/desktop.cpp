// What every desktop variant does with SDL behind the SDL 1.2 interface.
#include <SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/wait.h"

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

}  // namespace platform

// The window shows it all, and speech says it.
void platformPhase(PlatformPhase, int, int) {}

namespace platform {

namespace {

// The start of a failure's line ("cannot open the font police.ttf: why"),
// and what a player is told of it, in French.
struct Wording {
    const char* starts;
    const char* told;  // %s: the file, where the line names one
};
const Wording kWordings[] = {
    {"cannot open the font ",
     "Carolime 3 ne peut pas lire sa police, %s. D\xC3\xA9" "compressez \xC3\xA0 nouveau tout le dossier "
     "du jeu (ou r\xC3\xA9installez-le), puis relancez-le."},
    {"cannot load picture ",
     "Carolime 3 ne peut pas lire son image %s. D\xC3\xA9" "compressez \xC3\xA0 nouveau tout le dossier "
     "du jeu (ou r\xC3\xA9installez-le), puis relancez-le."},
    {"cannot render ",
     "Carolime 3 ne peut pas \xC3\xA9" "crire ses messages avec sa police. D\xC3\xA9" "compressez "
     "\xC3\xA0 nouveau tout le dossier du jeu (ou r\xC3\xA9installez-le), puis relancez-le."},
    {"cannot save the score in ",
     "Carolime 3 n'a pas pu enregistrer le score dans score.txt ; le record d'avant est gard\xC3\xA9. "
     "Placez le dossier du jeu l\xC3\xA0 o\xC3\xB9 vous pouvez \xC3\xA9" "crire (Documents, par "
     "exemple)."},
    {"cannot open the 800x600 window",
     "Carolime 3 ne peut pas ouvrir sa fen\xC3\xAA" "tre de 800 \xC3\x97 600. V\xC3\xA9rifiez le pilote "
     "de la carte graphique, puis relancez le jeu."},
    {"cannot start",
     "Carolime 3 ne peut pas d\xC3\xA9marrer. D\xC3\xA9" "compressez \xC3\xA0 nouveau tout le dossier "
     "du jeu (ou r\xC3\xA9installez-le), puis relancez-le."},
};

}  // namespace

std::string wordsForPlayers(const char* line) {
    if (std::strncmp(line, "carolime3: ", 11) == 0) line += 11;
    const char* reason = std::strstr(line, ": ");
    for (const Wording& w : kWordings) {
        const size_t length = std::strlen(w.starts);
        if (std::strncmp(line, w.starts, length) != 0) continue;
        // The file the line names: what follows the start, up to its reason.
        std::string file(line + length, reason && reason > line + length ? reason : line + std::strlen(line));
        if (!file.empty() && file.front() == '"') file = "\xC2\xAB " + file.substr(1, file.size() - 2) + " \xC2\xBB";
        char told[1024];
        std::snprintf(told, sizeof told, w.told, file.c_str());
        return std::string(told) + (reason ? "\n\n(" + std::string(reason + 2) + ")" : "");
    }
    return std::string("Carolime 3 s'est arr\xC3\xAAt\xC3\xA9 : ") + line;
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

// A window's game is there to be seen (a player who minimises it in a
// demonstration chose to).
bool shownUnseen() { return false; }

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

// The lifecycle of one game: start everything up in order, play, show the
// end screen, record the score, and release everything in order.
#include "main.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <random>

#include "notes.h"
#include "platform/platform.h"
#include "rounds.h"
#include "score.h"
#include "sound/fsound.h"
#include "tell.h"

namespace carolime {

namespace {

const int kWidth = 800;
const int kHeight = 600;
const int kBitsPerPixel = 32;
const char* const kInvisibleDriver = "offscreen";
const char* const kCaption = "Carolime 3";
const char* const kFontFile = "police.ttf";
const int kFontSize = 50;

const int kMixRate = 44100;
const int kSoundChannels = 32;

// Latin-1: "\xE0" is the "a" with a grave accent.
const char* const kTextObservez = "Observez attentivement !";
const char* const kTextAvous = "C'est \xE0 vous !";
const char* const kTextBravo = "Bravo !";
const char* const kTextGameOver = "Vous avez perdu";

// How far start-up got, so that release undoes exactly that.
bool sdlStarted = false;
bool ttfStarted = false;

// Renders a message, black on an opaque white box, and centres it.
SDL_Surface* renderMessage(const char* latin1, SDL_Rect& pos) {
    SDL_Surface* message = TTF_RenderText_Shaded(police, latin1, noir, blanc);
    if (message) {
        centre(message, pos);
    } else {
        char line[512];
        std::snprintf(line, sizeof line, "carolime3: cannot render \"%s\": %s", latin1, TTF_GetError());
        platformFailure(line);
    }
    return message;
}

// What a lost display still records: the rounds begun so far, which is the
// length of the sequence (during play as on the end screen); nothing before
// the first round, nor once the score is saved.
bool saved = false;

void keepScoreOnLostDisplay() {
    if (!saved && !enchainement.empty()) sauvegarder(static_cast<int>(enchainement.size()));
}

// The process's end with `status`. Where the sound thread was left to the
// system (a sound server kept it past its bound), it may still be running
// inside the sound libraries: the exit handlers, which take those apart,
// must not run under it. What is written is flushed, and the process ends
// as it is.
int finish(int status) {
    if (soundLeftToTheSystem()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

bool fail(const char* what, const char* why) {
    char line[512];
    std::snprintf(line, sizeof line, "carolime3: %s: %s", what, why);
    platformFailure(line);
    release();
    return false;
}

}  // namespace

// The generator's seed: from the system's own source of randomness, so that
// games started within the same second, or the same hour, do not begin
// alike (a C library's generator may change its first value only slowly
// with a seed that only grows: Windows' gives the same first note for most
// of an hour); the clock where that source says nothing.
unsigned seed() {
    try {
        std::random_device source;
        return source() ^ static_cast<unsigned>(std::time(nullptr));
    } catch (const std::exception&) {
        return static_cast<unsigned>(std::time(nullptr));
    }
}

SDL_Surface* ecran = nullptr;
TTF_Font* police = nullptr;
SDL_Color noir = {0, 0, 0, 0};
SDL_Color blanc = {255, 255, 255, 0};

SDL_Surface* observez = nullptr;
SDL_Surface* avous = nullptr;
SDL_Surface* bravo = nullptr;
SDL_Surface* gameOver = nullptr;
SDL_Rect posObservez;
SDL_Rect posAvous;
SDL_Rect posBravo;
SDL_Rect posGameOver;

bool startUp() {
    platformPrepare();
    saved = false;
    if (const char* why = platformCannotStart()) return fail("cannot start", why);
    if (SDL_Init(SDL_INIT_VIDEO) < 0) return fail("cannot start SDL", SDL_GetError());
    sdlStarted = true;
    // With no display SDL falls back on drawing off screen, where the player
    // would see nothing at all.
    char driver[32] = "";
    SDL_VideoDriverName(driver, sizeof driver);
    if (std::strcmp(driver, kInvisibleDriver) == 0) {
        return fail("cannot open the 800x600 window", "no display to show it on");
    }
    if (TTF_Init() < 0) return fail("cannot start SDL_ttf", TTF_GetError());
    ttfStarted = true;
    FSOUND_Init(kMixRate, kSoundChannels, 0);  // without a sound device the game plays silent

    ecran = SDL_SetVideoMode(kWidth, kHeight, kBitsPerPixel, SDL_HWSURFACE | SDL_DOUBLEBUF);
    if (!ecran) return fail("cannot open the 800x600 window", SDL_GetError());
    platformAttach(keepScoreOnLostDisplay);
    clearToWhite();
    SDL_WM_SetCaption(kCaption, nullptr);
    show();

    if (const char* why = platformNotAFile(kFontFile)) {
        return fail("cannot open the font police.ttf", why);
    }
    police = TTF_OpenFont(kFontFile, kFontSize);
    if (!police) return fail("cannot open the font police.ttf", TTF_GetError());

    if (!setupNotes(ecran->w, ecran->h)) {
        release();
        return false;
    }

    avous = renderMessage(kTextAvous, posAvous);
    bravo = renderMessage(kTextBravo, posBravo);
    observez = renderMessage(kTextObservez, posObservez);
    if (!avous || !bravo || !observez) {
        release();
        return false;
    }

    std::srand(seed());
    return true;
}

void release() {
    releaseNotes();
    for (SDL_Surface** message : {&gameOver, &avous, &bravo, &observez}) {
        if (*message) SDL_FreeSurface(*message);
        *message = nullptr;
    }
    if (police) TTF_CloseFont(police);
    police = nullptr;
    if (ttfStarted) TTF_Quit();
    ttfStarted = false;
    FSOUND_Close();  // does nothing if the sound never started
    platformDetach();
    if (sdlStarted && soundLeftToTheSystem()) {
        // SDL's sound would wait for a server that keeps it: the process
        // ends without it, and the system closes what is left.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    } else if (sdlStarted) {
        SDL_Quit();  // the screen goes with it
    }
    sdlStarted = false;
    ecran = nullptr;
}

// Each half is its own truncating division, so a message of odd width stands
// half a pixel left of the true centre, always the same way.
void centre(SDL_Surface* message, SDL_Rect& pos) {
    pos.x = static_cast<Sint16>(ecran->w / 2 - message->w / 2);
    pos.y = static_cast<Sint16>(ecran->h / 2 - message->h / 2);
}

void clearToWhite() {
    SDL_FillRect(ecran, nullptr, SDL_MapRGB(ecran->format, 255, 255, 255));
}

void show() {
    SDL_Flip(ecran);
}

void draw(SDL_Surface* picture, SDL_Rect& pos) {
    SDL_BlitSurface(picture, nullptr, ecran, &pos);
}

void wait(Uint32 ms) {
    platformDelay(ms);
}

void pause() {
    SDL_Event event;
    // A failed wait can never bring the Escape key: it ends the wait too.
    while (platformWaitEvent(&event)) {
        if (event.type == SDL_QUIT) return;
        if (event.type == SDL_KEYDOWN && event.key.keysym.sym == SDLK_ESCAPE) return;
    }
}

}  // namespace carolime

int SDL_main(int argc, char* argv[]) {
    using namespace carolime;
    if (!startUp()) return finish(1);
    // Speech, where the desktop's screen reader asks for it or the player
    // does (--speak): the game's one option. Its thread starts only now,
    // once the game has set its environment up: another thread's reading
    // it while it is changed can crash.
    platformOptions(argc, argv);
    // Asked to stop before the first round began: there is no game to
    // record.
    if (platformStopping()) {
        release();
        return finish(0);
    }

    int score = gameLoop();

    clearToWhite();
    gameOver = renderMessage(kTextGameOver, posGameOver);
    if (gameOver) draw(gameOver, posGameOver);  // without it the end screen stays white
    show();
    tellEnd(score, recordWith(score));

    carolime::pause();
    sauvegarder(score);
    saved = true;
    release();
    return finish(0);
}

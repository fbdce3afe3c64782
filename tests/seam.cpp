/*
 * Stands between the game and the calls it makes to SDL, FSOUND, rand and fsync, through the
 * linker's --wrap option: a wrapped call lands in __wrap_X, and __real_X reaches the genuine
 * function. Flips, sounds and waits append a line to one shared trace, so their relative order can
 * be checked. Waits return without sleeping, and the two callbacks let a test push events into
 * SDL's queue at those moments.
 */
#include "seam.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "main.h"
#include "notes.h"
#include "sound/fsound.h"

extern "C" {
int __real_SDL_Flip(SDL_Surface* screen);
int __real_FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample);
int __real_rand(void);
int __real_fsync(int fd);
}

namespace seam {

std::vector<std::string> trace;
std::function<void()> duringWait;
std::function<void()> whenIdle;
std::vector<int> randValues;
int slowSyncMs = 0;

void reset() {
    trace.clear();
    duringWait = nullptr;
    whenIdle = nullptr;
    randValues.clear();
}

namespace {

// The event is zeroed first because SDL_Event is a union: fields not set here would otherwise hold
// stack garbage.
void pushKey(Uint8 type, SDLKey key) {
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = type;
    event.key.type = type;
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    SDL_PushEvent(&event);
}

// True when the screen holds exactly white with `picture` drawn at `pos`
// (or only white, for a null picture).
bool screenShows(SDL_Surface* picture, SDL_Rect pos) {
    using carolime::ecran;
    // Made with the screen's own depth and masks, so that equal pictures give equal bytes and rows
    // can be compared with memcmp.
    SDL_Surface* expected = SDL_CreateRGBSurface(SDL_SWSURFACE, ecran->w, ecran->h,
                                                 ecran->format->BitsPerPixel, ecran->format->Rmask,
                                                 ecran->format->Gmask, ecran->format->Bmask, 0);
    SDL_FillRect(expected, nullptr, SDL_MapRGB(expected->format, 255, 255, 255));
    // SDL_BlitSurface writes the clipped rectangle back into `pos`; being a by-value copy, the
    // game's own position stays untouched.
    if (picture) SDL_BlitSurface(picture, nullptr, expected, &pos);
    SDL_LockSurface(ecran);
    bool same = true;
    // Only the visible pixels count: a row's pitch may include padding, whose bytes can differ
    // between two identical pictures.
    const int rowBytes = ecran->w * ecran->format->BytesPerPixel;
    for (int y = 0; y < ecran->h && same; ++y) {
        same = std::memcmp(static_cast<Uint8*>(ecran->pixels) + y * ecran->pitch,
                           static_cast<Uint8*>(expected->pixels) + y * expected->pitch,
                           rowBytes) == 0;
    }
    SDL_UnlockSurface(ecran);
    SDL_FreeSurface(expected);
    return same;
}

std::string nameScreen() {
    using namespace carolime;
    if (screenShows(nullptr, SDL_Rect{})) return "white";
    for (int n = 0; n < kNoteCount; ++n) {
        if (notes[n].image && screenShows(notes[n].image, notes[n].pos)) {
            return "note" + std::to_string(n);
        }
    }
    struct Message {
        const char* name;
        SDL_Surface* picture;
        SDL_Rect pos;
    };
    for (const Message& m : {Message{"observez", observez, posObservez},
                             Message{"avous", avous, posAvous}, Message{"bravo", bravo, posBravo},
                             Message{"gameOver", gameOver, posGameOver}}) {
        if (m.picture && screenShows(m.picture, m.pos)) return m.name;
    }
    return "other";
}

}  // namespace

void pressKey(SDLKey key) { pushKey(SDL_KEYDOWN, key); }
void releaseKey(SDLKey key) { pushKey(SDL_KEYUP, key); }

void requestClose() {
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}

void moveMouse() {
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = SDL_MOUSEMOTION;
    event.motion.x = 100;
    event.motion.y = 100;
    SDL_PushEvent(&event);
}

// Passing "wait" drops "wait 500" and keeps "flip white"; a step shorter than the prefix is kept.
std::vector<std::string> without(const std::string& prefix) {
    std::vector<std::string> kept;
    for (const std::string& step : trace) {
        if (step.compare(0, prefix.size(), prefix) != 0) kept.push_back(step);
    }
    return kept;
}

MediaFolder::MediaFolder() {
    namespace fs = std::filesystem;
    previous_ = fs::current_path();
    // mkdtemp replaces the six X's in place, so the pattern must be a writable string.
    std::string pattern = (fs::temp_directory_path() / "carolime-unit-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    fs::copy(CAROLIME_MEDIA_DIR, dir_, fs::copy_options::recursive);
    fs::current_path(dir_);
}

MediaFolder::~MediaFolder() {
    // Leaves the folder before deleting it, so the process never stands in a removed directory.
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
}

}  // namespace seam

extern "C" {

void __wrap_platformDelay(Uint32 ms) {
    // Recorded before the callback runs, so whatever the callback causes comes after this wait in
    // the trace.
    seam::trace.push_back("wait " + std::to_string(ms));
    if (seam::duringWait) seam::duringWait();
}

int __wrap_SDL_Flip(SDL_Surface* screen) {
    // The screen is named before the real flip, from the game's `ecran` rather than from the
    // argument.
    seam::trace.push_back("flip " + seam::nameScreen());
    return __real_SDL_Flip(screen);
}

int __wrap_FSOUND_PlaySound(int channel, FSOUND_SAMPLE* sample) {
    std::string which = "?";
    for (int n = 0; n < carolime::kNoteCount; ++n) {
        if (sample && sample == carolime::notes[n].son) which = std::to_string(n);
    }
    seam::trace.push_back("sound " + which);
    return __real_FSOUND_PlaySound(channel, sample);
}

int __wrap_platformWaitEvent(SDL_Event* event) {
    // Events already queued go first; whenIdle runs only on an empty queue, and one more poll
    // picks up what it pushed.
    if (SDL_PollEvent(event)) return 1;
    if (seam::whenIdle) seam::whenIdle();
    // Nothing will ever come: report the wait as failed rather than hang.
    return SDL_PollEvent(event);
}

int __wrap_fsync(int fd) {
    // usleep counts microseconds: 300 ms becomes 300000.
    if (seam::slowSyncMs > 0) usleep(static_cast<useconds_t>(seam::slowSyncMs) * 1000);
    return __real_fsync(fd);
}

int __wrap_rand(void) {
    // Scripted values are used up in order: with {2, 0}, the calls give 2, then 0, then the real
    // rand().
    if (seam::randValues.empty()) return __real_rand();
    int value = seam::randValues.front();
    seam::randValues.erase(seam::randValues.begin());
    return value;
}

}  // extern "C"

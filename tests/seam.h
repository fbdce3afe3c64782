// What the unit tests put between the game and SDL, at the link: the game's
// waits are recorded instead of slept, its event waits are answered by a
// scripted player, and every flip and sound is written into one trace.
#pragma once

#include <SDL.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace seam {

// In order: "flip <screen>", "sound <note>", "wait <ms>". The screen is named
// by what it shows exactly: "white", "note0".."note2", "observez", "avous",
// "bravo", "gameOver", or "other".
extern std::vector<std::string> trace;

// Called at every wait of the game, as if the player acted while it waits.
extern std::function<void()> duringWait;
// Called when the game waits for an event and none is pending; it may push
// some. If it pushes none, the event wait fails.
extern std::function<void()> whenIdle;
// When set, every fsync of this process first sleeps this long.
extern int slowSyncMs;
// When set, the next rand() gives this value.
extern std::vector<int> randValues;

void reset();

// Puts events into SDL's real queue, as the keyboard or the window would.
void pressKey(SDLKey key);
void releaseKey(SDLKey key);
void requestClose();
void moveMouse();

// The trace without its waits, or only its waits, for shorter assertions.
std::vector<std::string> without(const std::string& prefix);

// A fresh folder holding the game's media, made the working directory for
// the life of the object.
class MediaFolder {
public:
    MediaFolder();
    ~MediaFolder();
    const std::filesystem::path& path() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::filesystem::path previous_;
};

}  // namespace seam

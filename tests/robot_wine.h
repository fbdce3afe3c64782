// The Windows game, as a Windows player has it: its folder (scripts/windows
// makes it) unpacked where the robot likes, carolime3.exe started there
// under Wine, in a Wine prefix made ready beforehand (the test command
// makes one for the run), on the robot's X server.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "robot.h"

namespace robot {

// Waits (30 s at the most) until the prefix's Wine server has ended. It
// outlives its last program by a few seconds, and a program started
// meanwhile joins the desktop of the programs before it: after a helper
// run with no display (`wine reg`, an installer run silently), a game's
// window would have no X server to go to, and after a game, a helper
// would find the game's display gone.
void waitForWineToEnd(const std::filesystem::path& prefix);

class WindowsGame {
public:
    // The folder unpacked afresh; `prepare` may change it before the game
    // starts (take a file away, say); the game started once the prefix's
    // Wine is quiet. `env` as for Game. `fromElsewhere`:
    // started as a shortcut with no "Start in" starts it, from a working
    // directory of its own that holds nothing (elsewhere()). `option`: one
    // given to carolime3.exe (--speak), or none.
    WindowsGame(const std::filesystem::path& built, const std::filesystem::path& prefix,
                const std::string& display, const Game::Env& env = {},
                const std::function<void(const std::filesystem::path&)>& prepare = nullptr,
                bool fromElsewhere = false, const std::string& option = "");
    Game& game() { return *game_; }
    // The unpacked folder, where the game keeps score.txt.
    std::filesystem::path folder() const { return top_.path() / "carolime3"; }
    std::filesystem::path elsewhere() const { return top_.path() / "ailleurs"; }
    // What the game itself wrote on its standard error: on Windows, SDL's
    // start-up puts it in stderr.txt beside the exe.
    std::string said() const { return readFile(folder() / "stderr.txt"); }
    // What Wine wrote on its own (its libraries' complaints), for a report.
    std::string wineSaid() const { return readFile(top_.path() / "stderr.txt"); }

private:
    Folder top_;
    std::unique_ptr<Game> game_;
};

// Whether a message box of the game's ("Carolime 3", and not the game's
// 800 x 600 window) stands on the screen within `timeout`; and that box
// closed as a player closes it (false if there was none).
bool messageBoxShown(const std::string& display, Ms timeout);
bool closeMessageBox(const std::string& display);

// The notification area as Wine shows it on a desktop without one of its
// own (its "Wine System Tray" window, where the game's icon stands) and
// whether a notification stands beside it (the balloon, a window of
// Wine's explorer of its own size): what the screen shows now.
struct NotificationArea {
    bool icons = false;
    bool balloon = false;
};
NotificationArea notificationArea(const std::string& display);

}  // namespace robot

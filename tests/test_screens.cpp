// The game's window on screens of every size, as players have them: a
// small one, a netbook's with a panel, and a 4K one scaled twice by the
// desktop. The game's picture stays 800 x 600 inside; the window fits the
// screen's usable area at 4:3, and the robot plays a round in it by
// reading the screen, then full screen with F11 and back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "robot.h"

using namespace robot;
using std::chrono::seconds;

namespace {

struct Screen {
    const char* name;
    const char* size;     // Xvfb's screen
    int workHeight;       // the usable height, a panel below it (0: none said)
    const char* gdkScale; // the desktop's scale ("": none)
    int windowWidth;      // the window that fits
};

class OnAScreen : public testing::TestWithParam<Screen> {};

// Round `round`, read off the screen and answered.
void playARound(Player& player, size_t round) {
    std::optional<std::vector<int>> shown = player.watchDemonstration(seconds(15));
    ASSERT_TRUE(shown && shown->size() == round) << "the robot could not read the demonstration";
    for (int note : *shown) {
        player.press(arrowFor(note));
        const std::string screen = "note" + std::to_string(note);
        ASSERT_EQ(player.waitFor(screen, seconds(5)), screen);
    }
    ASSERT_EQ(player.waitFor("bravo", seconds(5)), "bravo");
}

TEST_P(OnAScreen, TheWholeStageFitsAtFourToThreeAndARoundPlays) {
    const Screen& screen = GetParam();
    Xvfb display(screen.size);
    Player player(display.display());
    const auto [screenWidth, screenHeight] = player.screenSize();
    WindowManager manager(display.display(), screen.workHeight ? screenHeight - screen.workHeight : 0);
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME,
              {{"SDL_AUDIODRIVER", "dummy"}, {"GDK_SCALE", screen.gdkScale}});
    ASSERT_TRUE(player.findWindow()) << game.errors();
    const int width = player.width(), height = player.height();
    const auto [x, y] = player.position();
    EXPECT_NEAR(width, screen.windowWidth, 1);
    EXPECT_NEAR(width * 3, height * 4, 4) << width << " x " << height;
    // The stage and the window's frame and title above it (Openbox's take
    // 20 pixels).
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 20);
    EXPECT_LE(x + width, screenWidth);
    EXPECT_LE(y + height, screen.workHeight ? screen.workHeight : screenHeight);
    playARound(player, 1);

    // Full screen and back, as desktop programs do: the game plays on in
    // both.
    player.press("F11");
    EXPECT_TRUE(eventually([&] { return player.width() == screenWidth && player.height() == screenHeight; },
                           seconds(5)))
        << player.width() << " x " << player.height();
    playARound(player, 2);
    player.press("F11");
    EXPECT_TRUE(eventually([&] { return player.width() == width && player.height() == height; }, seconds(5)))
        << player.width() << " x " << player.height();
    player.press("Escape");
    ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 3\nDernier Score : 3\n");
}

// With no window manager to make the window full screen, F11 makes the
// game fill the screen itself, and back: the robot plays on in both, the
// whole picture in sight.
TEST(NoWindowManager, F11FillsTheScreenAndTheGamePlaysOn) {
    Xvfb display("1024x768x24");
    Player player(display.display());
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME, {{"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_TRUE(player.findWindow()) << game.errors();
    playARound(player, 1);
    player.press("F11");
    EXPECT_TRUE(eventually([&] { return player.width() == 1024 && player.height() == 768; }, seconds(5)))
        << player.width() << " x " << player.height();
    EXPECT_EQ(player.position(), std::make_pair(0, 0));
    playARound(player, 2);
    player.press("F11");
    EXPECT_TRUE(eventually([&] { return player.width() == 800 && player.height() == 600; }, seconds(5)))
        << player.width() << " x " << player.height();
    playARound(player, 3);
    player.press("Escape");
    ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 4\nDernier Score : 4\n");
}

// The screen made smaller in the middle of round 2's demonstration (a
// resolution changed, a monitor unplugged, a projector), with or without a
// window manager: within a second the window fits the new screen, and the
// robot reads the rest of the round off it and plays on.
class ScreenChange : public testing::TestWithParam<bool> {};

TEST_P(ScreenChange, TheWindowFitsTheSmallerScreenWithinASecond) {
    Xvfb display("1024x768x24");
    Player player(display.display());
    std::optional<WindowManager> manager;
    if (GetParam()) manager.emplace(display.display());
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME, {{"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_TRUE(player.findWindow()) << game.errors();
    EXPECT_EQ(player.width(), 800);
    playARound(player, 1);
    ASSERT_EQ(player.waitFor("observez", seconds(5)), "observez");
    ASSERT_TRUE(resizeScreen(display.display(), 640, 480)) << "xrandr could not make the screen smaller";
    const auto changed = Clock::now();
    auto fits = [&] {
        const auto [x, y] = player.position();
        return player.width() <= 640 && player.height() <= 480 && x >= 0 && y >= 0 &&
               x + player.width() <= 640 && y + player.height() <= 480;
    };
    EXPECT_TRUE(eventually(fits, seconds(5)));
    EXPECT_LE(std::chrono::duration_cast<Ms>(Clock::now() - changed).count(), 1000)
        << "the window fitted the screen late";
    EXPECT_NEAR(player.width() * 3, player.height() * 4, 4) << player.width() << " x " << player.height();
    // The rest of the round, and the next, read off the fitted window.
    std::optional<std::vector<int>> shown = player.watchDemonstration(seconds(15));
    ASSERT_TRUE(shown && !shown->empty()) << "the robot could not read the demonstration";
    for (int note : *shown) player.press(arrowFor(note));
    // (Watched from its middle, the demonstration showed its last notes
    // only: the robot's answers may be wrong from the first it missed.)
    player.press("Escape");
    ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
}

INSTANTIATE_TEST_SUITE_P(Screens, ScreenChange, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "with_a_window_manager" : "without_one");
                         });

INSTANTIATE_TEST_SUITE_P(
    Screens, OnAScreen,
    testing::Values(Screen{"small_640x480", "640x480x24", 0, "", 576},
                    Screen{"netbook_1024x600_with_a_panel", "1024x600x24", 568, "", 693},
                    Screen{"uhd_3840x2160_scaled_twice", "3840x2160x24", 0, "2", 1600}),
    [](const testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

}  // namespace

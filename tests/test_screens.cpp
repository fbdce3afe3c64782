// The game's window on screens of every size, as players have them: a
// small one, a netbook's with a panel, and a 4K one scaled twice by the
// desktop. The game's picture stays 800 x 600 inside; the window fits the
// screen's usable area at 4:3, and the robot plays a round in it by
// reading the screen, then full screen with F11 and back.
#include <gtest/gtest.h>

#include <cstdlib>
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

INSTANTIATE_TEST_SUITE_P(
    Screens, OnAScreen,
    testing::Values(Screen{"small_640x480", "640x480x24", 0, "", 576},
                    Screen{"netbook_1024x600_with_a_panel", "1024x600x24", 568, "", 693},
                    Screen{"uhd_3840x2160_scaled_twice", "3840x2160x24", 0, "2", 1600}),
    [](const testing::TestParamInfo<Screen>& info) { return std::string(info.param.name); });

}  // namespace

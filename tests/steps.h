// Steps that many whole-game tests take, written once.
#pragma once

#include <gtest/gtest.h>

#include "robot.h"

namespace robot {

// The game's window found, its first demonstration watched, Escape in the
// turn and again on the end screen: the game ends well.
inline void leaveAtTheFirstTurn(Player& player, Game& game) {
    using std::chrono::seconds;
    ASSERT_TRUE(player.findWindow()) << game.errors();
    ASSERT_TRUE(player.watchDemonstration(seconds(15)));
    player.press("Escape");
    ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
}

}  // namespace robot

// Steps that many whole-game tests take, written once.
#pragma once

#include <gtest/gtest.h>

#include "robot.h"

namespace robot {

// Escape (judged at the turn, where it comes in a demonstration), the end
// screen, Escape again: the game ends well, within `exitBound`.
inline void leaveWithEscape(Player& player, Game& game, Ms exitBound = std::chrono::seconds(5)) {
    using std::chrono::seconds;
    player.press("Escape");
    ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(exitBound), 0) << game.errors();
}

// The game's window found, its first demonstration watched, then left
// with Escape: the game ends well.
inline void leaveAtTheFirstTurn(Player& player, Game& game) {
    ASSERT_TRUE(player.findWindow()) << game.errors();
    ASSERT_TRUE(player.watchDemonstration(std::chrono::seconds(15)));
    leaveWithEscape(player, game);
}

}  // namespace robot

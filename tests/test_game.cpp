// The built game, played in a real X window as a player plays it: the robot
// reads each demonstration off the window's pixels and answers with real
// key presses.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "robot.h"

using namespace robot;
using std::chrono::seconds;

namespace {

class WholeGame : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<Xvfb>(); }
    static void TearDownTestSuite() { server.reset(); }

    // Starts the game and waits for its window.
    void start() {
        game = std::make_unique<Game>(folder.path(), server->display());
        player = std::make_unique<Player>(server->display());
        ASSERT_TRUE(player->findWindow()) << game->errors();
    }

    // The notes of one demonstration, read off the screen, up to the white
    // screen on which the player's turn begins.
    std::vector<int> watchDemonstration() {
        std::vector<int> shown;
        EXPECT_EQ(player->waitFor("observez", seconds(5)), "observez");
        std::vector<std::string> seen;
        EXPECT_EQ(player->waitFor("avous", seconds(30), &seen), "avous");
        for (const std::string& screen : seen) {
            EXPECT_NE(screen, "other") << "a screen the game should never show";
            if (noteOf(screen) >= 0) shown.push_back(noteOf(screen));
        }
        EXPECT_EQ(player->waitFor("white", seconds(3)), "white");
        return shown;
    }

    // Answers every note right; the round ends with "Bravo !".
    void answer(const std::vector<int>& sequence) {
        for (int note : sequence) {
            player->press(arrowFor(note));
            std::string wanted = "note" + std::to_string(note);
            EXPECT_EQ(player->waitFor(wanted, seconds(2)), wanted);
        }
        EXPECT_EQ(player->waitFor("bravo", seconds(3)), "bravo");
    }

    void expectStillOnEndScreen() {
        std::this_thread::sleep_for(Ms(300));
        EXPECT_TRUE(game->running());
        EXPECT_EQ(player->look(), "gameOver");
    }

    static std::unique_ptr<Xvfb> server;
    Folder folder;
    std::unique_ptr<Game> game;
    std::unique_ptr<Player> player;
};

std::unique_ptr<Xvfb> WholeGame::server;

TEST_F(WholeGame, TwoRoundsThenAWrongArrow) {
    start();
    EXPECT_EQ(player->width(), 800);
    EXPECT_EQ(player->height(), 600);
    EXPECT_EQ(player->caption(), "Carolime 3");

    std::vector<int> sequence;
    for (size_t round = 1; round <= 3; ++round) {
        std::vector<int> shown = watchDemonstration();
        // Each round plays the last round's sequence with one note added.
        ASSERT_EQ(shown.size(), round);
        EXPECT_TRUE(std::equal(sequence.begin(), sequence.end(), shown.begin()));
        sequence = shown;
        if (round < 3) answer(sequence);
    }

    // A wrong arrow ends play at once: its note is never shown.
    // (Had the game taken it for an answer, its note would stand for 500 ms.)
    std::vector<std::string> seen;
    EXPECT_EQ(player->look(), "white");
    player->press(wrongArrowFor(sequence[0]));
    EXPECT_EQ(player->waitFor("gameOver", seconds(3), &seen), "gameOver");
    EXPECT_EQ(seen, std::vector<std::string>{"gameOver"});

    // Only Escape leaves the end screen.
    player->press("Down");
    player->press("a");
    player->press("Return");
    expectStillOnEndScreen();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "score.txt"))
        << "the score is recorded only when the end screen is left";

    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 3\nDernier Score : 3\n");
}

TEST_F(WholeGame, EscapeEndsPlayAndTheEndScreen) {
    start();
    watchDemonstration();
    player->press("Down");  // no answer, no end
    EXPECT_EQ(player->look(), "white");
    player->press("Escape");
    EXPECT_EQ(player->waitFor("gameOver", seconds(3)), "gameOver");
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 1\nDernier Score : 1\n");
}

TEST_F(WholeGame, CloseRequestEndsPlayThenAnotherEndsTheGame) {
    start();
    std::vector<int> sequence = watchDemonstration();
    answer(sequence);
    watchDemonstration();
    player->requestClose();
    EXPECT_EQ(player->waitFor("gameOver", seconds(3)), "gameOver");
    // That request was consumed by play; the end screen waits for another.
    expectStillOnEndScreen();
    player->requestClose();
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 2\nDernier Score : 2\n");
}

struct Broken {
    const char* missing;    // a media file taken away, or null
    bool display;           // whether there is an X display at all
    const char* message;    // what standard error must say
};

std::ostream& operator<<(std::ostream& out, const Broken& b) {
    return out << (b.missing ? b.missing : "no display");
}

class BrokenStart : public WholeGame, public testing::WithParamInterface<Broken> {};

TEST_P(BrokenStart, SaysWhyAndExitsWithOne) {
    const Broken& b = GetParam();
    if (b.missing) std::filesystem::remove(folder.path() / b.missing);
    Game broken(folder.path(), b.display ? server->display() : "");
    EXPECT_EQ(broken.exitStatus(seconds(10)), 1);
    EXPECT_FALSE(broken.signalled()) << "no crash";
    EXPECT_NE(broken.errors().find(b.message), std::string::npos) << broken.errors();
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "score.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenStart,
    testing::Values(Broken{"images/note_rouge.jpg", true, "images/note_rouge.jpg"},
                    Broken{"police.ttf", true, "police.ttf"},
                    Broken{nullptr, false, "carolime3: cannot"}));

}  // namespace

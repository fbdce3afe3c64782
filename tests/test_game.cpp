// The built game, played in a real X window as a player plays it: the robot
// reads each demonstration off the window's pixels and answers with real
// key presses.
#include <gtest/gtest.h>

#include <algorithm>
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
        std::optional<std::vector<int>> shown = player->watchDemonstration(seconds(30));
        EXPECT_TRUE(shown) << "no whole demonstration, or a screen the game should never show";
        return shown.value_or(std::vector<int>{});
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
    // A window manager checks all along that the game is alive.
    Pinger pinger(server->display(), player->window());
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
    std::vector<double> answers = pinger.stop();
    EXPECT_GT(answers.size(), 100u);
    EXPECT_LT(*std::max_element(answers.begin(), answers.end()), kPingAnsweredMs)
        << "a ping went unanswered for that many ms";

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

TEST_F(WholeGame, TypedAheadAnswersOutlastAMouseStorm) {
    start();
    std::vector<int> first = watchDemonstration();
    answer(first);
    // Round two: once its second note shows, the player shakes the mouse,
    // clicks away, and types the whole answer before the demonstration ends.
    ASSERT_EQ(player->waitFor("observez", seconds(5)), "observez");
    std::vector<std::string> seen;
    int second = -1;
    player->waitFor(
        [&](const std::string& screen) {
            if (!seen.empty() && seen.back() == screen) return false;
            seen.push_back(screen);
            // observez, note, white, note: the second note stands
            if (seen.size() == 4 && noteOf(screen) >= 0) second = noteOf(screen);
            return seen.size() >= 4;
        },
        seconds(5));
    ASSERT_GE(second, 0);
    player->fidget(400, 150);
    player->press(arrowFor(first[0]));
    player->press(arrowFor(second));
    player->fidget(200, 0);
    // Answered as soon as the demonstration is over: both notes, then Bravo.
    EXPECT_EQ(player->waitFor("avous", seconds(3)), "avous");
    seen.clear();
    EXPECT_EQ(player->waitFor("bravo", seconds(5), &seen), "bravo");
    // (The white screen of the turn lasts no time at all: the first answer
    // is already waiting.)
    seen.erase(std::remove(seen.begin(), seen.end(), "white"), seen.end());
    std::vector<std::string> expected = {"avous", "note" + std::to_string(first[0])};
    if (second != first[0]) expected.push_back("note" + std::to_string(second));
    expected.push_back("bravo");
    EXPECT_EQ(seen, expected);
    player->press("Escape");  // typed during Bravo: ends round three's turn
    EXPECT_EQ(player->waitFor("gameOver", seconds(10)), "gameOver");
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 3\nDernier Score : 3\n");
}

// A flood of Expose events from another client, then an answer typed
// ahead: the key is not pushed out by the window's requests to be drawn.
TEST_F(WholeGame, AnExposeFloodLosesNoTypedKey) {
    start();
    std::string shown = player->waitFor([](const std::string& s) { return noteOf(s) >= 0; },
                                        seconds(5));
    ASSERT_NE(shown, "timeout");
    player->floodExposures(100000);
    player->press(arrowFor(noteOf(shown)));
    std::vector<std::string> seen;
    EXPECT_EQ(player->waitFor("bravo", seconds(15), &seen), "bravo");
    EXPECT_NE(std::find(seen.begin(), seen.end(), shown), seen.end()) << "the answer's note";
    player->press("Escape");
    EXPECT_EQ(player->waitFor("gameOver", seconds(15)), "gameOver");
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 2\nDernier Score : 2\n");
}

TEST_F(WholeGame, SleepsWhileItWaitsAndRedrawsWhenShownAgain) {
    start();
    watchDemonstration();
    // The player thinks: the game has nothing to do and sleeps.
    long before = gameThreadWakeUps(game->pid());
    std::this_thread::sleep_for(Ms(2000));
    long wakeUps = gameThreadWakeUps(game->pid()) - before;
    EXPECT_LE(wakeUps, 20) << "the game thread woke that often in 2 s of waiting for a key";

    player->press("Escape");
    EXPECT_EQ(player->waitFor("gameOver", seconds(3)), "gameOver");
    before = gameThreadWakeUps(game->pid());
    std::this_thread::sleep_for(Ms(1000));
    EXPECT_LE(gameThreadWakeUps(game->pid()) - before, 10) << "on the end screen";
    // Minimised and restored, the end screen is drawn again.
    player->hideAndShow();
    EXPECT_EQ(player->waitFor("gameOver", seconds(3)), "gameOver");
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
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

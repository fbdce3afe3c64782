// Endings the system forces on the built game: signals, a display that goes
// away, closed descriptors and limits. Whatever happens, the score is kept
// and the game leaves cleanly.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "robot.h"

using namespace robot;
using std::chrono::seconds;

namespace {

namespace fs = std::filesystem;

const char* const kOldScores = "Record : 5\nDernier Score : 5\n";

class ForcedEnding : public testing::Test {
protected:
    // The game, started with a record of 5 already kept, and its window.
    void start(const std::function<void()>& surroundings = nullptr) {
        std::ofstream(folder.path() / "score.txt") << kOldScores;
        game = std::make_unique<Game>(folder.path(), server.display(), CAROLIME_GAME, Game::Env{},
                                      surroundings);
        player = std::make_unique<Player>(server.display());
        ASSERT_TRUE(player->findWindow()) << game->errors();
    }

    // Escape at once: judged when the first demonstration is over, it ends
    // play, and the end screen waits.
    void toTheEndScreen() {
        player->press("Escape");
        ASSERT_EQ(player->waitFor("gameOver", seconds(10)), "gameOver");
    }

    Xvfb server;
    Folder folder;
    std::unique_ptr<Game> game;
    std::unique_ptr<Player> player;
};

// Shutdown, logout, kill, ^C, the terminal closed, ^\: each ends the whole
// game at once, the score of the rounds begun kept, with status 0.
TEST_F(ForcedEnding, EveryTerminationSignalEndsTheGameAndKeepsTheScore) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(sig));
        start();
        // In the middle of the demonstration, its note on the screen.
        std::string shown = player->waitFor([](const std::string& s) { return noteOf(s) >= 0; },
                                            seconds(5));
        ASSERT_NE(shown, "timeout");
        kill(game->pid(), sig);
        kill(game->pid(), sig);  // a second request changes nothing
        EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
        EXPECT_FALSE(game->signalled());
        EXPECT_EQ(folder.read("score.txt"), "Record : 5\nDernier Score : 1\n");
    }
}

TEST_F(ForcedEnding, ATerminationOnTheEndScreenEndsItsWait) {
    start();
    toTheEndScreen();
    kill(game->pid(), SIGTERM);
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 5\nDernier Score : 1\n");
}

// Signals that mean nothing to the game neither end it nor cost its score.
TEST_F(ForcedEnding, SignalsOfNoMeaningAreIgnored) {
    start();
    for (int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO}) {
        kill(game->pid(), sig);
    }
    std::this_thread::sleep_for(Ms(300));
    EXPECT_TRUE(game->running());
    toTheEndScreen();
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 5\nDernier Score : 1\n");
}

// Nothing to write with: standard error closed, as `carolime3 2>&-` leaves
// it (the X connection must not take its place), or a pipe that nobody
// reads any more (a message must never end the game).
TEST_F(ForcedEnding, StandardErrorClosedOrABrokenPipeChangesNothing) {
    const std::function<void()> ways[] = {
        [] { close(2); },
        [] {
            int ends[2];
            if (pipe(ends) != 0) _exit(127);
            close(ends[0]);
            dup2(ends[1], 2);
            close(ends[1]);
        },
    };
    for (const auto& way : ways) {
        start(way);
        toTheEndScreen();
        player->press("Escape");
        EXPECT_EQ(game->exitStatus(seconds(5)), 0);
        EXPECT_FALSE(game->signalled());
        EXPECT_EQ(folder.read("score.txt"), "Record : 5\nDernier Score : 1\n");
    }
}

// No room for any file (`ulimit -f 0`): the save fails as a write, and the
// old score file stays whole.
TEST_F(ForcedEnding, NoRoomForTheScoreKeepsTheOldFile) {
    start([] {
        rlimit none{0, 0};
        setrlimit(RLIMIT_FSIZE, &none);
    });
    toTheEndScreen();
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0);
    EXPECT_FALSE(game->signalled());
    EXPECT_EQ(folder.read("score.txt"), kOldScores);
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.rfind("score.txt.", 0) != 0 || name == "score.txt.lock") << name;
    }
}

struct Loss {
    const char* name;
    bool onTheEndScreen;  // or during the first demonstration
    bool killServer;      // or only the game's connection, from outside
};

std::ostream& operator<<(std::ostream& out, const Loss& l) { return out << l.name; }

class LostDisplay : public testing::TestWithParam<Loss> {};

// The display goes away: the score is kept, one line says why, the status
// is 1, and the game never crashes on its way out. Tried again and again:
// a crash in SDL's shutdown once showed only 1 time in 20.
TEST_P(LostDisplay, KeepsTheScoreAndLeavesWithoutACrash) {
    const Loss& loss = GetParam();
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto server = std::make_unique<Xvfb>();
        Folder folder;
        std::ofstream(folder.path() / "score.txt") << kOldScores;
        Game game(folder.path(), server->display());
        {
            Player player(server->display());
            ASSERT_TRUE(player.findWindow()) << game.errors();
            if (loss.onTheEndScreen) {
                player.press("Escape");
                ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
            } else {
                ASSERT_EQ(player.waitFor("observez", seconds(5)), "observez");
            }
            if (!loss.killServer) player.killClient();
        }
        if (loss.killServer) server->kill();
        EXPECT_EQ(game.exitStatus(seconds(10)), 1) << game.errors();
        EXPECT_FALSE(game.signalled()) << "no crash";
        EXPECT_NE(game.errors().find("carolime3: the connection to the display was lost"),
                  std::string::npos)
            << game.errors();
        EXPECT_EQ(folder.read("score.txt"), "Record : 5\nDernier Score : 1\n");
    }
}

// The end screen's case four times over, so that its twenty runs go side
// by side.
INSTANTIATE_TEST_SUITE_P(
    Ways, LostDisplay,
    testing::Values(Loss{"server_killed_on_the_end_screen_a", true, true},
                    Loss{"server_killed_on_the_end_screen_b", true, true},
                    Loss{"server_killed_on_the_end_screen_c", true, true},
                    Loss{"server_killed_on_the_end_screen_d", true, true},
                    Loss{"window_killed_on_the_end_screen", true, false},
                    Loss{"server_killed_during_play", false, true}),
    [](const testing::TestParamInfo<Loss>& info) { return std::string(info.param.name); });

}  // namespace

// Endings the system forces on the built game: signals, a display that goes
// away, closed descriptors and limits. Whatever happens, the score is kept
// and the game leaves cleanly.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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

// Shutdown, logout, kill, ^C, the terminal closed, ^\, a CPU-time limit
// about to kill it, and signals of no set meaning: each ends the whole game
// at once, the score of the rounds begun kept, with status 0.
class Termination : public ForcedEnding, public testing::WithParamInterface<int> {};

TEST_P(Termination, EndsTheGameAndKeepsTheScore) {
    const int sig = GetParam();
    start();
    // In the middle of the demonstration, its note on the screen.
    std::string shown = player->waitFor([](const std::string& s) { return noteOf(s) >= 0; },
                                        seconds(5));
    ASSERT_NE(shown, "timeout");
    kill(game->pid(), sig);
    kill(game->pid(), sig);  // a second request changes nothing
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(game->signalled(), 0) << "the signal that ended it";
    EXPECT_EQ(folder.read("score.txt"), "Record : 5\nDernier Score : 1\n");
}

INSTANTIATE_TEST_SUITE_P(Signals, Termination,
                         testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU, SIGSTKFLT,
                                         SIGRTMIN, SIGRTMIN + 3, SIGRTMAX),
                         [](const testing::TestParamInfo<int>& info) {
                             if (info.param >= SIGRTMIN) {
                                 return "RTMIN_plus_" + std::to_string(info.param - SIGRTMIN);
                             }
                             std::string name = sigabbrev_np(info.param);
                             return name;
                         });

// A request that is already waiting when the game starts (sent before its
// window existed, held back by a blocked mask): the game leaves at once,
// with status 0, and there is no game to record.
TEST_F(ForcedEnding, ATerminationBeforeTheWindowRecordsNothing) {
    std::ofstream(folder.path() / "score.txt") << kOldScores;
    Game early(folder.path(), server.display(), CAROLIME_GAME, Game::Env{}, [] {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        sigprocmask(SIG_BLOCK, &term, nullptr);
        raise(SIGTERM);
    });
    EXPECT_EQ(early.exitStatus(seconds(10)), 0) << early.errors();
    EXPECT_FALSE(early.signalled());
    EXPECT_EQ(folder.read("score.txt"), kOldScores);
}

// Another program holds the score's lock and never lets it go: the game
// waits a few seconds for it, answering the window manager all the while,
// then saves all the same. Told to stop meanwhile, it waits a second more
// at the most (another game's save would be over by then).
TEST_F(ForcedEnding, AHeldLockDelaysTheSaveAFewSecondsAtMost) {
    for (bool terminated : {false, true}) {
        SCOPED_TRACE(terminated ? "terminated while it waits" : "left to wait");
        start();
        int held = open((folder.path() / "score.txt.lock").c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        toTheEndScreen();
        Pinger pinger(server.display(), player->window());
        auto left = Clock::now();
        player->press("Escape");
        std::vector<double> answers;
        if (terminated) {
            std::this_thread::sleep_for(Ms(300));
            kill(game->pid(), SIGTERM);
        } else {
            // Well inside the wait: every ping so far came while it waited.
            std::this_thread::sleep_for(Ms(2500));
            answers = pinger.stop();
            EXPECT_TRUE(game->running()) << "still waiting for the lock";
        }
        EXPECT_EQ(game->exitStatus(seconds(10)), 0) << game->errors();
        auto took = std::chrono::duration_cast<Ms>(Clock::now() - left).count();
        if (terminated) {
            EXPECT_LT(took, 2300);
        } else {
            EXPECT_GE(took, 2900);
            EXPECT_LT(took, 6000);
            ASSERT_GT(answers.size(), 20u);
            for (double ms : answers) EXPECT_LT(ms, 500) << "the window manager was answered";
        }
        EXPECT_NE(game->errors().find("score.txt.lock: another program holds it; saving without it"),
                  std::string::npos)
            << game->errors();
        EXPECT_EQ(folder.read("score.txt"), "Record : 5\nDernier Score : 1\n");
        close(held);
    }
}

// Too few file descriptors for a whole game: it says so before it starts,
// in those words, instead of failing half-way (no display, or a score that
// cannot be saved after the game was played).
TEST_F(ForcedEnding, TooFewDescriptorsAreSaidAtOnce) {
    for (rlim_t limit : {4, 6, 9, 11, 20}) {
        SCOPED_TRACE("ulimit -n " + std::to_string(limit));
        std::ofstream(folder.path() / "score.txt") << kOldScores;
        Game few(folder.path(), server.display(), CAROLIME_GAME, Game::Env{}, [limit] {
            for (int fd = 3; fd < 1024; ++fd) close(fd);  // as a clean launcher leaves them
            rlimit descriptors{limit, limit};
            setrlimit(RLIMIT_NOFILE, &descriptors);
        });
        EXPECT_EQ(few.exitStatus(seconds(10)), 1);
        EXPECT_NE(few.errors().find("Too many open files"), std::string::npos) << few.errors();
        EXPECT_EQ(few.errors().find("no display"), std::string::npos) << few.errors();
        EXPECT_EQ(folder.read("score.txt"), kOldScores);
    }
}

// Descriptors numbered past the first thousands count as much as the
// first: 4990 inherited under a limit of 5000 leave too few for a game.
TEST_F(ForcedEnding, DescriptorsOfAnyNumberAreCounted) {
    std::ofstream(folder.path() / "score.txt") << kOldScores;
    Game crowded(folder.path(), server.display(), CAROLIME_GAME, Game::Env{}, [] {
        rlimit descriptors{5000, 5000};
        setrlimit(RLIMIT_NOFILE, &descriptors);
        int null = open("/dev/null", O_RDONLY);
        for (int fd = 10; fd < 5000; ++fd) {
            if (fd != null) dup2(null, fd);
        }
    });
    EXPECT_EQ(crowded.exitStatus(seconds(10)), 1);
    const std::string errors = crowded.errors();
    EXPECT_NE(errors.find("carolime3: cannot start: only "), std::string::npos) << errors;
    EXPECT_NE(errors.find(" file descriptors are free and a game needs 32 (ulimit -n): Too many "
                          "open files"),
              std::string::npos)
        << errors;
    EXPECT_EQ(folder.read("score.txt"), kOldScores);
}

// Any client may send the game a DestroyNotify of its own making: only the
// server's word that the window is gone ends the game.
TEST_F(ForcedEnding, AMadeUpDestroyIsNoEnd) {
    start();
    ASSERT_EQ(player->waitFor("observez", seconds(5)), "observez");
    player->sendMadeUpDestroy();
    std::optional<std::vector<int>> shown = player->watchDemonstration(seconds(10));
    ASSERT_TRUE(shown) << game->errors();
    EXPECT_TRUE(game->running()) << game->errors();
    player->press(arrowFor(shown->front()));
    EXPECT_EQ(player->waitFor("bravo", seconds(3)), "bravo") << game->errors();
    player->press("Escape");
    ASSERT_EQ(player->waitFor("gameOver", seconds(10)), "gameOver");
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(game->errors().find("destroyed"), std::string::npos) << game->errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 5\nDernier Score : 2\n");
}

// The display goes away while the game waits for a lock that another
// program holds: the one wait goes on briefly, no second wait begins, and
// the score is kept.
TEST_F(ForcedEnding, ADisplayLostDuringTheLockWaitWaitsOnce) {
    auto lost = std::make_unique<Xvfb>();
    std::ofstream(folder.path() / "score.txt") << kOldScores;
    Game game(folder.path(), lost->display());
    int held = open((folder.path() / "score.txt.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    {
        Player player(lost->display());
        ASSERT_TRUE(player.findWindow()) << game.errors();
        player.press("Escape");
        ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
        player.press("Escape");
        std::this_thread::sleep_for(Ms(300));  // well into the wait
        ASSERT_TRUE(game.running()) << game.errors();
    }
    auto killed = Clock::now();
    lost->kill();
    EXPECT_EQ(game.exitStatus(seconds(10)), 1) << game.errors();
    auto took = std::chrono::duration_cast<Ms>(Clock::now() - killed).count();
    EXPECT_LT(took, 2000) << "a second wait for the lock began";
    EXPECT_EQ(folder.read("score.txt"), "Record : 5\nDernier Score : 1\n");
    close(held);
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
            // What is lost is a game that is still there to lose it.
            ASSERT_TRUE(game.running()) << game.errors();
            if (!loss.killServer) player.killClient();
        }
        if (loss.killServer) server->kill();
        EXPECT_EQ(game.exitStatus(seconds(10)), 1) << game.errors();
        EXPECT_FALSE(game.signalled()) << "no crash";
        // A killed client loses its window and its connection at once: the
        // game may hear of either first.
        std::string errors = game.errors();
        EXPECT_TRUE(errors.find("carolime3: the connection to the display was lost") !=
                        std::string::npos ||
                    (!loss.killServer &&
                     errors.find("carolime3: the game's window was destroyed") != std::string::npos))
            << errors;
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

namespace {

enum class Phase { demonstration, turn, endScreen };

struct Destruction {
    const char* name;
    Phase phase;
};

std::ostream& operator<<(std::ostream& out, const Destruction& d) { return out << d.name; }

class DestroyedWindow : public testing::TestWithParam<Destruction> {};

// Another client destroys the game's window, its connection left open: the
// game records the score as a lost display does, says so, and leaves with
// status 1, never with a crash. Three games at once, so that the machine is
// loaded as they go.
TEST_P(DestroyedWindow, KeepsTheScoreAndLeavesWithStatusOne) {
    const Destruction& d = GetParam();
    const int kGames = 3;
    struct One {
        Xvfb server;
        Folder folder;
        std::unique_ptr<Game> game;
        std::unique_ptr<Player> player;
        std::string failure;
    };
    std::vector<std::unique_ptr<One>> ones;
    for (int g = 0; g < kGames; ++g) {
        auto one = std::make_unique<One>();
        std::ofstream(one->folder.path() / "score.txt") << kOldScores;
        one->game = std::make_unique<Game>(one->folder.path(), one->server.display());
        one->player = std::make_unique<Player>(one->server.display());
        ones.push_back(std::move(one));
    }
    std::vector<std::thread> threads;
    for (auto& one : ones) {
        threads.emplace_back([&d, one = one.get()] {
            Player& player = *one->player;
            if (!player.findWindow()) {
                one->failure = "no window";
                return;
            }
            if (d.phase == Phase::endScreen) {
                player.press("Escape");
                if (player.waitFor("gameOver", seconds(15)) != "gameOver") one->failure = "no end screen";
            } else if (d.phase == Phase::turn) {
                if (!player.watchDemonstration(seconds(15))) one->failure = "no demonstration";
            } else if (player.waitFor([](const std::string& s) { return noteOf(s) >= 0; },
                                      seconds(15)) == "timeout") {
                one->failure = "no note";
            }
            if (!one->game->running()) one->failure = "the game had left already";
            player.destroyWindow();
        });
    }
    for (std::thread& t : threads) t.join();
    for (auto& one : ones) {
        EXPECT_EQ(one->failure, "");
        EXPECT_EQ(one->game->exitStatus(seconds(10)), 1) << one->game->errors();
        EXPECT_FALSE(one->game->signalled()) << "no crash";
        EXPECT_NE(one->game->errors().find("carolime3: the game's window was destroyed"),
                  std::string::npos)
            << one->game->errors();
        EXPECT_EQ(one->folder.read("score.txt"), "Record : 5\nDernier Score : 1\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, DestroyedWindow,
    testing::Values(Destruction{"in_the_demonstration", Phase::demonstration},
                    Destruction{"in_the_turn", Phase::turn},
                    Destruction{"on_the_end_screen", Phase::endScreen},
                    Destruction{"on_the_end_screen_again", Phase::endScreen}),
    [](const testing::TestParamInfo<Destruction>& info) { return std::string(info.param.name); });

}  // namespace

// Games that end at the same moment in one folder, as a logout ends them:
// each save takes its turn, and the best record is kept, also while
// another program holds the score file's lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "robot.h"

using namespace robot;
using std::chrono::seconds;

namespace {

// Two games in one folder ended by one termination (a logout): the better
// one waits in its second round, the other is still in its first
// demonstration, where it takes a little longer to leave, so that it saves
// last. Both count, the record is the better score, every time. Their disk
// is slow, so that the two saves meet. Five such pairs side by side, twice.
TEST(TogetherEnded, TwoGamesStoppedAtOnceBothCount) {
    const int kPairs = 5;
    const std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    const Game::Env slowDisk{{"LD_PRELOAD", CAROLIME_SLOW_SYNC},
                             {"CAROLIME_SLOW_SYNC_MS", "50"},
                             {"ASAN_OPTIONS", asan + ":detect_leaks=0:verify_asan_link_order=0"}};
    for (int batch = 0; batch < 2; ++batch) {
        SCOPED_TRACE("batch " + std::to_string(batch));
        struct Pair {
            Xvfb serverA, serverB;
            Folder folder;
            std::unique_ptr<Game> a, b;
            std::string failure;
        };
        std::vector<std::unique_ptr<Pair>> pairs;
        std::vector<std::thread> threads;
        for (int p = 0; p < kPairs; ++p) {
            pairs.push_back(std::make_unique<Pair>());
            threads.emplace_back([&slowDisk, pair = pairs.back().get()] {
                // What a game that let the pair down was doing, with the words.
                auto said = [](const std::string& what, Game& game) {
                    return what + " (the game " + (game.running() ? "running" : "gone") + "):\n" +
                           game.errors() + threadsOf(game.pid());
                };
                pair->a = std::make_unique<Game>(pair->folder.path(), pair->serverA.display(),
                                                 CAROLIME_GAME, slowDisk);
                Player a(pair->serverA.display());
                // (Ten games and ten X servers start at once here, under the
                // sanitizers too: a window may take a while.)
                if (!a.findWindow(seconds(30))) {
                    pair->failure = said("no window", *pair->a);
                    return;
                }
                std::optional<std::vector<int>> shown = a.watchDemonstration(seconds(15));
                if (!shown) {
                    pair->failure = said("no demonstration", *pair->a);
                    return;
                }
                a.press(arrowFor(shown->front()));
                if (!a.watchDemonstration(seconds(15))) {
                    pair->failure = said("no second round", *pair->a);
                    return;
                }
                pair->b = std::make_unique<Game>(pair->folder.path(), pair->serverB.display(),
                                                 CAROLIME_GAME, slowDisk);
                Player b(pair->serverB.display());
                if (!b.findWindow(seconds(30))) {
                    pair->failure = said("the second game's window never came", *pair->b);
                    return;
                }
                if (b.waitFor("observez", seconds(20)) != "observez") {
                    pair->failure = said("the second game never began", *pair->b);
                    return;
                }
                if (!pair->a->running() || !pair->b->running()) {
                    pair->failure = "a game had left already";
                    return;
                }
                kill(pair->a->pid(), SIGTERM);
                kill(pair->b->pid(), SIGTERM);
            });
        }
        for (std::thread& t : threads) t.join();
        for (auto& pair : pairs) {
            ASSERT_EQ(pair->failure, "");
            EXPECT_EQ(pair->a->exitStatus(seconds(10)), 0);
            EXPECT_EQ(pair->b->exitStatus(seconds(10)), 0);
            std::string scores = pair->folder.read("score.txt");
            EXPECT_TRUE(scores == "Record : 2\nDernier Score : 1\n" ||
                        scores == "Record : 2\nDernier Score : 2\n")
                << scores;
        }
    }
}

// Five games in one folder ended by one termination while a third program
// holds the score file's lock: the one that waits in its second round has
// the best score, and its record is kept whoever saves last, every time.
// Their disk is slow, so that the saves meet. Three times.
TEST(TogetherEnded, FiveGamesStoppedAtOnceWhileTheLockIsHeldKeepTheBest) {
    const int kGames = 5;
    const std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    const Game::Env slowDisk{{"LD_PRELOAD", CAROLIME_SLOW_SYNC},
                             {"CAROLIME_SLOW_SYNC_MS", "50"},
                             {"ASAN_OPTIONS", asan + ":detect_leaks=0:verify_asan_link_order=0"}};
    for (int time = 0; time < 3; ++time) {
        SCOPED_TRACE("time " + std::to_string(time));
        Folder folder;
        // The third program, which keeps the lock from before the games
        // end until after they are gone.
        const int held = open((folder.path() / "score.txt.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        std::vector<std::unique_ptr<Xvfb>> servers;
        std::vector<std::unique_ptr<Game>> games;
        for (int g = 0; g < kGames; ++g) servers.push_back(std::make_unique<Xvfb>());
        auto start = [&](int g) {
            games.push_back(std::make_unique<Game>(folder.path(), servers[g]->display(), CAROLIME_GAME,
                                                   slowDisk));
        };
        // The first game reaches its second round (alone, so that a busy
        // machine keeps the robot from none of its screens); then the
        // others start and wait in their first.
        start(0);
        Player best(servers[0]->display());
        ASSERT_TRUE(best.findWindow());
        std::optional<std::vector<int>> shown = best.watchDemonstration(seconds(15));
        ASSERT_TRUE(shown);
        best.press(arrowFor(shown->front()));
        ASSERT_EQ(best.waitFor("observez", seconds(10)), "observez");
        for (int g = 1; g < kGames; ++g) start(g);
        for (int g = 1; g < kGames; ++g) {
            Player other(servers[g]->display());
            ASSERT_TRUE(other.findWindow());
            ASSERT_EQ(other.waitFor("white", seconds(15)), "white");
        }
        ASSERT_EQ(best.waitFor("white", seconds(10)), "white");
        for (auto& game : games) ASSERT_TRUE(game->running());
        for (auto& game : games) kill(game->pid(), SIGTERM);
        for (auto& game : games) EXPECT_EQ(game->exitStatus(seconds(15)), 0) << game->errors();
        close(held);
        const std::string scores = folder.read("score.txt");
        EXPECT_EQ(scores.rfind("Record : 2\n", 0), 0u) << "the best record lost: " << scores;
    }
}

}  // namespace

// The sound output at rest while nothing plays, on a PulseAudio server of
// the test's own: the notes after a rest reach the sink whole, and while the
// player thinks or on the end screen the game's sound thread is gone, the
// server has no stream of the game's, and the sink is suspended.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "robot_listen.h"
#include "robot_sound.h"
#include "steps.h"

using namespace robot;
using std::chrono::seconds;

namespace {

// A game on a PulseAudio server of the test's own, whose sink is recorded
// from before the game starts.
class OnPulseAudio : public testing::Test {
protected:
    void SetUp() override {
        recorder = std::make_unique<Recorder>(server);
        ASSERT_TRUE(recorder->settled(seconds(10)));
        game = std::make_unique<Game>(folder.path(), display.display(), CAROLIME_GAME, server.env());
        player = std::make_unique<Player>(display.display());
        ASSERT_TRUE(player->findWindow()) << game->errors();
    }

    Xvfb display;
    PulseServer server;
    const Sound sounds[3] = {loadSound("songs/trumpet.wav"), loadSound("songs/guitar.wav"),
                             loadSound("songs/banjo.wav")};
    std::unique_ptr<Recorder> recorder;
    Folder folder;
    std::unique_ptr<Game> game;
    std::unique_ptr<Player> player;
};

TEST_F(OnPulseAudio, NotesAfterARestAreWholeAndTheOutputRestsMeanwhile) {
    auto resting = [&] { return outputResting(game->pid(), server); };

    std::optional<std::vector<int>> first = player->watchDemonstration(seconds(15));
    ASSERT_TRUE(first && first->size() == 1u);
    // The player thinks: a second after the note ended, the output rests.
    ASSERT_TRUE(eventually(resting, seconds(5))) << "the output rests while the player thinks";
    player->press(arrowFor((*first)[0]));
    ASSERT_EQ(player->waitFor("bravo", seconds(5)), "bravo");
    // Round two: both notes of its demonstration come after a rest too.
    std::optional<std::vector<int>> second = player->watchDemonstration(seconds(15));
    ASSERT_TRUE(second && second->size() == 2u);
    player->press("Escape");
    ASSERT_EQ(player->waitFor("gameOver", seconds(5)), "gameOver");
    ASSERT_TRUE(eventually(resting, seconds(5))) << "the output rests on the end screen";
    std::vector<int16_t> heard = recorder->stop();
    recorder.reset();

    // Nothing plays, nothing records: the sink goes to sleep, and so does
    // every thread of the game->
    EXPECT_TRUE(eventually([&] { return server.sinkState() == "SUSPENDED"; }, seconds(5)))
        << server.sinkState();
    // (The server's news of the sink's sleep reach the game's sound client
    // first; and on a loaded machine a thread that runs at all may be
    // switched out more than once. An output left open wakes it hundreds
    // of times a second.)
    std::this_thread::sleep_for(Ms(300));
    long before = processWakeUps(game->pid());
    std::this_thread::sleep_for(seconds(1));
    EXPECT_LE(processWakeUps(game->pid()) - before, 5) << "wake-ups in a second on the end screen";

    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(game->errors().find("sound is off"), std::string::npos) << game->errors();

    // Each note the game played reached the sink from its beginning to its
    // end, never cut: the first demonstration's, the answer's, and round
    // two's two.
    std::vector<int> played = {(*first)[0], (*first)[0], (*second)[0], (*second)[1]};
    size_t at = onsetIn(heard, 0);
    for (size_t n = 0; n < played.size(); ++n) {
        SCOPED_TRACE("note " + std::to_string(n));
        ASSERT_LT(at, heard.size()) << "not heard at all";
        const Sound& sound = sounds[played[n]];
        EXPECT_TRUE(standsWhole(heard, at, sound));
        at = onsetIn(heard, at + sound.samples.size() - sound.onset);
    }
    EXPECT_EQ(at, heard.size()) << "nothing more was heard";
}

// The first round of a game on a PulseAudio server whose sink nobody
// records, as on a desktop: the output opened at start-up is not closed
// under the first note, so the game's thread never waits for the server
// meanwhile, and a window manager's every ping is answered at once.
TEST(SoundAtRest, TheFirstRoundNeverWaitsForTheServer) {
    Xvfb display;
    PulseServer server;
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME, server.env());
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    // Pinged from the round's first screen: before it the game is still
    // loading its pictures and sounds into the window it has just opened
    // (a few ms, or over a hundred on a machine running many tests), and
    // the wait this looks for comes with the first note, a second later.
    ASSERT_EQ(player.waitFor("observez", seconds(15)), "observez") << game.errors();
    Pinger pinger(display.display(), player.window());
    std::optional<std::vector<int>> shown = player.watchDemonstration(seconds(15));
    ASSERT_TRUE(shown && shown->size() == 1u);
    player.press(arrowFor(shown->front()));
    ASSERT_EQ(player.waitFor("bravo", seconds(5)), "bravo");
    std::vector<double> answers = pinger.stop();
    ASSERT_GT(answers.size(), 50u);
    EXPECT_LT(*std::max_element(answers.begin(), answers.end()), kPingAnsweredMs)
        << "a ping went unanswered for that many ms";
    player.press("Escape");
    ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
    EXPECT_EQ(game.errors().find("sound is off"), std::string::npos) << game.errors();
}

// How soon the game leaves after its last Escape, its save and its end
// included: well under what waiting for the server would take (libpulse
// gives up after 30 s), with room for a machine that runs two test runs at
// once on two cores (1.35 s seen there); the sanitizers slow all that down
// further.
const long kLeaveMs = std::getenv("ASAN_OPTIONS") ? 3500 : 2500;

// A sound server that fails in the middle of a game, whichever way: the
// game never waits for it. Its window is answered, its keys count, it
// leaves at once when told to, says once that the sound is off, and plays
// on; a server that comes back is heard again.
class FailingServer : public testing::Test {
protected:
    void SetUp() override {
        game = std::make_unique<Game>(folder.path(), display.display(), CAROLIME_GAME, server.env());
        player = std::make_unique<Player>(display.display());
        ASSERT_TRUE(player->findWindow()) << game->errors();
    }

    // The first demonstration watched, and the output at rest after it.
    std::vector<int> firstDemonstrationThenRest() {
        std::optional<std::vector<int>> shown = player->watchDemonstration(seconds(15));
        EXPECT_TRUE(shown && shown->size() == 1u);
        EXPECT_TRUE(eventually([&] { return outputResting(game->pid(), server); }, seconds(5)));
        return shown.value_or(std::vector<int>{0});
    }

    // What the game and the server were doing, for a failure to say.
    std::string state(const std::vector<std::string>& seen = {}) {
        std::string said = game->errors() + "the game's threads:\n" + threadsOf(game->pid()) +
                           "the sound server:\n" + server.fate();
        if (!seen.empty()) {
            said += "the robot saw:";
            for (const std::string& screen : seen) said += " " + screen;
            said += "\n";
        }
        return said;
    }

    size_t linesSaying(const std::string& words) {
        std::string errors = game->errors();
        size_t count = 0;
        for (size_t at = errors.find(words); at != std::string::npos; at = errors.find(words, at + 1)) {
            ++count;
        }
        return count;
    }

    Xvfb display;
    PulseServer server;
    Folder folder;
    std::unique_ptr<Game> game;
    std::unique_ptr<Player> player;
};

TEST_F(FailingServer, OneThatTakesConnectionsAndNeverAnswersHoldsNothingUp) {
    std::vector<int> first = firstDemonstrationThenRest();
    server.replaceByAHungOne();
    Pinger pinger(display.display(), player->window());
    player->press(arrowFor(first[0]));
    ASSERT_EQ(player->waitFor("bravo", seconds(5)), "bravo") << game->errors();
    std::optional<std::vector<int>> second = player->watchDemonstration(seconds(15));
    ASSERT_TRUE(second && second->size() == 2u);
    player->press("Escape");
    ASSERT_EQ(player->waitFor("gameOver", seconds(5)), "gameOver");
    std::vector<double> answers = pinger.stop();
    auto left = Clock::now();
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_LT(std::chrono::duration_cast<Ms>(Clock::now() - left).count(), kLeaveMs);
    ASSERT_GT(answers.size(), 100u);
    EXPECT_LT(*std::max_element(answers.begin(), answers.end()), kPingAnsweredMs)
        << "a ping went unanswered for that many ms";
    EXPECT_EQ(folder.read("score.txt"), "Record : 2\nDernier Score : 2\n");
    EXPECT_EQ(linesSaying("carolime3: sound is off"), 1u) << game->errors();
}

TEST_F(FailingServer, OneStoppedInTheMiddleOfANoteNeverKeepsTheGame) {
    ASSERT_NE(player->waitFor([](const std::string& s) { return noteOf(s) >= 0; }, seconds(10)),
              "timeout");
    server.stop(true);
    Pinger pinger(display.display(), player->window());
    player->press("Escape");  // judged once the demonstration is over
    ASSERT_EQ(player->waitFor("gameOver", seconds(10)), "gameOver");
    std::vector<double> answers = pinger.stop();
    auto left = Clock::now();
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_LT(std::chrono::duration_cast<Ms>(Clock::now() - left).count(), kLeaveMs)
        << "the game waited for the stopped server";
    EXPECT_EQ(folder.read("score.txt"), "Record : 1\nDernier Score : 1\n");
    ASSERT_GT(answers.size(), 20u);
    EXPECT_LT(*std::max_element(answers.begin(), answers.end()), kPingAnsweredMs)
        << "a ping went unanswered for that many ms";
    server.stop(false);
}

// Killed and started again while the output rests: the next note opens
// the output on the new server, and is heard there whole.
TEST_F(FailingServer, OneKilledAndStartedAgainIsHeardAgain) {
    const Sound sounds[3] = {loadSound("songs/trumpet.wav"), loadSound("songs/guitar.wav"),
                             loadSound("songs/banjo.wav")};
    std::vector<int> first = firstDemonstrationThenRest();
    server.restart();
    Recorder recorder(server);
    ASSERT_TRUE(recorder.settled(seconds(10)));
    player->press(arrowFor(first[0]));
    ASSERT_EQ(player->waitFor("bravo", seconds(5)), "bravo") << game->errors();
    // The note is over by the next round.
    ASSERT_EQ(player->waitFor("observez", seconds(5)), "observez") << game->errors();
    std::vector<int16_t> heard = recorder.stop();
    const size_t at = onsetIn(heard, 0);
    ASSERT_LT(at, heard.size()) << "the answer's note was not heard: " << game->errors();
    EXPECT_TRUE(standsWhole(heard, at, sounds[first[0]]));
    // Heard: nothing to say about the sound.
    EXPECT_EQ(linesSaying("sound is off"), 0u) << game->errors();
    player->press("Escape");
    ASSERT_EQ(player->waitFor("gameOver", seconds(10)), "gameOver");
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
}

// Killed while a note plays: the note goes on into an output that no one
// hears. That is said, once, by the time the output would rest; the
// player's answer then opens the output on the server started again, and
// is heard there.
TEST_F(FailingServer, OneKilledWhileANotePlaysIsSaidThenHeardAgain) {
    const Sound sounds[3] = {loadSound("songs/trumpet.wav"), loadSound("songs/guitar.wav"),
                             loadSound("songs/banjo.wav")};
    std::string shown = player->waitFor([](const std::string& s) { return noteOf(s) >= 0; }, seconds(15));
    ASSERT_NE(shown, "timeout");
    server.kill();
    ASSERT_EQ(player->waitFor("avous", seconds(10)), "avous");
    // The game waits for the answer meanwhile.
    EXPECT_TRUE(eventually([&] { return linesSaying("sound server went away") == 1; }, seconds(5)))
        << game->errors();

    server.restart();
    Recorder recorder(server);
    ASSERT_TRUE(recorder.settled(seconds(10)));
    const auto answered = Clock::now();
    player->press(arrowFor(noteOf(shown)));
    std::vector<std::string> seen;
    ASSERT_EQ(player->waitFor("bravo", seconds(5), &seen), "bravo") << state(seen);
    ASSERT_EQ(player->waitFor("observez", seconds(5)), "observez") << state();
    std::vector<int16_t> heard = recorder.stop();
    const size_t at = onsetIn(heard, recorder.frameAfter(answered - Ms(30)));
    ASSERT_LT(at, heard.size()) << "the answer was not heard: " << game->errors();
    EXPECT_TRUE(standsWhole(heard, at, sounds[noteOf(shown)]));
    EXPECT_EQ(linesSaying("sound is off"), 1u) << game->errors();
    player->press("Escape");
    ASSERT_EQ(player->waitFor("gameOver", seconds(10)), "gameOver");
    player->press("Escape");
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << game->errors();
    EXPECT_EQ(folder.read("score.txt"), "Record : 2\nDernier Score : 2\n");
}

// Killed in a note and never started again: every try at the sound after
// it fails (SDL's sound cannot even start), and the game plays on by keys
// as ever: its answers, Escape, and the close box on its end screen.
TEST_F(FailingServer, OneKilledForGoodLeavesTheKeysAndTheCloseBoxAsTheyWere) {
    std::string shown = player->waitFor([](const std::string& s) { return noteOf(s) >= 0; }, seconds(15));
    ASSERT_NE(shown, "timeout");
    server.kill();
    ASSERT_EQ(player->waitFor("avous", seconds(10)), "avous");
    ASSERT_TRUE(eventually([&] { return linesSaying("sound server went away") == 1; }, seconds(5))) << state();
    // The answer's note is a try; then each of the next round's.
    player->press(arrowFor(noteOf(shown)));
    std::vector<std::string> seen;
    ASSERT_EQ(player->waitFor("bravo", seconds(5), &seen), "bravo") << state(seen);
    ASSERT_TRUE(playRight(*player, 2, 2)) << "a key of round 2 was not taken\n" << state();
    player->press("Escape");  // judged once the demonstration is over
    ASSERT_EQ(player->waitFor("gameOver", seconds(10)), "gameOver") << state();
    player->requestClose();
    EXPECT_EQ(game->exitStatus(seconds(5)), 0) << state();
    EXPECT_EQ(folder.read("score.txt"), "Record : 3\nDernier Score : 3\n");
    EXPECT_EQ(linesSaying("sound is off"), 1u) << game->errors();
}

// On a desktop whose sound server is PipeWire, the game plays through
// SDL's own PipeWire driver, not through the server's PulseAudio
// interface, and its output rests there too.
TEST(SoundOnPipeWire, SDLsOwnDriverPlaysAndRests) {
    Xvfb display;
    PulseServer server(PulseServer::pipewire);
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME, server.sessionEnv());
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    ASSERT_TRUE(player.watchDemonstration(seconds(15)));
    // SDL's PipeWire driver keeps a thread of this name; its PulseAudio
    // driver one called "PulseHotplug".
    EXPECT_TRUE(hasThread(game.pid(), "SDLAudioHotplug"));
    EXPECT_FALSE(hasThread(game.pid(), "PulseHotplug")) << "the PulseAudio interface was used";
    EXPECT_TRUE(eventually([&] { return !hasThread(game.pid(), "SDLAudioP1"); }, seconds(5)))
        << "the output rests while the player thinks";
    player.press("Escape");
    ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    // Asleep on the end screen, PipeWire's threads in the game too.
    std::this_thread::sleep_for(Ms(300));
    long before = processWakeUps(game.pid());
    std::this_thread::sleep_for(seconds(1));
    EXPECT_LE(processWakeUps(game.pid()) - before, 5) << "wake-ups in a second on the end screen";
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
    EXPECT_EQ(game.errors().find("sound is off"), std::string::npos) << game.errors();
}

}  // namespace

namespace {

// With no sound device at all, the game says so in one line, and nothing
// more: not the sound system's own complaints, not at every note.
TEST(SoundAtRest, NoDeviceIsSaidInOneLine) {
    Xvfb display;
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME,
              {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CARD", "99"}, {"PULSE_SERVER", ""}});
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    std::optional<std::vector<int>> shown = player.watchDemonstration(seconds(15));
    ASSERT_TRUE(shown && shown->size() == 1u);
    player.press(arrowFor((*shown)[0]));  // a note after the first: still silent
    ASSERT_EQ(player.waitFor("bravo", seconds(5)), "bravo");
    player.press("Escape");
    ASSERT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
    std::string errors = game.errors();
    EXPECT_EQ(errors.rfind("carolime3: sound is off: ", 0), 0u) << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

}  // namespace

namespace {

// A PULSE_SERVER that names no server the game can reach (a typing error,
// a FIFO, a file, a folder, a socket that is not there): the one line that
// says the sound is off names it, not the sound card tried next.
class NamedServer : public testing::TestWithParam<const char*> {};

TEST_P(NamedServer, ThatCannotBeReachedIsNamedInOneLine) {
    Xvfb display;
    Folder folder;
    ASSERT_EQ(mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
    std::ofstream(folder.path() / "file") << "not a server\n";
    std::filesystem::create_directory(folder.path() / "folder");
    // (A bare word names a host; the others are the folder's.)
    const std::string param = GetParam();
    const std::string named =
        param == "garbage" || param.rfind("unix:", 0) == 0 ? param : (folder.path() / param).string();
    Game game(folder.path(), display.display(), CAROLIME_GAME, {{"ALSA_CARD", "99"}, {"PULSE_SERVER", named}});
    Player player(display.display());
    leaveAtTheFirstTurn(player, game);
    const std::string errors = game.errors();
    EXPECT_EQ(errors.rfind("carolime3: sound is off: PULSE_SERVER=\"" + named + "\" names no sound server", 0),
              0u)
        << errors;
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

INSTANTIATE_TEST_SUITE_P(Servers, NamedServer,
                         testing::Values("garbage", "fifo", "file", "folder", "unix:/nonexistent/native"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             return name == "unix:/nonexistent/native" ? std::string("gone") : name;
                         });

}  // namespace

namespace {

// A PulseAudio cookie the game cannot read (another user's, or here a
// folder in its place): said once, not at every connection of the sound
// library (ten lines a note), and the game plays on its server.
TEST(SoundAtRest, AnUnreadableCookieIsSaidOnce) {
    PulseServer server;
    Xvfb display;
    Folder folder;
    const std::filesystem::path home = folder.path() / "home";
    std::filesystem::create_directories(home / ".config/pulse/cookie");
    Game::Env env = server.env();
    env.insert(env.end(), {{"HOME", home.string()}, {"XDG_CONFIG_HOME", ""}, {"PULSE_COOKIE", ""}});
    Game game(folder.path(), display.display(), CAROLIME_GAME, env);
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    std::optional<std::vector<int>> shown = player.watchDemonstration(seconds(15));
    ASSERT_TRUE(shown && shown->size() == 1u);
    sleepMs(1500);  // the output rests: the next note connects anew
    player.press(arrowFor((*shown)[0]));
    ASSERT_EQ(player.waitFor("bravo", seconds(5)), "bravo");
    ASSERT_TRUE(player.watchDemonstration(seconds(15)));
    leaveWithEscape(player, game);
    EXPECT_EQ(game.errors(), "carolime3: the PulseAudio cookie " + (home / ".config/pulse/cookie").string() +
                                 " cannot be read (Is a directory): a sound server that asks for it will not "
                                 "play the game\n");
}

}  // namespace

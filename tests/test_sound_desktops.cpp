// The game's sound on Linux desktops as they are really set up, each with
// a real sound server of the test's own whose sink is recorded: a PipeWire
// that cannot play beside the PulseAudio that does, a server that answers
// slowly, one restarted or stopped while the player plays on, one that
// failed when the game started, and classic SDL 1.2 under the game. Every
// note played is heard at the sink, or the trouble is said within a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <thread>

#include "robot_listen.h"

using namespace robot;
using std::chrono::seconds;

namespace {

// Rounds `first` to `last` played right (see robot_listen.h), as a test
// expects them to go.
std::vector<Played> playRounds(Player& player, int first, int last) {
    std::optional<std::vector<Played>> notes = playRight(player, first, last);
    EXPECT_TRUE(notes) << "rounds " << first << " to " << last << " did not go as they should";
    return notes.value_or(std::vector<Played>{});
}

// Escape, the end screen, Escape again, and a good exit.
void leave(Player& player, Game& game) {
    player.press("Escape");
    EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
}

// Every note heard, or the trouble said within a second of it.
void heardOrSaid(const std::vector<int16_t>& recorded, const Recorder& recorder,
                 const std::vector<Played>& played, Said& said, bool samplesAsPlayed) {
    for (const Played& note : played) {
        const bool heard = listenTo(recorded, recorder, {note}, Ms(200), samplesAsPlayed).heard == 1;
        EXPECT_TRUE(heard || said.saidBy("sound is off", note.at + seconds(1)))
            << "a note neither heard nor said, " << played.size() << " played";
    }
}

// The environment of a desktop session whose runtime folder is `runtime`:
// the game finds its sound servers there itself, as on a desktop.
Game::Env desktop(const Folder& runtime) {
    return {{"XDG_RUNTIME_DIR", runtime.path().string()},
            {"PULSE_SERVER", ""},
            {"PULSE_RUNTIME_PATH", ""},
            {"PIPEWIRE_RUNTIME_DIR", ""},
            {"PIPEWIRE_REMOTE", ""},
            {"SDL_AUDIODRIVER", ""}};
}

// ---- Beside a PipeWire that cannot play

enum class Beside { noSink, noSessionManager, neverAnswers, stopped, remoteNamesPulseAudio };

class BesidePipeWire : public testing::TestWithParam<Beside> {};

TEST_P(BesidePipeWire, EveryNoteIsHeardThroughPulseAudioAndNothingIsSaid) {
    Folder runtime;
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    PulseServer server(PulseServer::pulseaudio, runtime.path());
    std::unique_ptr<BrokenPipeWire> pipewire;
    Game::Env env = desktop(runtime);
    switch (GetParam()) {
        case Beside::noSink:
            pipewire = std::make_unique<BrokenPipeWire>(BrokenPipeWire::noSink, runtime.path());
            break;
        case Beside::noSessionManager:
            pipewire = std::make_unique<BrokenPipeWire>(BrokenPipeWire::noSessionManager, runtime.path());
            break;
        case Beside::neverAnswers:
            pipewire = std::make_unique<BrokenPipeWire>(BrokenPipeWire::neverAnswers, runtime.path());
            break;
        case Beside::stopped:
            pipewire = std::make_unique<BrokenPipeWire>(BrokenPipeWire::stopped, runtime.path());
            break;
        case Beside::remoteNamesPulseAudio:
            env.push_back({"PIPEWIRE_REMOTE", server.address().substr(5)});
            break;
    }
    Recorder recorder(server);
    ASSERT_TRUE(recorder.settled(seconds(10)));
    Xvfb display;
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME, env);
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    std::vector<Played> played = playRounds(player, 1, 2);
    leave(player, game);
    std::vector<int16_t> recorded = recorder.stop();
    ASSERT_EQ(played.size(), 6u);
    Heard heard = listenTo(recorded, recorder, played, Ms(200));
    EXPECT_EQ(heard.heard, 6) << game.errors() << describeHeard(recorded, recorder, played, Ms(200));
    EXPECT_EQ(game.errors(), "");
}

const char* const kBesideNames[] = {"no_sink", "no_session_manager", "never_answers", "stopped",
                                    "remote_names_PulseAudio"};

void PrintTo(Beside beside, std::ostream* out) { *out << kBesideNames[static_cast<int>(beside)]; }

std::string nameOf(const testing::TestParamInfo<Beside>& info) {
    return kBesideNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Desktops, BesidePipeWire,
                         testing::Values(Beside::noSink, Beside::noSessionManager, Beside::neverAnswers,
                                         Beside::stopped, Beside::remoteNamesPulseAudio),
                         nameOf);

// ---- A server whose answers are slow

// PulseAudio across a network whose every answer takes 50 ms: the game holds
// more sound and the notes are heard, late but whole; it says why they
// come late, once.
TEST(SlowServer, FiftyMillisecondAnswersStillPlayTheNotes) {
    PulseServer server(PulseServer::pulseaudio, {}, true);
    SlowLink link(server.tcpPort(), Ms(50));
    Recorder recorder(server);
    ASSERT_TRUE(recorder.settled(seconds(10)));
    Xvfb display;
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME,
              {{"SDL_AUDIODRIVER", ""}, {"PULSE_SERVER", "tcp:127.0.0.1:" + std::to_string(link.port())}});
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    std::vector<Played> played = playRounds(player, 1, 3);
    leave(player, game);
    std::vector<int16_t> recorded = recorder.stop();
    ASSERT_EQ(played.size(), 12u);
    Heard heard = listenTo(recorded, recorder, played, Ms(1000));
    EXPECT_GE(heard.heard, 10) << game.errors() << describeHeard(recorded, recorder, played, Ms(1000));
    EXPECT_EQ(linesSaying(game, "the sound server answers slowly"), 1u) << game.errors();
    EXPECT_EQ(linesSaying(game, "sound is off"), 0u) << game.errors();
}

// ---- A server that stops or restarts while the player plays on

// PipeWire restarted (an update, a crash) while the game plays through
// SDL's own PipeWire driver: the notes after it are heard again, or the
// trouble is said within a second of the first that is not.
TEST(RestartedServer, PipeWireRestartedIsHeardAgainOrSaid) {
    PulseServer server(PulseServer::pipewire);
    Xvfb display;
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME, server.sessionEnv());
    Said said(game);
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    std::vector<Played> before = playRounds(player, 1, 1);
    ASSERT_EQ(before.size(), 2u);
    server.restart();
    Recorder recorder(server);
    ASSERT_TRUE(recorder.settled(seconds(10)));
    std::vector<Played> after = playRounds(player, 2, 2);  // at the game's own pace
    leave(player, game);
    std::vector<int16_t> recorded = recorder.stop();
    ASSERT_EQ(after.size(), 4u);
    heardOrSaid(recorded, recorder, after, said, false);
    // Heard again by the round's last answer: the sink, recorded since the
    // restart, sounds then. (The answer before may be the note in which
    // the trouble was found and said; on a busy machine a note late from
    // it may still sound as the last begins.) Under the sanitizers on a
    // loaded machine the restarted server may still be slow to answer
    // then, and the game rightly says so a second time: there the notes'
    // moments are the plain build's to check.
    if (std::getenv("ASAN_OPTIONS")) {
        EXPECT_LE(linesSaying(game, "sound is off"), 2u) << game.errors();
        return;
    }
    EXPECT_TRUE(soundedNear(recorded, recorder, after.back(), Ms(500)))
        << game.errors() << describeHeard(recorded, recorder, after, Ms(200), false);
    EXPECT_LE(linesSaying(game, "sound is off"), 1u) << game.errors();
}

// The server going on again: the player's answer to the first round and
// the second round are heard (the answer within a server's catching up),
// and the trouble was said once in all.
void heardOnceItGoesOn(Player& player, Game& game, Recorder& recorder, int note) {
    std::vector<Played> answer = {{note, Clock::now()}};
    player.press(arrowFor(note));
    ASSERT_EQ(player.waitFor("bravo", seconds(5)), "bravo") << game.errors();
    std::vector<Played> next = playRounds(player, 2, 2);
    leave(player, game);
    std::vector<int16_t> recorded = recorder.stop();
    // (A server just let go on catches up first: its first note may come
    // most of a second late.)
    EXPECT_EQ(listenTo(recorded, recorder, answer, Ms(1500)).heard, 1)
        << game.errors() << describeHeard(recorded, recorder, answer, Ms(1500));
    // The next round: every note sounds at the sink (the first may still
    // have the late answer sounding under it), and by the player's answers
    // the server has caught up: they are heard as they are.
    int sounded = 0;
    for (const Played& note : next) sounded += soundedNear(recorded, recorder, note, Ms(300));
    EXPECT_EQ(sounded, 4) << game.errors() << describeHeard(recorded, recorder, next, Ms(300));
    std::vector<Played> answers(next.end() - 2, next.end());
    EXPECT_EQ(listenTo(recorded, recorder, answers, Ms(300)).heard, 2)
        << game.errors() << describeHeard(recorded, recorder, next, Ms(300));
    EXPECT_EQ(linesSaying(game, "sound is off"), 1u) << game.errors();
}

// PulseAudio stopped (SIGSTOP) in the middle of a note: said within a
// second, and the notes after it heard once it goes on.
TEST(StoppedServer, PulseAudioStoppedInANoteIsSaidAtOnceAndHeardWhenItGoesOn) {
    PulseServer server;
    Xvfb display;
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME, server.env());
    Said said(game);
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    const std::string shown =
        player.waitFor([](const std::string& s) { return noteOf(s) >= 0; }, seconds(15));
    ASSERT_NE(shown, "timeout");
    server.stop(true);
    const auto stopped = Clock::now();
    ASSERT_EQ(player.waitFor("avous", seconds(10)), "avous");
    EXPECT_TRUE(eventually([&] { return said.saidBy("sound is off", Clock::now()); }, seconds(5)))
        << game.errors();
    EXPECT_TRUE(said.saidBy("sound is off", stopped + Ms(1500))) << "said late: " << game.errors();
    server.stop(false);
    Recorder recorder(server);
    ASSERT_TRUE(recorder.settled(seconds(10)));
    heardOnceItGoesOn(player, game, recorder, noteOf(shown));
}

// A server that did not answer when the game started (stopped then): said,
// and tried again by the notes after, which are heard once it goes on.
TEST(StoppedServer, OneThatFailedAtStartUpIsTriedAgain) {
    PulseServer server;
    server.stop(true);
    Xvfb display;
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME, server.env());
    Said said(game);
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    std::optional<std::vector<Played>> first = watchTimed(player, seconds(15));
    ASSERT_TRUE(first && first->size() == 1u);
    EXPECT_TRUE(said.saidBy("sound is off", first->front().at + seconds(1))) << game.errors();
    server.stop(false);
    Recorder recorder(server);
    ASSERT_TRUE(recorder.settled(seconds(10)));
    std::this_thread::sleep_for(Ms(500));  // the opening it began goes through
    heardOnceItGoesOn(player, game, recorder, first->front().note);
}

// ---- Classic SDL 1.2

// The game on classic SDL 1.2 (Debian's libsdl1.2debian, which its package
// also accepts) instead of sdl12-compat: it plays every note, rests while
// the player thinks, and says nothing that is not so.
TEST(ClassicSdl, PlaysRestsAndSaysNothingFalse) {
#ifndef CAROLIME_CLASSIC_SDL
    GTEST_SKIP() << "classic SDL 1.2's library was not given to the build";
#else
    PulseServer server;
    Recorder recorder(server);
    ASSERT_TRUE(recorder.settled(seconds(10)));
    Xvfb display;
    Folder folder;
    Game game(folder.path(), display.display(), CAROLIME_GAME,
              {{"SDL_AUDIODRIVER", ""}, {"PULSE_SERVER", server.address()},
               {"LD_LIBRARY_PATH", CAROLIME_CLASSIC_SDL}});
    Player player(display.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    const std::string maps = readFile("/proc/" + std::to_string(game.pid()) + "/maps");
    ASSERT_NE(maps.find(std::string(CAROLIME_CLASSIC_SDL) + "/libSDL-1.2.so.0"), std::string::npos)
        << "not on classic SDL";
    std::vector<Played> played = playRounds(player, 1, 2);
    // The player thinks: the output rests.
    std::optional<std::vector<Played>> third = watchTimed(player, seconds(30));
    ASSERT_TRUE(third);
    EXPECT_TRUE(eventually([&] { return server.streams() == 0; }, seconds(5)))
        << "the output rests while the player thinks";
    leave(player, game);
    std::vector<int16_t> recorded = recorder.stop();
    played.insert(played.end(), third->begin(), third->end());
    ASSERT_EQ(played.size(), 9u);
    EXPECT_EQ(game.errors(), "") << "the sound server:\n" << server.fate();
    // (Under the sanitizers on a loaded machine the robot may see a picture
    // 300 ms after its note began: the notes' moments are the plain
    // build's to check.)
    if (std::getenv("ASAN_OPTIONS")) return;
    EXPECT_EQ(listenTo(recorded, recorder, played, Ms(300)).heard, 9)
        << game.errors() << describeHeard(recorded, recorder, played, Ms(300)) << "the sound server:\n"
        << server.fate();
#endif
}

}  // namespace

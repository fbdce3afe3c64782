// The game said aloud (speech.h).
#include "speech.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "robot_listen.h"
#include "robot_speech.h"

namespace bench {

// Plays whole games with speech on and measures how soon words follow each screen, how many
// demonstration notes have words over them, and how often the game wakes while the player thinks.
// Each game gets a sound server, a speech service and recorders of its own, and the player's
// timeline notes when each screen was seen. Two rounds are played right, the third turn is left
// unanswered for the wake-up count, then Escape ends the game. Only after that are the recorded
// words matched against the timeline, and the figures add up over the games before they are
// printed.
SpeechFigures measureSpeech(const std::string& display, Player& player, int games, bool restarted) {
    SpeechFigures figures;
    for (int g = 0; g < games; ++g) {
        PulseServer server;
        // Speech gets a sink apart from the server's own, so that the words can be recorded and
        // timed separately.
        const std::string sink = server.addSink("speech");
        SpeechService speech(server, "speech");
        Recorder notes(server), words(server, sink);
        if (!notes.settled(Ms(10000)) || !words.settled(Ms(10000))) fail("the sinks record nothing");
        Folder folder;
        Game::Env env = server.env();
        for (const auto& pair : speech.env()) env.push_back(pair);
        std::vector<Player::Seen> timeline;
        // Set before the game starts, so that the first "observez" is in it. The player holds a
        // pointer to this local vector, hence the nullptr once the game has ended.
        player.keepTimeline(&timeline);
        Game game(folder.path(), display, CAROLIME_GAME, env, asAPlayer, {"--speak"});
        if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
        if (restarted) {
            // The speech service is stopped and started between two rounds, while the game keeps
            // running.
            if (!playRight(player, 1, 1)) fail("the first round did not go as it should: " + game.errors());
            speech.stop(SIGTERM);
            speech.start();
            if (!playRight(player, 2, 2)) fail("the second round did not go as it should: " + game.errors());
        } else if (!playRight(player, 1, 2)) {
            fail("the rounds did not go as they should: " + game.errors());
        }
        if (player.waitFor("observez", Ms(10000)) != "observez") fail("no third round");
        // The player thinks in the third turn: a second of it, the sound
        // rested, speech on.
        if (player.waitFor("avous", Ms(15000)) != "avous" || player.waitFor("white", Ms(5000)) != "white") {
            fail("no third turn");
        }
        // (The quietest of three seconds: the output's closing takes a
        // moment to settle; the largest of those over the games.)
        sleepFor(std::chrono::milliseconds(2500));
        // -1 stands for no second measured yet, so the first reading is always taken.
        long quietest = -1;
        for (int second = 0; second < 3; ++second) {
            const long before = processWakeUps(game.pid());
            sleepFor(std::chrono::seconds(1));
            const long woken = processWakeUps(game.pid()) - before;
            if (quietest < 0 || woken < quietest) quietest = woken;
        }
        if (quietest > figures.thinkingWakeUps) figures.thinkingWakeUps = quietest;
        player.press("Escape");
        if (player.waitFor("gameOver", Ms(15000)) != "gameOver") fail("no end screen");
        sleepFor(std::chrono::seconds(3));  // the end said in full
        player.press("Escape");
        if (game.exitStatus(Ms(5000)) != 0) fail("the game did not end well: " + game.errors());
        player.keepTimeline(nullptr);
        const std::vector<int16_t> heard = words.stop();
        notes.stop();

        const auto observez = seen(timeline, "observez"), avous = seen(timeline, "avous"),
                   bravo = seen(timeline, "bravo"), end = seen(timeline, "gameOver");
        // The third turn is abandoned, so there are three "observez" and "avous" but only two
        // "bravo". The fixed indices below rely on these counts.
        if (observez.size() != 3 || avous.size() != 3 || bravo.size() != 2 || end.size() != 1) {
            fail("the screens of three rounds were not all seen: " + std::to_string(observez.size()) + " " +
                 std::to_string(avous.size()) + " " + std::to_string(bravo.size()) + " " +
                 std::to_string(end.size()));
        }
        const std::vector<Clock::time_point> screens = {observez[0], avous[0],    bravo[0],
                                                        observez[1], avous[1],    bravo[1],
                                                        observez[2], avous[2],    end[0]};
        const std::vector<Clock::time_point> begins = speechBegins(heard, words);
        // After a restart the first two screens, shown before the service was stopped, are left
        // out: seven phases count instead of nine.
        for (size_t phase = restarted ? 2 : 0; phase < screens.size(); ++phase) {
            const Clock::time_point screen = screens[phase];
            ++figures.phases;
            for (Clock::time_point begin : begins) {
                // Words may begin up to 150 ms before the screen was seen, so a figure can be
                // negative: for a screen at 10000 ms, a beginning at 9800 is passed over and one
                // at 9900 gives -100.
                if (begin < screen - Ms(150)) continue;
                figures.heardAfterMs.push_back(
                    std::chrono::duration<double, std::milli>(begin - screen).count());
                break;
            }
        }
        // Notes are also shown as the player answers; only those between "observez" and "avous"
        // belong to a demonstration.
        bool demonstrating = false;
        for (const Player::Seen& s : timeline) {
            if (s.screen == "observez") demonstrating = true;
            if (s.screen == "avous") demonstrating = false;
            if (!demonstrating || noteOf(s.screen) < 0) continue;
            ++figures.notes;
            figures.notesCovered += !silentBetween(heard, words, s.at + Ms(150), Ms(700));
        }
    }
    return figures;
}

void printSpeech(const SpeechFigures& f) {
    std::printf("\nthe game said aloud (--speak; speech-dispatcher with espeak-ng, at a PulseAudio sink):\n");
    // Without a single value there is no percentile to take or maximum to show.
    if (f.heardAfterMs.empty()) {
        std::printf("  no words heard for %d phases\n", f.phases);
        return;
    }
    std::printf("  a phase's screen -> its words heard (%zu of %d phases): median %.0f ms, p95 %.0f ms, max %.0f ms\n",
                f.heardAfterMs.size(), f.phases, percentile(f.heardAfterMs, 50), percentile(f.heardAfterMs, 95),
                percentile(f.heardAfterMs, 100));
    std::printf("  notes of a demonstration with words over them: %d of %d\n", f.notesCovered, f.notes);
    std::printf("  the game's wake-ups in a second of thinking, speech on: %ld\n", f.thinkingWakeUps);
}

}  // namespace bench

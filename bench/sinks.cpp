// The game's sound at a real sound server's sink (sinks.h).
#include "sinks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace bench {

namespace {

// Where a sound is loud (a sample over 1000): from its first sound to its
// last loud sample. Nowhere there do the game's three sounds have more than
// two samples in a row within ±8.
size_t loudLength(const Sound& sound) {
    size_t last = sound.onset;
    for (size_t i = sound.onset; i < sound.samples.size(); ++i) {
        if (std::abs(sound.samples[i]) > 1000) last = i;
    }
    return last - sound.onset;
}

// The dropouts in a note heard at the sink from `at`: each stretch of 16
// samples (0.36 ms) or more of silence where the sound itself is loud.
// (Whatever the server does to the samples, resampling them or mixing them
// in floats, a gap in the stream is silence.)
int dropoutsIn(const std::vector<int16_t>& heard, size_t at, const Sound& sound) {
    const size_t kGap = 16;
    const size_t loudEnd = at + loudLength(sound);
    const size_t end = std::min(heard.size(), loudEnd);
    int dropouts = 0;
    size_t quiet = 0;
    for (size_t i = at; i < end; ++i) {
        quiet = std::abs(heard[i]) <= 8 ? quiet + 1 : 0;
        if (quiet == kGap) ++dropouts;
    }
    // A note cut short: its end missing from the recording.
    if (end < loudEnd) ++dropouts;
    return dropouts;
}

}  // namespace

Stretch aSecondOf(pid_t game, const PulseServer& server) {
    ThreadWakeUps gameBefore = wakeUpsByThread(game);
    ThreadTimes gameCpu = cpuByThread(game);
    std::vector<ThreadWakeUps> serverBefore;
    std::vector<ThreadTimes> serverCpu;
    for (pid_t pid : server.pids()) {
        serverBefore.push_back(wakeUpsByThread(pid));
        serverCpu.push_back(cpuByThread(pid));
    }
    auto at = Clock::now();
    sleepFor(kIdle);
    auto wall = Clock::now() - at;
    Stretch s;
    s.gameThreads = wakeUpRates(gameBefore, wakeUpsByThread(game), wall);
    s.gameCpu = 100 * cpuBetween(gameCpu, cpuByThread(game), game).process / ms(wall);
    for (size_t i = 0; i < server.pids().size(); ++i) {
        pid_t pid = server.pids()[i];
        s.serverWakeUps += sum(wakeUpRates(serverBefore[i], wakeUpsByThread(pid), wall));
        s.serverCpu += 100 * cpuBetween(serverCpu[i], cpuByThread(pid), pid).process / ms(wall);
    }
    s.sinkState = server.sinkState();
    return s;
}

OnPulse playOnPulse(const std::string& display, Player& player, const Sound (&sounds)[3],
                    int rounds, PulseServer::Kind kind, bool underLoad) {
    PulseServer server(kind);
    Recorder recorder(server);
    if (!recorder.settled(Ms(10000))) fail("the sink's monitor records nothing");
    std::unique_ptr<Load> load;
    OnPulse on;
    if (underLoad) {
        load = std::make_unique<Load>(rounds < 6);
        on.loadProcesses = load->processes();
    }
    // On PipeWire the game chooses SDL's own PipeWire driver, as on a
    // desktop session.
    const auto env = kind == PulseServer::pipewire ? server.sessionEnv() : server.env();
    struct Seen {
        Clock::time_point at;
        int note;
    };
    std::vector<Seen> firstSeen;
    for (int g = 0; g < (rounds < 6 ? 1 : 5); ++g) {
        Folder folder;
        Game game(folder.path(), display, CAROLIME_GAME, env, asAPlayer);
        if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
        if (player.waitFor("observez", Ms(10000)) != "observez") fail("no demonstration");
        std::string shown = player.waitFor([](const std::string& s) { return noteOf(s) >= 0; }, Ms(5000));
        if (shown == "timeout") fail("no first note");
        firstSeen.push_back({Clock::now(), noteOf(shown)});
        player.press("Escape");  // judged once the demonstration is over
        if (player.waitFor("gameOver", Ms(10000)) != "gameOver") fail("no end screen");
        player.press("Escape");
        if (game.exitStatus(Ms(5000)) != 0) fail("the game did not end well: " + game.errors());
    }
    Folder folder;
    Game game(folder.path(), display, CAROLIME_GAME, env, asAPlayer);
    if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
    const pid_t pid = game.pid();
    auto resting = [&] { return outputResting(pid, server); };
    auto pinger = std::make_unique<Pinger>(display, player.window());

    struct Key {
        Clock::time_point at;
        int note;
        bool afterRest;
    };
    std::vector<Key> keys;
    for (int round = 1;; ++round) {
        std::optional<std::vector<int>> sequence = player.watchDemonstration(Ms(60000));
        if (!sequence) fail("the demonstration did not run");
        if (round > rounds) break;
        bool rested = eventually(resting, Ms(3000));
        for (size_t i = 0; i < sequence->size(); ++i) {
            int note = (*sequence)[i];
            if (i > 0) sleepFor(keys.back().at + Ms(1000) - Clock::now());
            keys.push_back({Clock::now(), note, i == 0 && rested});
            player.press(arrowFor(note));
            std::string shown = "note" + std::to_string(note);
            if (player.waitFor(shown, Ms(2000)) != shown) fail("the answer was not shown");
        }
        if (player.waitFor("bravo", Ms(3000)) != "bravo") fail("no Bravo");
    }

    // (Pinged no longer: the game's sleep is measured next.)
    on.pings = pinger->stop();
    pinger.reset();
    load.reset();
    std::vector<int16_t> heard = recorder.stop();
    for (const Seen& seen : firstSeen) {
        size_t onset = onsetIn(heard, recorder.frameAfter(seen.at - Ms(30)));
        auto arrived = recorder.arrivalOf(onset);
        if (!arrived) continue;
        on.first.push_back(ms(*arrived - seen.at));
        on.firstDropouts += dropoutsIn(heard, onset, sounds[seen.note]);
    }
    for (const Key& key : keys) {
        size_t onset = onsetIn(heard, recorder.frameAfter(key.at - Ms(30)));
        auto arrived = recorder.arrivalOf(onset);
        ++on.notes;
        if (!arrived) continue;
        (key.afterRest ? on.restDropouts : on.openDropouts) += dropoutsIn(heard, onset, sounds[key.note]);
        (key.afterRest ? on.afterRest : on.quick).push_back(ms(*arrived - key.at));
        // (PipeWire mixes at 48 kHz in floats: what it plays is not the
        // samples themselves.)
        int glitches = 0;
        if (kind == PulseServer::pulseaudio && standsWhole(heard, onset, sounds[key.note], &glitches)) {
            ++(glitches ? on.glitched : on.whole);
        }
    }
    // The game said its sound was off: the server kept it waiting past its
    // bound. A figure would be missing or wrong, so the bench fails; but a
    // quick run among the tests, on a machine that runs many at once, only
    // needs the bench to work, and fails only with no note heard at all.
    auto soundWasOn = [&] {
        if (game.errors().find("sound is off") == std::string::npos) return;
        if (!quick() || on.first.size() + on.afterRest.size() + on.quick.size() == 0) {
            fail("no sound on the server: " + game.errors());
        }
        std::fprintf(stderr, "(on a busy machine the game said: %s)\n", game.errors().c_str());
    };
    if (underLoad) {
        player.press("Escape");
        if (player.waitFor("gameOver", Ms(10000)) != "gameOver") fail("no end screen");
        player.press("Escape");
        if (game.exitStatus(Ms(5000)) != 0) fail("the game did not end well: " + game.errors());
        soundWasOn();
        return on;
    }
    // The player thinks, with nothing recording: the sink may sleep.
    eventually([&] { return resting() && server.sinkState() == "SUSPENDED"; }, Ms(3000));
    sleepFor(Ms(200));  // the server's own news of it to the game are over
    on.thinking = aSecondOf(pid, server);
    player.press("Escape");
    if (player.waitFor("gameOver", Ms(10000)) != "gameOver") fail("no end screen");
    eventually([&] { return resting() && server.sinkState() == "SUSPENDED"; }, Ms(3000));
    sleepFor(Ms(200));
    on.endScreen = aSecondOf(pid, server);
    player.press("Escape");
    if (game.exitStatus(Ms(5000)) != 0) fail("the game did not end well: " + game.errors());
    soundWasOn();
    return on;
}

FloorKeys floorOnPulse(const std::string& display, Player& player, PulseServer::Kind kind, int presses) {
    PulseServer server(kind);
    Recorder recorder(server);
    if (!recorder.settled(Ms(10000))) fail("the sink's monitor records nothing");
    Folder folder;
    // Its driver chosen as the game's would be on that server.
    Game::Env env = kind == PulseServer::pipewire ? server.sessionEnv() : server.env();
    if (kind == PulseServer::pipewire) env.push_back({"SDL_AUDIODRIVER", "pipewire"});
    Game floor(folder.path(), display, CAROLIME_FLOOR, env, asAPlayer);
    if (!player.findWindow(Ms(5000))) fail("no window for the floor: " + floor.errors());
    // Its output has rested by then. Every third key comes after a rest,
    // the others a second after the last, as the game's answers come.
    sleepFor(Ms(2500));
    std::vector<Clock::time_point> keys;
    for (int k = 0; k < presses; ++k) {
        keys.push_back(Clock::now());
        player.press(arrowFor(k % 3));
        sleepFor(keys.back() + Ms(k % 3 == 2 ? 2500 : 1000) - Clock::now());
    }
    player.press("Escape");
    if (floor.exitStatus(Ms(5000)) != 0) fail("the floor did not end well");
    std::vector<int16_t> heard = recorder.stop();
    FloorKeys times;
    for (size_t k = 0; k < keys.size(); ++k) {
        size_t onset = onsetIn(heard, recorder.frameAfter(keys[k] - Ms(30)));
        if (auto arrived = recorder.arrivalOf(onset)) {
            (k % 3 == 0 ? times.afterRest : times.open).push_back(ms(*arrived - keys[k]));
        }
    }
    return times;
}

void printOnServer(const char* title, const OnPulse& on, bool pulseaudio) {
    std::printf("\non %s, its monitor recorded:\n", title);
    if (on.loadProcesses) {
        std::printf("(%zu busy process(es) beside the game%s)\n", on.loadProcesses,
                    quick() ? ", at the lowest priority: a quick run" : ", one a core");
    }
    std::printf("%-46s %9s %9s %9s %9s  %-5s %4s\n", "", "min", "median", "p95", "max", "", "n");
    for (const auto& [what, values] :
         {std::pair{"a game's first note seen -> its sound at the sink", &on.first},
          std::pair{"key down -> its sound at the sink, after a rest", &on.afterRest},
          std::pair{"key down -> its sound at the sink, output open", &on.quick}}) {
        if (values->empty()) {
            std::printf("%-46s %9s\n", what, "none");
            continue;
        }
        std::printf("%-46s %9.2f %9.2f %9.2f %9.2f  %-5s %4zu\n", what,
                    *std::min_element(values->begin(), values->end()), percentile(*values, 50),
                    percentile(*values, 95), *std::max_element(values->begin(), values->end()),
                    "ms", values->size());
    }
    if (!on.pings.empty()) {
        std::printf("window manager's ping -> answer through the rounds: median %.2f ms, max "
                    "%.2f ms (%zu pings)\n",
                    percentile(on.pings, 50), *std::max_element(on.pings.begin(), on.pings.end()),
                    on.pings.size());
    }
    std::printf("dropouts (0.36 ms or more of silence inside a note, or a note cut): %d in the "
                "%zu first notes, %d in the %zu after a rest, %d in the %zu with the output "
                "open\n",
                on.firstDropouts, on.first.size(), on.restDropouts, on.afterRest.size(),
                on.openDropouts, on.quick.size());
    if (pulseaudio) {
        std::printf("answers' notes at the sink: %d of %d whole, %d more never cut but with a "
                    "glitch (the server or the recorder kept waiting)\n",
                    on.whole, on.notes, on.glitched);
    }
    if (on.loadProcesses) return;  // (not measured under load)
    for (const auto& [what, stretch] : {std::pair{"waiting for a key", &on.thinking},
                                        std::pair{"on the end screen", &on.endScreen}}) {
        std::printf("%s: the game %.1f wake-ups a second in all, %.2f %% of a core; the "
                    "server %.1f wake-ups a second, %.2f %% of a core; its sink %s\n",
                    what, sum(stretch->gameThreads), stretch->gameCpu, stretch->serverWakeUps,
                    stretch->serverCpu, stretch->sinkState.c_str());
        printThreads("  the game's threads", stretch->gameThreads);
    }
}

}  // namespace bench

// How the built game responds, measured from outside as a player meets it.
// The game runs under an X server of the bench's own, in a fresh folder; the
// bench presses real keys (XTest) and reads the window's pixels back from the
// X server. SDL's disk sound driver writes what the mixer hands over toward
// the sound device into a file, which grows as each buffer goes: its growth,
// timed against the key presses, tells when each note's first sound left.
//
// The parts: harness.* (what they share), disk_sound.* (the disk driver's
// stream), games.* (games played on it), sinks.* (the sound at the sinks of
// real servers), desktops.* (the sound on desktops as they are set up),
// speech.* (the game said aloud),
// wine.* (the Windows game under Wine: --wine FOLDER PREFIX, alone). This
// file runs them and prints the table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <vector>

#include "desktops.h"
#include "disk_sound.h"
#include "games.h"
#include "harness.h"
#include "sinks.h"
#include "speech.h"
#include "wine.h"

using namespace bench;

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "--wine") == 0) {
        // The Windows game's folder (scripts/windows) and a Wine prefix
        // made ready: 15 games with SDL's own driver, 5 with each other;
        // and the floor's Windows build, if named, after each of the 15.
        try {
            std::fprintf(stderr, "the Windows game under Wine...\n");
            // (Wine takes its prefix by its whole path only.)
            printUnderWine(playUnderWine(std::filesystem::absolute(argv[2]), std::filesystem::absolute(argv[3]), 15,
                                         argc == 5 ? std::filesystem::absolute(argv[4]) : std::filesystem::path()));
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "carolime_game_bench: %s\n", e.what());
            return 1;
        }
    }
    if (argc == 2 && std::strcmp(argv[1], "--speech") == 0) {
        // The game said aloud, alone: three games.
        try {
            Xvfb server;
            Player player(server.display());
            const SpeechFigures said = measureSpeech(server.display(), player, 3);
            const SpeechFigures restarted = measureSpeech(server.display(), player, 2, true);
            printSpeech(said);
            std::printf("after speech-dispatcher was stopped and started again, in the first turn:\n");
            printSpeech(restarted);
            return 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "carolime_game_bench: %s\n", e.what());
            return 1;
        }
    }
    // A quick run, for the tests, may be one part of the whole: the parts
    // are played one after another in a whole run, whose figures they are,
    // and side by side, a process each, when the tests only see them run.
    const char* const parts[] = {"game", "pulseaudio", "pipewire", "floor", "desktops"};
    std::string part;
    bool understood = argc == 1;
    if (argc >= 2 && argc <= 3 && std::strcmp(argv[1], "--quick") == 0) {
        startUpRuns = 1;
        answersWanted = 3;
        if (argc == 3) part = argv[2];
        understood = argc == 2 || std::find(std::begin(parts), std::end(parts), part) != std::end(parts);
    }
    if (!understood) {
        std::fprintf(stderr,
                     "usage: %s [--quick [game|pulseaudio|pipewire|floor|desktops] | --speech | --wine FOLDER "
                     "PREFIX [FLOOR_EXE]]\n",
                     argv[0]);
        return 2;
    }
    auto wants = [&part](const char* name) { return part.empty() || part == name; };
    try {
        Xvfb server;
        Player player(server.display());
        Granted granted;
        const Sound sounds[3] = {loadSound("songs/trumpet.wav"), loadSound("songs/guitar.wav"),
                                 loadSound("songs/banjo.wav")};

        StartUps startUps;
        Play play;
        std::vector<double> pings;
        if (wants("game")) {
            Folder probeFolder;
            granted = probeAudio(probeFolder.path());
            std::fprintf(stderr, "starting the game %d times...\n", startUpRuns);
            startUps = measureStartUps(server.display(), player);
            std::fprintf(stderr, "playing one game to %zu timed answers...\n", answersWanted);
            play = playOneGame(server.display(), player, sounds);
            const int pingRounds = quick() ? 1 : 3;
            std::fprintf(stderr, "playing %d rounds while a window manager pings...\n", pingRounds);
            pings = pingThroughOneGame(server.display(), player, pingRounds);
        }

        const int pulseRounds = quick() ? 2 : 6;
        OnPulse pulse, pipewire, pulseLoaded, pipewireLoaded;
        if (wants("pulseaudio")) {
            std::fprintf(stderr, "playing %d rounds with sound through PulseAudio...\n", pulseRounds);
            pulse = playOnPulse(server.display(), player, sounds, pulseRounds, PulseServer::pulseaudio);
        }
        if (wants("pipewire")) {
            std::fprintf(stderr, "playing %d rounds with sound through PipeWire...\n", pulseRounds);
            pipewire = playOnPulse(server.display(), player, sounds, pulseRounds, PulseServer::pipewire);
        }
        if (wants("pulseaudio")) {
            std::fprintf(stderr, "the same through PulseAudio under load...\n");
            pulseLoaded = playOnPulse(server.display(), player, sounds, pulseRounds, PulseServer::pulseaudio, true);
        }
        if (wants("pipewire")) {
            std::fprintf(stderr, "the same through PipeWire under load...\n");
            pipewireLoaded = playOnPulse(server.display(), player, sounds, pulseRounds, PulseServer::pipewire, true);
        }

        FloorStartUps floor;
        FloorKeys floorPulse, floorPipeWire;
        if (wants("floor")) {
            std::fprintf(stderr, "the floor of the game's stack: its start-up and its keys...\n");
            floor = floorStartUps(server.display(), player);
            const int floorPresses = quick() ? 3 : 15;
            floorPulse = floorOnPulse(server.display(), player, PulseServer::pulseaudio, floorPresses);
            floorPipeWire = floorOnPulse(server.display(), player, PulseServer::pipewire, floorPresses);
        }
        std::vector<DesktopRow> desktops;
        if (wants("desktops")) {
            std::fprintf(stderr, "playing on desktops as they are set up...\n");
            desktops = playOnDesktops(server.display(), player);
        }
        SpeechFigures speech, speechRestarted;
        if (!quick()) {
            std::fprintf(stderr, "three games said aloud...\n");
            speech = measureSpeech(server.display(), player, 3);
            std::fprintf(stderr, "two games said aloud, speech-dispatcher restarted in each...\n");
            speechRestarted = measureSpeech(server.display(), player, 2, true);
        }

        StreamClock clock(play.growths, granted.bytes, granted.lag);
        SoundTimings heard;
        if (wants("game")) {
            if (clock.empty()) fail("the disk sound driver wrote nothing");
            heard = listen(play.answers, play.stream, clock, granted, sounds);
        }

        double bufferMs = 1000.0 * granted.frames / kRate;
        std::printf("\nCarolime 3, release build, under Xvfb; sound through SDL's disk driver\n");
        std::printf("%d start-ups; one game of %d rounds, %zu answers\n\n", startUpRuns,
                    play.rounds, play.answers.size());
        std::printf("%-46s %9s %9s %9s  %-5s %4s\n", "", "median", "p95", "max", "", "n");
        printRow("start-up: exec -> white window visible", startUps.toWhite, "ms");
        printRow("start-up: exec -> \"Observez attentivement !\"", startUps.toObservez, "ms");
        printRow("the stack's floor (floor.cpp): exec -> white window", floor.toWhite, "ms");
        printRow("key down -> answered note visible", play.picture, "ms");
        printRow("key down -> its sound handed to the device", heard.latency, "ms");
        printRow("CPU over a round, whole process", play.roundCpu, "%");
        printRow("CPU over a round, game thread", play.roundGameCpu, "%");
        printRow("CPU waiting for a key, whole process", play.idleCpu, "%");
        printRow("CPU waiting for a key, game thread", play.idleGameCpu, "%");
        printRow("game thread wake-ups waiting for a key", play.idleWakeUps, "/s");
        printRow("window manager's ping -> answer, whole game", pings, "ms");
        printRow("peak resident set size over the game",
                 play.peakRss ? std::vector<double>{play.peakRss} : std::vector<double>{}, "MiB");
        printRow("the stack's floor: peak resident set size", floor.peakRss, "MiB");

        if (wants("game")) {
            std::vector<double> picture = play.picture;
            std::sort(picture.begin(), picture.end());
            std::printf("\nkey -> picture: fastest %.2f ms, median - fastest = %.2f ms\n", picture.front(),
                        percentile(picture, 50) - picture.front());
            std::printf(
                "sound buffer granted: %d frames (%.1f ms), %d bytes a callback, one every "
                "%.2f ms (the disk driver shows it %d buffer(s) late)\n",
                granted.frames, bufferMs, granted.bytes, granted.periodMs, granted.lag);
            std::printf(
                "sound stream: %d of %zu answers' sounds found, %d of them whole to the last "
                "sample; at worst %.2f ms a buffer between two sightings (a buffer lasts %.2f ms)\n",
                static_cast<int>(heard.latency.size()), play.answers.size(), heard.whole, clock.longestGap(),
                bufferMs);
            std::printf(
                "SDL's sound thread: %.2f %% of a core calling back for silence, %.2f %% paused "
                "(no callback at all)\n",
                granted.mixingCpu, granted.pausedCpu);
            printThreads("\nwaiting for a key, last turn", play.idleThreads);
            printThreads("on the end screen", play.endThreads);
        }
        if (wants("pulseaudio")) printOnServer("a PulseAudio server of the bench's own (a null sink)", pulse, true);
        if (wants("pipewire")) {
            printOnServer("a PipeWire server of the bench's own (its dummy sink, through SDL's PipeWire driver)",
                          pipewire, false);
        }
        if (wants("pulseaudio")) printOnServer("the PulseAudio server, under load", pulseLoaded, true);
        if (wants("pipewire")) printOnServer("the PipeWire server, under load", pipewireLoaded, false);
        if (wants("floor")) {
            std::printf("\nthe stack's floor (floor.cpp, %d frames, its output resting as the game's), key down "
                        "-> its sound at the sink:\n",
                        kBufferFrames);
            printRow("  PulseAudio, after a rest", floorPulse.afterRest, "ms");
            printRow("  PulseAudio, output open", floorPulse.open, "ms");
            printRow("  PipeWire (its driver), after a rest", floorPipeWire.afterRest, "ms");
            printRow("  PipeWire (its driver), output open", floorPipeWire.open, "ms");
        }
        // The game against the floor of its stack, median for median: what
        // the game's own work adds to what SDL does with the same settings.
        std::printf("\nthe game against its floor (the game's median / the floor's):\n");
        auto against = [](const char* what, const std::vector<double>& game,
                          const std::vector<double>& floorOf) {
            if (game.empty() || floorOf.empty()) {
                std::printf("  %-52s not measured\n", what);
                return;
            }
            const double ratio = percentile(game, 50) / percentile(floorOf, 50);
            std::printf("  %-52s %5.2fx  (%+.1f %%)\n", what, ratio, 100.0 * (ratio - 1.0));
        };
        against("start-up: exec -> white window", startUps.toWhite, floor.toWhite);
        against("peak resident set size", play.peakRss ? std::vector<double>{play.peakRss} : std::vector<double>{},
                floor.peakRss);
        against("key down -> sound at the sink, after a rest, PulseAudio", pulse.afterRest,
                floorPulse.afterRest);
        against("key down -> sound at the sink, output open, PulseAudio", pulse.quick, floorPulse.open);
        against("key down -> sound at the sink, after a rest, PipeWire", pipewire.afterRest,
                floorPipeWire.afterRest);
        against("key down -> sound at the sink, output open, PipeWire", pipewire.quick, floorPipeWire.open);
        if (wants("desktops")) printDesktops(desktops);
        if (!quick()) {
            printSpeech(speech);
            std::printf("after speech-dispatcher was stopped and started again, in the first turn:\n");
            printSpeech(speechRestarted);
        }
        if (heard.silent) std::printf("%d answers had no sound in the stream\n", heard.silent);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "carolime_game_bench: %s\n", e.what());
        return 1;
    }
}

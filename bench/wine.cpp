// The Windows game under Wine (wine.h).
#include "wine.h"

#include <cstdio>
#include <optional>
#include <set>
#include <tuple>

#include "games.h"
#include "robot_listen.h"
#include "robot_wine.h"

namespace bench {

namespace {

// The moments its answers' keys reached the sink, of a game whose rounds
// 1 and 2 were played right (each round's demonstration, then its
// answers).
void keysHeard(const std::vector<int16_t>& recorded, const Recorder& recorder, const std::vector<Played>& played,
               std::vector<double>& into) {
    // The list holds each round's demonstration, then its answers, and round r has r of each. For
    // two full rounds that is six entries: 0 demonstrates, 1 answers, 2 and 3 demonstrate, 4 and 5
    // answer, so the keys measured are 1, 4 and 5.
    size_t at = 0;
    for (size_t round = 1; at < played.size(); ++round) {
        at += round;  // the demonstration
        // The bound on the list's size ends the walk at a list that stops partway through a round.
        for (size_t answer = 0; answer < round && at < played.size(); ++answer, ++at) {
            // A key whose note is not heard within half a second adds no figure, so the medians
            // speak only of keys that were heard.
            if (std::optional<Ms> late = firstHeardAfter(recorded, recorder, played[at], Ms(500))) {
                into.push_back(static_cast<double>(late->count()));
            }
        }
    }
}

// The Linux build played the same way, on the same X server, to a sink of
// its own: its answers' keys to the sink.
void playLinuxOne(const std::string& display, std::vector<double>& keys) {
    // Locals are destroyed in reverse order: the game goes before its folder, and the sound server
    // goes last, after everything that uses it. Keep the declarations in this order.
    PulseServer server;
    Recorder recorder(server);
    if (!recorder.settled(Ms(10000))) fail("the sink's monitor records nothing");
    Player player(display);
    Folder folder;
    Game game(folder.path(), display, CAROLIME_GAME, {{"PULSE_SERVER", server.address()}});
    if (!player.findWindow(Ms(20000))) fail("no window for the Linux game: " + game.errors());
    std::optional<std::vector<Played>> played = playRight(player, 1, 2);
    // Escape must wait for the third round's opening message, so that both builds are cut off at
    // the same point. A second Escape then leaves the end screen, where the game blocks until it
    // gets one.
    if (played && player.waitFor("observez", Ms(10000)) == "observez") player.press("Escape");
    if (played && player.waitFor("gameOver", Ms(10000)) == "gameOver") player.press("Escape");
    // The status is not looked at: this game is here for its keys' timings, and a bad end does not
    // discard them.
    game.exitStatus(Ms(10000));
    std::vector<int16_t> recorded = recorder.stop();
    if (played) keysHeard(recorded, recorder, *played, keys);
}

// One game of two rounds played right, then Escape twice as the third
// round begins (a score of 3); its row's figures added to.
void playOne(const std::filesystem::path& built, const std::filesystem::path& prefix,
             const std::string& display, const char* driver, WineRow& row, std::vector<double>& startUps,
             std::vector<double>& toWhite, std::vector<double>* keys) {
    PulseServer server;
    Recorder recorder(server);
    if (!recorder.settled(Ms(10000))) fail("the sink's monitor records nothing");
    Game::Env env = {{"PULSE_SERVER", server.address()}};
    if (driver) env.push_back({"SDL_AUDIODRIVER", driver});
    Player player(display);
    // Read before the game is constructed, so both start-up figures take in everything its
    // constructor does.
    const Clock::time_point started = Clock::now();
    WindowsGame windows(built, prefix, display, env);
    // Counted before anything can go wrong: a game that returns early below still weighs in the
    // row's total without being counted right.
    ++row.games;
    if (!player.findWindow(Ms(60000))) fail("no window under Wine: " + windows.said() + windows.wineSaid());
    const FirstPictures seen = watchStartUp(player, true, Ms(30000));
    if (!seen.observez) return;
    startUps.push_back(ms(*seen.observez - started));
    toWhite.push_back(ms(*seen.white - started));
    std::optional<std::vector<Played>> played = playRight(player, 1, 2);
    if (played) {
        // Kept so that the table can tell how many different notes the games began with.
        row.firstNotes.push_back(played->front().note);
        if (player.waitFor("observez", Ms(10000)) == "observez") player.press("Escape");
    }
    const bool ended = played && player.waitFor("gameOver", Ms(10000)) == "gameOver";
    if (ended) player.press("Escape");
    // Right means the whole course: both rounds, the end screen, a zero exit status and the exact
    // score file. The score is 3 because it counts rounds begun, and the third had begun when
    // Escape came. The exit is waited for only where the end screen was seen.
    const bool right = ended && windows.game().exitStatus(Ms(20000)) == 0 &&
                       readFile(windows.folder() / "score.txt") == "Record : 3\r\nDernier Score : 3\r\n";
    row.right += right;
    std::vector<int16_t> recorded = recorder.stop();
    if (!played) return;
    // Demonstrated notes count as well as answered ones: a full game adds 1 + 1 + 2 + 2 = 6.
    row.notes += static_cast<int>(played->size());
    if (keys) keysHeard(recorded, recorder, *played, *keys);
    Heard heard = listenTo(recorded, recorder, *played, Ms(500));
    row.heard += heard.heard;
    row.whole += heard.whole;
    // Compared with all the notes played, not just those heard, so a note that is missing
    // altogether also gets the recording described.
    if (heard.whole < static_cast<int>(played->size())) {
        std::fprintf(stderr, "%s", describeHeard(recorded, recorder, *played, Ms(500)).c_str());
    }
}

// A floor in the game's place in its folder (the same libraries and media
// beside it), started as the game is: exec -> its white window (into
// `toWhite`); with `keys`, then three keys a second apart, its output open
// (floor.cpp rests it after ten seconds without a note, as the game does),
// each key -> its note at the sink.
void playFloorOne(const std::filesystem::path& built, const std::filesystem::path& floor,
                  const std::filesystem::path& prefix, const std::string& display, std::vector<double>& toWhite,
                  std::vector<double>* keys) {
    PulseServer server;
    Recorder recorder(server);
    if (!recorder.settled(Ms(10000))) fail("the sink's monitor records nothing");
    Player player(display);
    const Clock::time_point started = Clock::now();
    // The callback puts the floor's program under the game's own file name, so the launch is the
    // same for both. The overwrite option is needed because copying onto an existing file is
    // otherwise an error.
    WindowsGame windows(built, prefix, display, {{"PULSE_SERVER", server.address()}},
                        [&](const std::filesystem::path& folder) {
                            std::filesystem::copy_file(floor, folder / "carolime3.exe",
                                                       std::filesystem::copy_options::overwrite_existing);
                        });
    const std::string name = floor.filename().string();
    if (!player.findWindow(Ms(60000))) fail("no window for " + name + " under Wine: " + windows.wineSaid());
    const FirstPictures seen = watchStartUp(player, false, Ms(30000));
    if (!seen.white) fail(name + " showed no white window under Wine");
    toWhite.push_back(ms(*seen.white - started));
    std::vector<Played> pressed;
    // Without `keys` no key is pressed, so `pressed` stays empty and the last loop never reaches
    // through the null pointer.
    for (int note = 0; keys && note < 3; ++note) {
        sleepMs(1000);
        // The time is taken before the press, so the cost of sending the key is part of the
        // figure.
        pressed.push_back({note, Clock::now()});
        player.press(arrowFor(note));
    }
    // Gives the last note more than the half second in which it is looked for before Escape ends
    // the program.
    if (keys) sleepMs(1000);
    player.press("Escape");
    if (windows.game().exitStatus(Ms(20000)) != 0) fail(name + " did not end well under Wine");
    std::vector<int16_t> recorded = recorder.stop();
    for (const Played& key : pressed) {
        if (std::optional<Ms> late = firstHeardAfter(recorded, recorder, key, Ms(500))) {
            keys->push_back(static_cast<double>(late->count()));
        }
    }
}

}  // namespace

// One X server and one window manager serve the whole run, while each game or floor gets a sound
// server and a recorder of its own, so no recording holds another's notes.
UnderWine playUnderWine(const std::filesystem::path& built, const std::filesystem::path& prefix, int games,
                        const std::filesystem::path& floor) {
    Xvfb display;
    WindowManager manager(display.display());
    UnderWine wine;
    // Null leaves SDL_AUDIODRIVER out of what the game is given. It also marks the one row that
    // Linux games and floors accompany.
    const char* const drivers[] = {nullptr, "directsound", "winmm"};
    // (The least SDL 2 program, built beside the floor.)
    const std::filesystem::path minimal = floor.empty() ? floor : floor.parent_path() / "carolime_floor_sdl2.exe";
    for (const char* driver : drivers) {
        WineRow row;
        row.driver = driver ? driver : "SDL's choice (wasapi)";
        // Rounded up, so that even a single game gives the other drivers one each: 10 games give
        // them 4, and 1 gives 1.
        const int count = driver ? (games + 2) / 3 : games;
        std::fprintf(stderr, "  %d games, %s...\n", count, row.driver.c_str());
        for (int game = 0; game < count; ++game) {
            // (With SDL's own driver, a Linux game first, the same way.)
            if (!driver) playLinuxOne(display.display(), wine.linuxKeys);
            // Start-ups are pooled over all three drivers, but key timings are kept for SDL's own
            // choice alone, the one the Linux games and the floor are set against.
            playOne(built, prefix, display.display(), driver, row, wine.startUps, wine.toWhite,
                    driver ? nullptr : &wine.wineKeys);
            // The floor runs right after each game rather than in a batch at the end, so a machine
            // that slows during the run slows both sides of the comparison.
            if (!driver && !floor.empty()) {
                playFloorOne(built, floor, prefix, display.display(), wine.floorToWhite, &wine.floorKeys);
                if (std::filesystem::exists(minimal)) {
                    playFloorOne(built, minimal, prefix, display.display(), wine.minimalToWhite, nullptr);
                }
            }
        }
        wine.rows.push_back(row);
    }
    return wine;
}

void printUnderWine(const UnderWine& wine) {
    std::printf("\nthe Windows game under Wine (a window manager, Wine's PulseAudio driver to a null sink):\n");
    printRow("start-up: exec -> \"Observez attentivement !\"", wine.startUps, "ms");
    printRow("start-up: exec -> the first picture (white)", wine.toWhite, "ms");
    printRow("key -> its note at the sink, under Wine", wine.wineKeys, "ms");
    printRow("key -> its note at the sink, the Linux build", wine.linuxKeys, "ms");
    printRow("the floor under Wine: exec -> white window", wine.floorToWhite, "ms");
    printRow("the floor under Wine: key -> its note at the sink", wine.floorKeys, "ms");
    printRow("the least SDL 2 program: exec -> white window", wine.minimalToWhite, "ms");
    if (!wine.wineKeys.empty() && !wine.linuxKeys.empty()) {
        const double wm = percentile(wine.wineKeys, 50), lm = percentile(wine.linuxKeys, 50);
        // A ratio above 1 means Wine is slower: medians of 60 and 40 ms print as 1.50x (+20 ms). A
        // zero median on the Linux side prints 0.00x instead of dividing by it.
        std::printf("key -> sink, median: Wine %.0f ms, Linux %.0f ms: %.2fx (%+.0f ms)\n", wm, lm,
                    lm > 0 ? wm / lm : 0.0, wm - lm);
    }
    // The game under Wine against the floor of its stack under Wine,
    // median for median.
    for (const auto& [what, game, floor] :
         {std::tuple{"start-up to the first picture, against its floor", &wine.toWhite, &wine.floorToWhite},
          std::tuple{"start-up to the first picture, against the least SDL 2 program", &wine.toWhite,
                     &wine.minimalToWhite},
          std::tuple{"key -> its note at the sink, against its floor", &wine.wineKeys, &wine.floorKeys}}) {
        // A run without a floor, or without the least program beside it, leaves that list empty,
        // and its comparison is left out.
        if (game->empty() || floor->empty()) continue;
        const double gm = percentile(*game, 50), fm = percentile(*floor, 50);
        std::printf("under Wine, %s: the game %.0f ms, the other %.0f ms: %.2fx (%+.0f ms)\n", what, gm, fm,
                    fm > 0 ? gm / fm : 0.0, gm - fm);
    }
    std::printf("%-28s %10s %14s %14s %12s\n", "SDL's sound driver", "games right", "notes heard",
                "heard whole", "first notes");
    for (const WineRow& row : wine.rows) {
        // The set drops repeats: first notes 0, 2, 2, 1 make 3 kinds, while games that all began
        // alike would show 1.
        std::set<int> kinds(row.firstNotes.begin(), row.firstNotes.end());
        char right[24], heard[24], whole[24], first[24];
        std::snprintf(right, sizeof right, "%d of %d", row.right, row.games);
        std::snprintf(heard, sizeof heard, "%d of %d", row.heard, row.notes);
        // Out of the notes heard, not those played: with 12 played, 11 heard and 10 whole, the row
        // reads "11 of 12", then "10 of 11".
        std::snprintf(whole, sizeof whole, "%d of %d", row.whole, row.heard);
        std::snprintf(first, sizeof first, "%zu kinds", kinds.size());
        std::printf("%-28s %10s %14s %14s %12s\n", row.driver.c_str(), right, heard, whole, first);
    }
}

}  // namespace bench

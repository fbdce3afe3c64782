// The game's sound on desktops as they are set up (desktops.h).
#include "desktops.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>

#include "robot_listen.h"

namespace bench {

namespace {

// A game of `rounds` rounds on the server, its sink recorded from before
// the game starts, `during` done after the first round's demonstration
// (the notes counted are those after it then). `exact`: the server plays
// the game's samples as they are (PulseAudio; not PipeWire, which mixes in
// floats at its own rate).
DesktopRow play(const std::string& setUp, const std::string& display, Player& player,
                PulseServer& server, const Game::Env& env, int rounds, bool exact,
                const std::function<void()>& during = nullptr) {
    // Plays one set-up from start to finish and fails hard if the game leaves its script. Game and
    // recorder run side by side, and the notes are matched against the recording only after both
    // have ended, so the analysis cannot disturb the timing.
    DesktopRow row;
    row.setUp = setUp;
    // Held by pointer so that it can be replaced once `during` has run. It must have settled
    // before the game starts, or the first note could sound before the recording does.
    auto recorder = std::make_unique<Recorder>(server);
    if (!recorder->settled(Ms(10000))) fail("the sink's monitor records nothing");
    Folder folder;
    Game game(folder.path(), display, CAROLIME_GAME, env, asAPlayer);
    Said said(game);
    if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
    std::vector<Played> played, counted;
    // The opening demonstration has to be a single note, because the answer below presses only the
    // last note seen.
    std::optional<std::vector<Played>> first = watchTimed(player, Ms(30000));
    if (!first || first->size() != 1) fail(setUp + ": the first demonstration did not run");
    played = *first;
    // With an event, `counted` stays empty here: the first note belongs to the sound before the
    // event, and its samples go with the recorder that is replaced.
    if (during) {
        during();
        recorder = std::make_unique<Recorder>(server);  // (on the server as it is now)
        if (!recorder->settled(Ms(10000))) fail("the sink's monitor records nothing");
    } else {
        counted = *first;
    }
    // The first round's answer, then the rounds after.
    sleepFor(first->back().at + Ms(1000) - Clock::now());
    // The time is taken before the key is pressed, so the search for the answer's sound cannot
    // begin after the sound itself.
    counted.push_back({first->back().note, Clock::now()});
    player.press(arrowFor(first->back().note));
    if (player.waitFor("bravo", Ms(5000)) != "bravo") fail(setUp + ": no Bravo");
    // Round 1 has just been answered by hand, so playRight starts at round 2; its notes join the
    // same list and are judged alike.
    if (rounds > 1) {
        std::optional<std::vector<Played>> rest = playRight(player, 2, rounds);
        if (!rest) fail(setUp + ": the rounds did not go as they should");
        counted.insert(counted.end(), rest->begin(), rest->end());
    }
    // The first Escape leads to the end screen, the second closes the game. The recording is
    // stopped only after the exit, so the last notes are in it.
    player.press("Escape");
    if (player.waitFor("gameOver", Ms(10000)) != "gameOver") fail(setUp + ": no end screen");
    player.press("Escape");
    if (game.exitStatus(Ms(5000)) != 0) fail(setUp + ": the game did not end well: " + game.errors());
    std::vector<int16_t> recorded = recorder->stop();
    row.played = static_cast<int>(counted.size());
    for (const Played& note : counted) {
        // Notes are looked up one at a time, so the count is 0 or 1 and can be tied to what the
        // game said about that very note.
        const bool heard = listenTo(recorded, *recorder, {note}, Ms(1000), exact).heard == 1;
        row.heard += heard;
        // A missing note is excused if the game has said its sound is off within a second: for a
        // note at 5.0 s, by 6.0 s. With 6 played, 4 heard and 1 of the others excused, `unsaid` is
        // 1.
        row.unsaid += !heard && !said.saidBy("sound is off", note.at + Ms(1000));
    }
    // After an event the recording no longer holds the first note, so its delay is left empty, as
    // it is when nothing is heard within 2 s.
    if (!during) {
        if (auto ms = firstHeardAfter(recorded, *recorder, played.front(), Ms(2000), exact)) {
            row.firstNoteMs = static_cast<double>(ms->count());
        }
    }
    std::istringstream lines(game.errors());
    for (std::string line; std::getline(lines, line);) row.said.push_back(line);
    return row;
}

// The environment of a game that has to find its sound server through the session's runtime
// folder. It holds only the folder's path, so the caller must keep the folder alive while the game
// runs.
Game::Env desktop(const Folder& runtime) {
    return {{"XDG_RUNTIME_DIR", runtime.path().string()}, {"PULSE_SERVER", ""},
            {"PULSE_RUNTIME_PATH", ""}, {"PIPEWIRE_RUNTIME_DIR", ""},
            {"PIPEWIRE_REMOTE", ""}, {"SDL_AUDIODRIVER", ""}};
}

// A session's runtime folder is its user's alone.
void forTheSession(const Folder& runtime) {
    // `replace` sets the mode to exactly rwx for the owner; adding the bits would leave any rights
    // of group and others in place. Callers do this before a server starts in the folder.
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

// A working PulseAudio shares its runtime folder with a faulty PipeWire of the given kind. With no
// kind there is no PipeWire at all, and PIPEWIRE_REMOTE leads to PulseAudio's socket instead.
DesktopRow besidePipeWire(const std::string& setUp, const std::string& display, Player& player,
                          std::optional<BrokenPipeWire::Kind> kind) {
    Folder runtime;
    forTheSession(runtime);
    PulseServer server(PulseServer::pulseaudio, runtime.path());
    // Declared outside the branch so that it lasts through play(), and after the folder and the
    // server so that it goes before them.
    std::unique_ptr<BrokenPipeWire> pipewire;
    Game::Env env = desktop(runtime);
    if (kind) {
        pipewire = std::make_unique<BrokenPipeWire>(*kind, runtime.path());
    } else {
        // Drops five characters, the length of "unix:", so that unix:/run/x becomes /run/x.
        // desktop() has already listed this variable, so the later entry has to be the one that
        // counts.
        env.push_back({"PIPEWIRE_REMOTE", server.address().substr(5)});
    }
    return play(setUp, display, player, server, env, 2, true);
}

// The game is given the link's port and reaches the server through it, while play() gets the
// server itself to record from.
DesktopRow slowLink(const std::string& setUp, const std::string& display, Player& player, Ms delay,
                    int rounds) {
    PulseServer server(PulseServer::pulseaudio, {}, true);
    SlowLink link(server.tcpPort(), delay);
    return play(setUp, display, player, server,
                {{"SDL_AUDIODRIVER", ""}, {"PULSE_SERVER", "tcp:127.0.0.1:" + std::to_string(link.port())}},
                rounds, true);
}

}  // namespace

std::vector<DesktopRow> playOnDesktops(const std::string& display, Player& player) {
    std::vector<DesktopRow> rows;
    // Progress goes to standard error, which keeps it out of the table printed on standard output.
    auto note = [](const char* what) { std::fprintf(stderr, "  %s...\n", what); };
    note("beside a PipeWire with no sink");
    rows.push_back(besidePipeWire("beside a PipeWire with no sink", display, player,
                                  BrokenPipeWire::noSink));
    if (quick()) return rows;
    {
        // The braces end this server and its folder before the next set-up starts its own.
        note("PulseAudio alone");
        Folder runtime;
        forTheSession(runtime);
        PulseServer server(PulseServer::pulseaudio, runtime.path());
        rows.push_back(play("PulseAudio alone", display, player, server, desktop(runtime), 2, true));
    }
    {
        note("PipeWire with its PulseAudio interface");
        PulseServer server(PulseServer::pipewire);
        rows.push_back(play("PipeWire and pipewire-pulse (SDL's PipeWire driver)", display, player,
                            server, server.sessionEnv(), 2, false));
    }
    note("beside a PipeWire with no session manager");
    rows.push_back(besidePipeWire("beside a PipeWire with no session manager", display, player,
                                  BrokenPipeWire::noSessionManager));
    note("beside a PipeWire socket that never answers");
    rows.push_back(besidePipeWire("beside a PipeWire socket that never answers", display, player,
                                  BrokenPipeWire::neverAnswers));
    note("beside a stopped PipeWire");
    rows.push_back(besidePipeWire("beside a stopped PipeWire", display, player, BrokenPipeWire::stopped));
    note("PIPEWIRE_REMOTE naming PulseAudio's socket");
    rows.push_back(besidePipeWire("PIPEWIRE_REMOTE naming PulseAudio's socket", display, player,
                                  std::nullopt));
    note("PulseAudio through a link of 20 ms a reply");
    rows.push_back(slowLink("PulseAudio through a link of 20 ms a reply", display, player, Ms(20), 3));
    note("PulseAudio through a link of 50 ms a reply");
    rows.push_back(slowLink("PulseAudio through a link of 50 ms a reply", display, player, Ms(50), 3));
    {
        note("PipeWire restarted after the first demonstration");
        PulseServer server(PulseServer::pipewire);
        // The server object stays the same through the restart, so the reference play() holds is
        // still good for its second recorder.
        rows.push_back(play("PipeWire restarted after the first demonstration", display, player, server,
                            server.sessionEnv(), 2, false, [&] { server.restart(); }));
    }
    {
        note("PulseAudio stopped for a second after the first demonstration");
        PulseServer server;
        rows.push_back(play("PulseAudio stopped for 2 s after the first demonstration", display, player,
                            server, server.env(), 2, true, [&] {
                                // The server is held for 2 s and then let go before this returns,
                                // since play() starts a new recorder on it next. By then the
                                // second that play() leaves after the first note is over, so the
                                // answer follows once that recorder has settled.
                                server.stop(true);
                                sleepFor(Ms(2000));
                                server.stop(false);
                            }));
    }
    // Runs only where the variable is set. Its value becomes the game's LD_LIBRARY_PATH, so the
    // loader looks there for SDL before the system's folders.
    if (const char* classic = std::getenv("CAROLIME_CLASSIC_SDL")) {
        note("classic SDL 1.2 on PulseAudio");
        PulseServer server;
        rows.push_back(play("classic SDL 1.2 on PulseAudio", display, player, server,
                            {{"SDL_AUDIODRIVER", ""}, {"PULSE_SERVER", server.address()},
                             {"LD_LIBRARY_PATH", classic}},
                            2, true));
    }
    return rows;
}

void printDesktops(const std::vector<DesktopRow>& rows) {
    std::printf("\nthe sound on desktops as they are set up (a game each, its sink recorded):\n");
    std::printf("%-58s %12s %10s %12s  %s\n", "", "heard", "unsaid", "first note", "said");
    for (const DesktopRow& row : rows) {
        // Stands when the row has no first-note time, either because none was heard or because an
        // event made it unmeasurable.
        char first[32] = "none";
        if (row.firstNoteMs) std::snprintf(first, sizeof first, "%.0f ms", *row.firstNoteMs);
        std::printf("%-58s %6d of %-3d %10d %12s  %zu line(s)\n", row.setUp.c_str(), row.heard,
                    row.played, row.unsaid, first, row.said.size());
        for (const std::string& line : row.said) std::printf("%60s%s\n", "", line.c_str());
    }
}

}  // namespace bench

// The game played on SDL's disk driver (games.h).
#include "games.h"

#include <algorithm>
#include <optional>

namespace bench {

// Points SDL's disk driver at the kStream file inside the run's own folder, the same path
// playOneGame watches and reads back; a folder for each run keeps one run's sound out of
// another's.
Game::Env soundToFile(const Folder& folder) {
    return {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", (folder.path() / kStream).string()}};
}

// Polls the whole window until the wanted picture shows or the timeout passes. A time is taken
// once the comparison has succeeded, so it errs late, never early. A picture not seen stays empty,
// and the caller decides whether that is a failure.
FirstPictures watchStartUp(Player& player, bool toObservez, Ms timeout) {
    FirstPictures seen;
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end) {
        if (!seen.white && player.regionShows("white", 0, 0, kWidth, kHeight)) {
            seen.white = Clock::now();
            if (!toObservez) break;
        } else if (toObservez && player.regionShows("observez", 0, 0, kWidth, kHeight)) {
            seen.observez = Clock::now();
            // The white window can come and go between two polls. The later sighting then stands
            // for both, so white is set whenever observez is, which measureStartUps relies on when
            // it checks only observez.
            if (!seen.white) seen.white = seen.observez;
            break;
        }
    }
    return seen;
}

StartUps measureStartUps(const std::string& display, Player& player) {
    StartUps result;
    for (int run = 0; run < startUpRuns; ++run) {
        Folder folder;
        // Taken before the Game is built, so that launching the process counts in both figures.
        auto exec = Clock::now();
        Game game(folder.path(), display, CAROLIME_GAME, soundToFile(folder));
        if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
        const FirstPictures seen = watchStartUp(player, true, Ms(5000));
        if (!seen.observez) fail("the game did not start as it should: " + game.errors());
        result.toWhite.push_back(ms(*seen.white - exec));
        result.toObservez.push_back(ms(*seen.observez - exec));
    }
    return result;
}

// Stops at the white window, since the floor never shows the demonstration picture. The three keys
// then make it draw and play each of its notes before its memory is read.
FloorStartUps floorStartUps(const std::string& display, Player& player) {
    FloorStartUps result;
    for (int run = 0; run < startUpRuns; ++run) {
        Folder folder;
        auto exec = Clock::now();
        Game floor(folder.path(), display, CAROLIME_FLOOR, soundToFile(folder));
        if (!player.findWindow(Ms(5000))) fail("no window for the floor: " + floor.errors());
        const FirstPictures seen = watchStartUp(player, false, Ms(5000));
        if (!seen.white) fail("the floor showed no white window");
        result.toWhite.push_back(ms(*seen.white - exec));
        // Each note shown and sounded, as a game shows and sounds them.
        for (const char* key : {"Left", "Right", "Up"}) {
            player.press(key);
            sleepMs(300);
        }
        // Read before Escape, while the process still runs.
        result.peakRss.push_back(peakRssMiB(floor.pid()));
        player.press("Escape");
        if (floor.exitStatus(Ms(5000)) != 0) fail("the floor did not end well");
    }
    return result;
}

// Each pass of the loop is one round: the demonstration is read off the screen, the game is left
// idle for a while, then the notes are answered. The only way out, short of a failure, is a wrong
// key pressed on purpose once enough answers are timed.
Play playOneGame(const std::string& display, Player& player, const Sound (&sounds)[3]) {
    Play play;
    Folder folder;
    // Watching starts before the game does, so the file's first growth is not missed; until the
    // file exists, the watcher just tries again.
    StreamWatch watch(folder.path() / kStream);
    Game game(folder.path(), display, CAROLIME_GAME, soundToFile(folder));
    if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
    const pid_t pid = game.pid();

    ThreadTimes roundStart;
    Clock::time_point roundStartAt;
    Ms lastSound(0);
    for (;;) {
        if (player.waitFor("observez", Ms(10000)) != "observez") fail("no demonstration");
        ThreadTimes now = cpuByThread(pid);
        auto nowAt = Clock::now();
        // A round is measured from one demonstration to the next, so the first has nothing to
        // close: three demonstrations give two figures.
        if (play.rounds > 0) {
            Cpu cpu = cpuBetween(roundStart, now, pid);
            double wall = ms(nowAt - roundStartAt);
            play.roundCpu.push_back(100 * cpu.process / wall);
            play.roundGameCpu.push_back(100 * cpu.gameThread / wall);
        }
        roundStart = now;
        roundStartAt = nowAt;
        ++play.rounds;

        std::vector<std::string> seen;
        if (player.waitFor("avous", Ms(120000), &seen) != "avous")
            fail("the demonstration did not end");
        std::vector<int> sequence;
        // Screens that are not notes give a negative number and are dropped, leaving the notes in
        // the order to be played.
        for (const std::string& screen : seen) {
            if (noteOf(screen) >= 0) sequence.push_back(noteOf(screen));
        }
        if (player.waitFor("white", Ms(3000)) != "white") fail("the turn did not begin");

        // The player thinks: the game waits for a key.
        ThreadTimes idleStart = cpuByThread(pid);
        ThreadWakeUps wakeUpsBefore = wakeUpsByThread(pid);
        long gameWakeUpsBefore = gameThreadWakeUps(pid);
        auto idleAt = Clock::now();
        sleepFor(kIdle);
        Cpu idle = cpuBetween(idleStart, cpuByThread(pid), pid);
        play.idleThreads = wakeUpRates(wakeUpsBefore, wakeUpsByThread(pid), Clock::now() - idleAt);
        double idleWall = ms(Clock::now() - idleAt);
        play.idleCpu.push_back(100 * idle.process / idleWall);
        play.idleGameCpu.push_back(100 * idle.gameThread / idleWall);
        play.idleWakeUps.push_back(
            1000.0 * static_cast<double>(gameThreadWakeUps(pid) - gameWakeUpsBefore) / idleWall);
        lastSound = Ms(0);

        for (int note : sequence) {
            // The last note's sound has ended, and the game's 500 ms after it.
            sleepFor(std::max(Ms(100), lastSound + Ms(100) - Ms(500)));
            // Tested before each answer, so the game may end in mid-round. Pictures can lag behind
            // answers, because a note already on screen is not timed, and play goes on until both
            // suffice.
            if (play.picture.size() >= answersWanted && play.answers.size() >= answersWanted) {
                player.press(wrongArrowFor(note));
                if (player.waitFor("gameOver", Ms(3000)) != "gameOver") fail("no end screen");
                play.peakRss = peakRssMiB(pid);
                ThreadWakeUps endBefore = wakeUpsByThread(pid);
                auto endAt = Clock::now();
                sleepFor(kIdle);
                play.endThreads = wakeUpRates(endBefore, wakeUpsByThread(pid), Clock::now() - endAt);
                player.press("Escape");
                if (game.exitStatus(Ms(5000)) != 0)
                    fail("the game did not end well: " + game.errors());
                // Stopped only after the game has exited, so that the last growth is the closing
                // flush, which StreamClock leaves out, and the stream read next is complete.
                play.growths = watch.stop();
                play.stream = readFile(folder.path() / kStream);
                return play;
            }
            Player::Rect r = player.noteRect(note);
            std::string wanted = "note" + std::to_string(note);
            // When the note's picture is still up from before, the wait below ends at once and its
            // time means nothing. Such an answer is kept for its sound but not for its picture.
            bool alreadyShown = player.regionShows(wanted, r.x, r.y, r.w, r.h);

            auto key = Clock::now();
            player.keyDown(arrowFor(note));
            while (!player.regionShows(wanted, r.x, r.y, r.w, r.h)) {
                if (Clock::now() - key > Ms(2000)) fail("the answered note never showed");
            }
            auto shown = Clock::now();
            // Holds the key for at least 15 ms from the press; a picture slower than that has
            // already used up the time.
            sleepFor(key + Ms(15) - Clock::now());
            player.keyUp(arrowFor(note));

            if (!alreadyShown) play.picture.push_back(ms(shown - key));
            play.answers.push_back({key, note});
            // Sets the pause before the next key: a 1200 ms sound gives 1200 + 100 - 500 = 800 ms,
            // and one of 500 ms or less gives the minimum of 100 ms.
            lastSound = sounds[note].length;
            sleepFor(key + Ms(500) - Clock::now());  // the game shows the note that long
        }
        if (player.waitFor("bravo", Ms(3000)) != "bravo") fail("no Bravo");
    }
}

// The pinger runs from the window's appearance to the end screen, across demonstrations and
// answers alike. The first Escape leads to the end screen, the second ends the game.
std::vector<double> pingThroughOneGame(const std::string& display, Player& player, int rounds) {
    Folder folder;
    Game game(folder.path(), display, CAROLIME_GAME, soundToFile(folder));
    if (!player.findWindow(Ms(5000))) fail("no window: " + game.errors());
    Pinger pinger(display, player.window());
    for (int round = 1; round <= rounds; ++round) {
        std::optional<std::vector<int>> sequence = player.watchDemonstration(Ms(10000));
        if (!sequence) fail("the demonstration did not run as it should");
        for (int note : *sequence) {
            player.press(arrowFor(note));
            std::string shown = "note" + std::to_string(note);
            if (player.waitFor(shown, Ms(2000)) != shown) fail("the answer was not shown");
        }
        if (player.waitFor("bravo", Ms(3000)) != "bravo") fail("no Bravo");
    }
    player.press("Escape");
    if (player.waitFor("gameOver", Ms(10000)) != "gameOver") fail("no end screen");
    // Stopped before the last Escape, while the window is still there to answer.
    std::vector<double> answers = pinger.stop();
    player.press("Escape");
    if (game.exitStatus(Ms(5000)) != 0) fail("the game did not end well: " + game.errors());
    return answers;
}

}  // namespace bench

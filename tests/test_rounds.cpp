// The rules of play, on the game's own rounds against real SDL, with the
// waits recorded instead of slept and a scripted player at the keyboard.
#include <gtest/gtest.h>

#include <cstdlib>

#include "main.h"
#include "notes.h"
#include "rounds.h"
#include "seam.h"

using namespace carolime;

namespace {

class Rounds : public testing::Test {
protected:
    void SetUp() override {
        seam::reset();
        enchainement = {};
        ASSERT_TRUE(startUp());
        SDL_Event pending;  // whatever the window sent at start-up
        while (SDL_PollEvent(&pending)) {
        }
        seam::trace.clear();  // from here on, only what play does
    }
    void TearDown() override { release(); }

    static SDLKey rightKey() { return notes[enchainement.front()].touche; }
    static SDLKey wrongKey() { return notes[(enchainement.front() + 1) % kNoteCount].touche; }

    // A player who answers every round up to `rounds` right, then does
    // `ending` (which may push nothing, so that the event wait fails).
    static void playRoundsThen(size_t rounds, std::function<void()> ending) {
        seam::whenIdle = [rounds, ending] {
            if (enchainement.size() <= rounds) {
                seam::pressKey(rightKey());
                seam::releaseKey(rightKey());
            } else {
                ending();
            }
        };
    }

    seam::MediaFolder media;
};

struct Ending {
    const char* name;
    std::function<void()> act;
};

TEST_F(Rounds, EveryEndingScoresTheRoundsBegun) {
    const Ending endings[] = {
        {"wrong arrow", [] { seam::pressKey(wrongKey()); }},
        {"escape", [] { seam::pressKey(SDLK_ESCAPE); }},
        {"close request", [] { seam::requestClose(); }},
        {"failed event wait", [] {}},
    };
    for (const Ending& ending : endings) {
        for (size_t completed : {0u, 1u, 3u}) {
            SCOPED_TRACE(std::string(ending.name) + " after " + std::to_string(completed) + " rounds");
            seam::trace.clear();
            enchainement = {};
            playRoundsThen(completed, ending.act);
            EXPECT_EQ(gameLoop(), static_cast<int>(completed + 1));
            EXPECT_EQ(enchainement.size(), completed + 1);
            // Play ended on the white screen of the turn: nothing was drawn
            // or sounded for the key that ended it.
            EXPECT_EQ(seam::trace.back(), "flip white");
            EXPECT_EQ(seam::trace[seam::trace.size() - 2], "wait 1000");
            EXPECT_EQ(seam::trace[seam::trace.size() - 3], "flip avous");
        }
    }
}

TEST_F(Rounds, OtherKeysAndEventsAreNeitherAnswersNorAnEnd) {
    bool noise = true;
    seam::whenIdle = [&noise] {
        if (enchainement.size() > 2) {
            seam::pressKey(SDLK_ESCAPE);
        } else if (noise) {
            seam::pressKey(SDLK_DOWN);
            seam::pressKey(SDLK_a);
            seam::pressKey(SDLK_SPACE);
            seam::releaseKey(wrongKey());
            seam::moveMouse();
        } else {
            seam::pressKey(rightKey());
        }
        noise = !noise;
    };
    EXPECT_EQ(gameLoop(), 3);
    std::vector<std::string> screens = seam::without("wait");
    // Rounds of one and two notes, answered: 1 + 1 + 2 + 2 + 3 notes shown.
    EXPECT_EQ(std::count_if(screens.begin(), screens.end(),
                            [](const std::string& s) { return s.rfind("flip note", 0) == 0; }),
              9);
}

TEST_F(Rounds, KeysPressedDuringTheDemonstrationAreJudgedInOrderAfterIt) {
    // In round 2 the player types the whole answer while "Observez" shows.
    seam::duringWait = [] {
        bool observez = seam::trace.size() >= 2 && seam::trace[seam::trace.size() - 2] == "flip observez";
        if (observez && enchainement.size() == 2) {
            std::queue<int> sequence = enchainement;
            for (; !sequence.empty(); sequence.pop()) seam::pressKey(notes[sequence.front()].touche);
        }
    };
    playRoundsThen(1, [] { seam::pressKey(SDLK_ESCAPE); });
    seam::randValues = {0, RAND_MAX, 0};  // notes 0, 2, 0
    EXPECT_EQ(gameLoop(), 3);
    std::vector<std::string> screens = seam::without("wait");
    std::vector<std::string> round2Turn = {"flip avous", "flip white", "flip note0", "sound 0",
                                           "flip note2", "sound 2", "flip bravo"};
    EXPECT_NE(std::search(screens.begin(), screens.end(), round2Turn.begin(), round2Turn.end()),
              screens.end());

    // Typed in the wrong order, the first wrong key ends round 2.
    seam::trace.clear();
    enchainement = {};
    seam::duringWait = [] {
        if (enchainement.size() == 2 && seam::trace.back() == "wait 1000") {
            seam::pressKey(SDLK_UP);
            seam::pressKey(SDLK_LEFT);
            seam::duringWait = nullptr;
        }
    };
    seam::randValues = {0, RAND_MAX};
    EXPECT_EQ(gameLoop(), 2);
}

TEST_F(Rounds, EachRoundReplaysTheLastSequenceWithOneMoreNote) {
    std::vector<std::vector<int>> sequences;
    seam::duringWait = [&sequences] {
        if (seam::trace[seam::trace.size() - 2] != "flip observez") return;
        std::vector<int> now;
        for (std::queue<int> q = enchainement; !q.empty(); q.pop()) now.push_back(q.front());
        sequences.push_back(now);
    };
    playRoundsThen(5, [] { seam::pressKey(SDLK_ESCAPE); });
    seam::randValues = {0, 0, 0, RAND_MAX / 2, 0, 0};  // a note may follow itself
    EXPECT_EQ(gameLoop(), 6);
    ASSERT_EQ(sequences.size(), 6u);
    for (size_t r = 1; r < sequences.size(); ++r) {
        ASSERT_EQ(sequences[r].size(), r + 1);
        EXPECT_TRUE(std::equal(sequences[r - 1].begin(), sequences[r - 1].end(), sequences[r].begin()));
    }
    EXPECT_EQ(sequences.back(), (std::vector<int>{0, 0, 0, 1, 0, 0}));
}

// Two rounds, step by step: every screen, sound and wait of the game's
// timing, in order.
TEST_F(Rounds, TwoRoundsFollowTheTimingOfPlay) {
    seam::randValues = {RAND_MAX, 0, RAND_MAX / 2};  // notes 2, 0, 1
    playRoundsThen(2, [] { seam::pressKey(SDLK_ESCAPE); });
    EXPECT_EQ(gameLoop(), 3);

    auto demonstrate = [](std::vector<std::string> notesShown) {
        std::vector<std::string> steps = {"flip observez", "wait 1000"};
        for (const std::string& n : notesShown) {
            steps.insert(steps.end(), {"flip note" + n, "sound " + n, "wait 500", "flip white", "wait 500"});
        }
        steps.insert(steps.end(), {"flip avous", "wait 1000", "flip white"});
        return steps;
    };
    auto answered = [](const std::string& n) {
        return std::vector<std::string>{"flip note" + n, "sound " + n, "wait 500"};
    };
    const std::vector<std::string> bravo = {"flip bravo", "wait 1000", "flip white"};

    std::vector<std::vector<std::string>> parts = {
        demonstrate({"2"}), answered("2"), bravo,
        demonstrate({"2", "0"}), answered("2"), answered("0"), bravo,
        demonstrate({"2", "0", "1"})};
    std::vector<std::string> expected;
    for (const auto& part : parts) expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(seam::trace, expected);
}

}  // namespace

// The note table: where each picture stands, and the draw of a random note.
#include <gtest/gtest.h>

#include <cstdlib>

#include "main.h"
#include "notes.h"
#include "seam.h"

using namespace carolime;

namespace {

struct PlaceCase {
    int w, h;                    // every note picture's size
    int x0, y0, x1, y1, x2, y2;  // the three places
};

std::ostream& operator<<(std::ostream& out, const PlaceCase& c) {
    return out << c.w << "x" << c.h;
}

class Places : public testing::TestWithParam<PlaceCase> {
protected:
    void TearDown() override {
        for (Note& note : notes) {
            SDL_FreeSurface(note.image);
            note.image = nullptr;
        }
    }
};

TEST_P(Places, BottomLeftBottomRightTopCentre) {
    const PlaceCase& c = GetParam();
    for (Note& note : notes) {
        note.image = SDL_CreateRGBSurface(SDL_SWSURFACE, c.w, c.h, 32, 0, 0, 0, 0);
        ASSERT_NE(note.image, nullptr);
    }
    placeNotes(800, 600);
    EXPECT_EQ(notes[0].pos.x, c.x0);
    EXPECT_EQ(notes[0].pos.y, c.y0);
    EXPECT_EQ(notes[1].pos.x, c.x1);
    EXPECT_EQ(notes[1].pos.y, c.y1);
    EXPECT_EQ(notes[2].pos.x, c.x2);
    EXPECT_EQ(notes[2].pos.y, c.y2);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, Places,
    testing::Values(PlaceCase{100, 100, 10, 490, 690, 490, 350, 10},
                    // Odd width: the top centre is 400 - (w - 1) / 2.
                    PlaceCase{101, 101, 10, 489, 689, 489, 350, 10},
                    PlaceCase{1, 1, 10, 589, 789, 589, 400, 10},
                    // Wider than the screen: places go negative, as 16-bit signed values.
                    PlaceCase{1000, 700, 10, -110, -210, -110, -100, 10}));

TEST(Random, ExtremesAndBoundariesOfTheGenerator) {
    seam::reset();
    const double range = static_cast<double>(RAND_MAX) + 1.0;
    const int firstOfOne = static_cast<int>(range / 3.0) + 1;    // r * 3 / range just over 1
    const int lastOfOne = static_cast<int>(2.0 * range / 3.0);   // just under 2
    struct Draw {
        int r, note;
    } draws[] = {{0, 0}, {firstOfOne - 1, 0}, {firstOfOne, 1}, {lastOfOne, 1},
                 {lastOfOne + 1, 2}, {RAND_MAX - 1, 2}, {RAND_MAX, 2}};
    for (const Draw& d : draws) {
        seam::randValues = {d.r};
        EXPECT_EQ(carolime::random(), d.note) << "rand() gave " << d.r;
    }
}

TEST(Random, RealGeneratorGivesEveryNoteAndNothingElse) {
    seam::reset();
    std::srand(12345);
    int seen[kNoteCount] = {};
    const int draws = 30000;
    for (int i = 0; i < draws; ++i) {
        int n = carolime::random();
        ASSERT_GE(n, 0);
        ASSERT_LT(n, kNoteCount);
        ++seen[n];
    }
    // Each note close to a third; also runs of the same note happen.
    for (int count : seen) EXPECT_NEAR(count, draws / 3, draws / 30);
}

}  // namespace

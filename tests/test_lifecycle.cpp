// Start-up, the end-screen wait and the whole lifecycle, in this process,
// against SDL's dummy video driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "main.h"
#include "notes.h"
#include "platform/desktop/desktop.h"
#include "rounds.h"
#include "seam.h"

using namespace carolime;

namespace {

namespace fs = std::filesystem;

class Lifecycle : public testing::Test {
protected:
    void SetUp() override {
        seam::reset();
        enchainement = {};
    }
    void TearDown() override { release(); }
    seam::MediaFolder media;
};

TEST_F(Lifecycle, StartUpSetsUpScreenNotesAndCentredMessages) {
    ASSERT_TRUE(startUp());
    ASSERT_NE(ecran, nullptr);
    EXPECT_EQ(ecran->w, 800);
    EXPECT_EQ(ecran->h, 600);
    EXPECT_EQ(ecran->format->BitsPerPixel, 32);
    char* caption = nullptr;
    SDL_WM_GetCaption(&caption, nullptr);
    EXPECT_STREQ(caption, "Carolime 3");
    // The first thing a player sees is the white window.
    ASSERT_FALSE(seam::trace.empty());
    EXPECT_EQ(seam::trace.front(), "flip white");

    const SDLKey keys[] = {SDLK_LEFT, SDLK_RIGHT, SDLK_UP};
    const int places[][2] = {{10, 490}, {690, 490}, {350, 10}};
    for (int n = 0; n < kNoteCount; ++n) {
        ASSERT_NE(notes[n].image, nullptr);
        EXPECT_EQ(notes[n].image->w, 100);
        EXPECT_EQ(notes[n].pos.x, places[n][0]);
        EXPECT_EQ(notes[n].pos.y, places[n][1]);
        EXPECT_EQ(notes[n].touche, keys[n]);
        EXPECT_NE(notes[n].son, nullptr);
    }
    struct {
        SDL_Surface* message;
        SDL_Rect pos;
    } messages[] = {{observez, posObservez}, {avous, posAvous}, {bravo, posBravo}};
    for (auto& m : messages) {
        ASSERT_NE(m.message, nullptr);
        EXPECT_EQ(m.pos.x, 400 - m.message->w / 2);
        EXPECT_EQ(m.pos.y, 300 - m.message->h / 2);
    }
    // The three messages differ in width, so none can be taken for another.
    EXPECT_NE(observez->w, avous->w);
    EXPECT_NE(avous->w, bravo->w);
    EXPECT_EQ(gameOver, nullptr) << "rendered only when play has ended";

    release();
    EXPECT_EQ(ecran, nullptr);
    for (const Note& note : notes) {
        EXPECT_EQ(note.image, nullptr);
        EXPECT_EQ(note.son, nullptr);
    }
}

TEST_F(Lifecycle, TheAccentIsOneLatin1Byte) {
    ASSERT_TRUE(startUp());
    // Rendered as one glyph, "à" is narrower than the two bytes of its UTF-8
    // form would be, which SDL_ttf would draw as two Latin-1 characters.
    int latin1 = 0, utf8 = 0, h = 0;
    TTF_SizeText(police, "C'est \xE0 vous !", &latin1, &h);
    TTF_SizeText(police, "C'est \xC3\xA0 vous !", &utf8, &h);
    EXPECT_EQ(avous->w, latin1);
    EXPECT_LT(latin1, utf8);
}

TEST_F(Lifecycle, CentringHalvesEachSizeSeparately) {
    ASSERT_TRUE(startUp());
    struct {
        int w, h, x, y;
    } cases[] = {{100, 50, 350, 275}, {101, 51, 350, 275}, {1, 1, 400, 300},
                 {799, 599, 1, 1}, {801, 601, 0, 0}, {2000, 10, -600, 295}};
    for (auto& c : cases) {
        SDL_Surface* message = SDL_CreateRGBSurface(SDL_SWSURFACE, c.w, c.h, 8, 0, 0, 0, 0);
        SDL_Rect pos{};
        centre(message, pos);
        EXPECT_EQ(pos.x, c.x) << c.w << "x" << c.h;
        EXPECT_EQ(pos.y, c.y) << c.w << "x" << c.h;
        SDL_FreeSurface(message);
    }
}

struct MissingCase {
    const char* file;
    enum { missing, garbage, fifo } kind;  // garbage: not a picture or font at all
    const char* why;                       // what the message must say
};

std::ostream& operator<<(std::ostream& out, const MissingCase& c) {
    const char* kinds[] = {" (missing)", " (garbage)", " (FIFO)"};
    return out << c.file << kinds[c.kind];
}

class StartUpFailure : public Lifecycle, public testing::WithParamInterface<MissingCase> {};

TEST_P(StartUpFailure, SaysWhatFailedAndReleasesEverything) {
    const MissingCase& c = GetParam();
    fs::remove(media.path() / c.file);
    if (c.kind == MissingCase::garbage) {
        std::ofstream(media.path() / c.file) << "this is not what it claims to be";
    }
    // A FIFO would block whoever opened it, before the game even began.
    if (c.kind == MissingCase::fifo) {
        ASSERT_EQ(mkfifo((media.path() / c.file).c_str(), 0600), 0);
    }
    testing::internal::CaptureStderr();
    EXPECT_FALSE(startUp());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.file), std::string::npos) << err;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
    EXPECT_EQ(ecran, nullptr);
    EXPECT_EQ(police, nullptr);
    for (const Note& note : notes) EXPECT_EQ(note.image, nullptr);
    EXPECT_EQ(avous, nullptr);
    // Start-up can be tried again from scratch: nothing was left half-done.
    fs::remove(media.path() / c.file);
    fs::copy(fs::path(CAROLIME_MEDIA_DIR) / c.file, media.path() / c.file);
    EXPECT_TRUE(startUp());
}

INSTANTIATE_TEST_SUITE_P(Files, StartUpFailure,
                         testing::Values(
                             MissingCase{"police.ttf", MissingCase::missing, "No such file"},
                             MissingCase{"police.ttf", MissingCase::garbage, "police.ttf"},
                             MissingCase{"police.ttf", MissingCase::fifo, "not a regular file"},
                             MissingCase{"images/note_verte.jpg", MissingCase::missing, "No such file"},
                             MissingCase{"images/note_bleue.jpg", MissingCase::fifo, "not a regular file"},
                             MissingCase{"images/note_rouge.jpg", MissingCase::garbage, "note_rouge"}));

TEST_F(Lifecycle, AMissingSoundOnlyPlaysSilent) {
    fs::remove(media.path() / "songs/guitar.wav");
    fs::remove(media.path() / "songs/banjo.wav");
    ASSERT_EQ(mkfifo((media.path() / "songs/banjo.wav").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(startUp());
    std::string err = testing::internal::GetCapturedStderr();
    // One line for each, saying why.
    EXPECT_NE(err.find("songs/guitar.wav: No such file or directory"), std::string::npos) << err;
    EXPECT_NE(err.find("songs/banjo.wav: not a regular file"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(notes[1].son, nullptr);
    EXPECT_EQ(notes[2].son, nullptr);
    EXPECT_NE(notes[0].son, nullptr);
}

// The end-screen wait: only Escape or a close request ends it.
TEST_F(Lifecycle, PauseEndsOnlyOnEscapeOrCloseRequest) {
    ASSERT_TRUE(startUp());
    SDL_Event left;
    while (SDL_PollEvent(&left)) {
    }

    seam::pressKey(SDLK_a);
    seam::pressKey(SDLK_RETURN);
    seam::releaseKey(SDLK_ESCAPE);
    seam::moveMouse();
    seam::pressKey(SDLK_ESCAPE);
    seam::pressKey(SDLK_LEFT);
    carolime::pause();
    // It stopped at Escape: what came after is still waiting.
    ASSERT_TRUE(SDL_PollEvent(&left));
    EXPECT_EQ(left.type, SDL_KEYDOWN);
    EXPECT_EQ(left.key.keysym.sym, SDLK_LEFT);

    seam::pressKey(SDLK_DOWN);
    seam::requestClose();
    seam::pressKey(SDLK_UP);
    carolime::pause();
    ASSERT_TRUE(SDL_PollEvent(&left));
    EXPECT_EQ(left.key.keysym.sym, SDLK_UP);

    // A wait that fails does not leave the game stuck.
    carolime::pause();
}

TEST_F(Lifecycle, EscapeLeadsToTheEndScreenAndStatusZero) {
    // The player presses Escape whenever the game waits for a key.
    seam::whenIdle = [] { seam::pressKey(SDLK_ESCAPE); };
    char name[] = "carolime3";
    char* argv[] = {name, nullptr};
    EXPECT_EQ(SDL_main(1, argv), 0);
    ASSERT_FALSE(seam::trace.empty());
    EXPECT_EQ(seam::trace.front(), "flip white");
    EXPECT_EQ(seam::trace.back(), "flip gameOver");
    EXPECT_EQ(ecran, nullptr) << "everything released";
}

extern "C" int __real_rand();

// Games started in the same second do not begin alike: their generator's
// seeds come from the system's randomness, not from the clock alone.
TEST(Seed, GamesStartedTogetherAreSeededApart) {
    std::set<unsigned> seeds;
    for (int game = 0; game < 20; ++game) seeds.insert(carolime::seed());
    EXPECT_GE(seeds.size(), 19u);
    // And the first notes they draw from the C library's own generator (the
    // seam stands in for it elsewhere in these tests) are not all one.
    std::set<int> firstNotes;
    for (unsigned s : seeds) {
        std::srand(s);
        firstNotes.insert(static_cast<int>(__real_rand() / (RAND_MAX + 1.0) * 3));
    }
    EXPECT_GE(firstNotes.size(), 2u);
}

}  // namespace

namespace {

// What a player's box says of each failure (on Windows, where nobody reads
// standard error): in French, what is wrong and what to do, the system's
// own reason kept below it.
TEST(PlayersWords, EachFailureIsSaidInFrenchWithWhatToDo) {
    struct Case {
        const char* line;
        const char* starts;  // the box's first words
        const char* todo;    // what the player is told to do
        const char* reason;  // the reason kept, or "" for none
    };
    const Case cases[] = {
        {"carolime3: cannot open the font police.ttf: Couldn't open police.ttf",
         "Carolime 3 ne peut pas lire sa police, police.ttf.", "D\xC3\xA9" "compressez \xC3\xA0 nouveau tout le dossier",
         "(Couldn't open police.ttf)"},
        {"carolime3: cannot load picture images/note_rouge.jpg: Unsupported image format",
         "Carolime 3 ne peut pas lire son image images/note_rouge.jpg.", "r\xC3\xA9installez-le",
         "(Unsupported image format)"},
        {"carolime3: cannot save the score in score.txt: creating a new file beside it: Permission denied",
         "Carolime 3 n'a pas pu enregistrer le score dans score.txt ; le record d'avant est gard\xC3\xA9.",
         "l\xC3\xA0 o\xC3\xB9 vous pouvez \xC3\xA9" "crire", "(creating a new file beside it: Permission denied)"},
        {"carolime3: cannot open the 800x600 window: No available video device",
         "Carolime 3 ne peut pas ouvrir sa fen\xC3\xAAtre", "relancez le jeu", "(No available video device)"},
        {"carolime3: cannot start SDL: out of memory", "Carolime 3 ne peut pas d\xC3\xA9marrer.", "relancez-le",
         "(out of memory)"},
        {"carolime3: cannot render \"C'est \xE0 vous !\": Text has zero width",
         "Carolime 3 ne peut pas \xC3\xA9" "crire ses messages", "relancez-le", "(Text has zero width)"},
        {"carolime3: sound is off: no audio device", "Carolime 3 joue sans le son.", "relancez le jeu",
         "(no audio device)"},
        {"carolime3: something else", "Carolime 3 s'est arr\xC3\xAAt\xC3\xA9 : something else", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string told = platform::wordsForPlayers(c.line);
        EXPECT_EQ(told.rfind(c.starts, 0), 0u) << told;
        EXPECT_NE(told.find(c.todo), std::string::npos) << told;
        if (*c.reason) {
            EXPECT_EQ(told.substr(told.size() - std::strlen(c.reason)), c.reason) << told;
        }
        EXPECT_EQ(told.find("cannot"), std::string::npos) << "English left in: " << told;
        EXPECT_EQ(told.find("sound is"), std::string::npos) << "English left in: " << told;
    }
}

}  // namespace

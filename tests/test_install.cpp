// The installed game, started from its menu entry's command: the launcher
// on the bin path, which runs it from the player's own folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "robot.h"

using namespace robot;
using std::chrono::seconds;

namespace {

namespace fs = std::filesystem;

class Installed : public testing::Test {
protected:
    void SetUp() override {
        // A home whose path has spaces and odd characters in it.
        home = folder.path() / "home of 'o$car' & co";
        fs::create_directories(home);
        fs::path stage = folder.path() / "stage";
        std::string command = "DESTDIR='" + stage.string() + "' '" CAROLIME_CMAKE "' --install '" +
                              CAROLIME_BUILD_DIR "' --prefix /usr --component system >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        launcher = (stage / "usr/games/carolime3").string();
        games = stage / "usr/share/games/carolime3";
    }

    // One game, ended with Escape at once and Escape on the end screen.
    std::optional<int> playOneGame(const Game::Env& env) {
        Game game(folder.path(), server.display(), launcher, env);
        Player player(server.display());
        EXPECT_TRUE(player.findWindow()) << game.errors();
        EXPECT_EQ(player.waitFor("observez", seconds(5)), "observez");
        player.press("Escape");  // judged once the demonstration is over
        EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
        player.press("Escape");
        return game.exitStatus(seconds(5));
    }

    Xvfb server;
    Folder folder;
    fs::path home, games;
    std::string launcher;
};

TEST_F(Installed, EachPlayerKeepsScoresInTheirOwnFolder) {
    const Game::Env env = {{"HOME", home.string()}, {"XDG_DATA_HOME", ""}};
    EXPECT_EQ(playOneGame(env), 0);
    EXPECT_EQ(playOneGame(env), 0);

    fs::path own = home / ".local/share/carolime3";
    EXPECT_EQ(readFile(own / "score.txt"), "Record : 1\nDernier Score : 1\n");
    // The links to the installed media stood only while the game ran.
    for (const auto& entry : fs::recursive_directory_iterator(own)) {
        EXPECT_FALSE(fs::is_symlink(entry.symlink_status())) << entry.path() << " left behind";
    }
    EXPECT_FALSE(fs::exists(own / "images"));
    EXPECT_FALSE(fs::exists(games / "score.txt")) << "the installed files are never written";
}

TEST_F(Installed, StaleLinksAreRenewedAndTheGamesStatusPassedOn) {
    fs::path own = folder.path() / "data home" / "carolime3";
    fs::create_directories(own / "images");
    fs::create_symlink("/nowhere/old/police.ttf", own / "police.ttf");
    std::ofstream(own / "score.txt") << "Record : 9\nDernier Score : 9\n";
    // Without a display the game itself exits with 1; the launcher passes it on.
    Game game(folder.path(), "", launcher,
              {{"HOME", home.string()}, {"XDG_DATA_HOME", (folder.path() / "data home").string()}});
    EXPECT_EQ(game.exitStatus(seconds(10)), 1);
    // Renewed for the game, then taken away with it: nothing that leads
    // nowhere is left, the scores are.
    EXPECT_FALSE(fs::exists(fs::symlink_status(own / "police.ttf")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(own / "images/note_rouge.jpg")));
    EXPECT_EQ(readFile(own / "score.txt"), "Record : 9\nDernier Score : 9\n");
}

// The player's own files at the media's places (a sound of their own, a
// link of theirs to a picture of theirs) are theirs: never removed nor
// replaced, said once, and played.
TEST_F(Installed, ThePlayersOwnMediaAreLeftAsTheyPutThem) {
    fs::path own = folder.path() / "data home" / "carolime3";
    fs::create_directories(own / "songs");
    fs::create_directories(own / "images");
    fs::copy_file(games / "songs/guitar.wav", own / "songs/trumpet.wav");  // their own trumpet
    fs::copy_file(games / "images/note_bleue.jpg", folder.path() / "mine.jpg");
    fs::create_symlink(folder.path() / "mine.jpg", own / "images/note_verte.jpg");
    const Game::Env env = {{"HOME", home.string()},
                           {"XDG_DATA_HOME", (folder.path() / "data home").string()},
                           {"SDL_AUDIODRIVER", "dummy"}};
    Game game(folder.path(), server.display(), launcher, env);
    Player player(server.display());
    ASSERT_TRUE(player.findWindow()) << game.errors();
    EXPECT_EQ(player.waitFor("observez", seconds(5)), "observez");
    // While the game runs, the installed media are linked beside the
    // player's own.
    EXPECT_EQ(fs::read_symlink(own / "songs/banjo.wav"), games / "songs/banjo.wav");
    player.press("Escape");
    EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(own / "songs/trumpet.wav")));
    EXPECT_EQ(readFile(own / "songs/trumpet.wav"), readFile(games / "songs/guitar.wav"));
    EXPECT_EQ(fs::read_symlink(own / "images/note_verte.jpg"), folder.path() / "mine.jpg");
    EXPECT_FALSE(fs::exists(fs::symlink_status(own / "songs/banjo.wav"))) << "the launcher's link left";
    EXPECT_EQ(game.errors(), "carolime3: playing with your own images/note_verte.jpg songs/trumpet.wav in " +
                                 own.string() + ", left as you put them\n");
}

TEST_F(Installed, AFolderThatCannotBeMadeIsReported) {
    std::ofstream(folder.path() / "a file") << "in the way";
    Game game(folder.path(), server.display(), launcher,
              {{"XDG_DATA_HOME", (folder.path() / "a file").string()}});
    std::optional<int> status = game.exitStatus(seconds(10));
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
    EXPECT_NE(game.errors().find("carolime3: cannot make the folder"), std::string::npos)
        << game.errors();
}

}  // namespace

// The portable folder (the game beside its media, as built), started from
// anywhere: from a working directory that holds none of the game's files
// (a menu entry or a shortcut elsewhere, a terminal in the home folder)
// it plays from its own folder and keeps its score there; from one that
// holds some of them, that one is the game's folder, and what it lacks is
// said.
TEST(Portable, StartedFromElsewhereItPlaysFromItsOwnFolder) {
    Xvfb server;
    Folder folder;
    const fs::path portable = folder.path() / "Jeux portables" / "carolime3";
    fs::create_directories(portable.parent_path());
    fs::copy(fs::path(CAROLIME_GAME).parent_path(), portable, fs::copy_options::recursive);
    fs::remove(portable / "score.txt");
    const fs::path elsewhere = folder.path() / "elsewhere";
    fs::create_directories(elsewhere);
    {
        Game game(elsewhere, server.display(), (portable / "carolime3").string());
        Player player(server.display());
        ASSERT_TRUE(player.findWindow()) << game.errors();
        EXPECT_EQ(player.waitFor("observez", seconds(5)), "observez");
        player.press("Escape");
        EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
        player.press("Escape");
        EXPECT_EQ(game.exitStatus(seconds(5)), 0) << game.errors();
    }
    EXPECT_EQ(readFile(portable / "score.txt"), "Record : 1\nDernier Score : 1\n");
    EXPECT_FALSE(fs::exists(elsewhere / "score.txt"));

    // A folder with the font alone is the game's folder: its pictures are
    // missed there, and nothing is taken from the program's own folder.
    fs::copy_file(portable / "police.ttf", elsewhere / "police.ttf");
    Game broken(elsewhere, server.display(), (portable / "carolime3").string());
    EXPECT_EQ(broken.exitStatus(seconds(10)), 1);
    EXPECT_NE(broken.errors().find("images/note_verte.jpg"), std::string::npos) << broken.errors();
    EXPECT_FALSE(fs::exists(elsewhere / "score.txt"));
}

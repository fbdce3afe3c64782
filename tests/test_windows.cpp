// The Windows game, built from Debian's sources with mingw-w64, played under
// Wine by the robot that plays the Linux game, as a Windows player has it:
// the folder unpacked, carolime3.exe started in it, a window manager on the
// screen and the sound through Wine's PulseAudio driver to a sink that is
// recorded. The screens it must show are the Linux build's, pixel for pixel.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "robot_listen.h"
#include "robot_wine.h"

using namespace robot;
using std::chrono::seconds;

namespace {

// Wine's start and end take seconds more than the game's own on a loaded
// machine: the waits for the window and for the exit allow for that.
const Ms kWineStart = seconds(60);
const Ms kWineExit = seconds(20);

// The first round's note answered, then Escape in round 2's demonstration,
// which ends the game when it is over (the score 2), and the end screen
// left: status 0, and `scores` in the game's folder.
void answerThenLeave(Player& player, WindowsGame& windows, int note, const std::string& scores) {
    player.press(arrowFor(note));
    EXPECT_NE(player.waitFor("note" + std::to_string(note), seconds(5)), "timeout");
    player.press("Escape");
    EXPECT_EQ(player.waitFor("gameOver", seconds(15)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(windows.game().exitStatus(kWineExit), 0) << windows.said();
    EXPECT_EQ(readFile(windows.folder() / "score.txt"), scores);
}

// Two rounds right, then a wrong arrow in the third: every screen is the
// Linux build's, every note is heard at the sink, and the score is kept in
// the game's folder as on Linux, its lines ended as Windows ends them.
TEST(Windows, TwoRoundsThenAWrongArrowEveryScreenAndNoteAsOnLinux) {
    PulseServer server;
    Recorder recorder(server);
    ASSERT_TRUE(recorder.settled(seconds(10)));
    Xvfb display;
    WindowManager manager(display.display());
    // Wine's PulseAudio driver finds the server; the game chooses its
    // Windows driver itself.
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"PULSE_SERVER", server.address()}});
    Player player(display.display());
    ASSERT_TRUE(player.findWindow(kWineStart)) << windows.said() << windows.wineSaid();
    EXPECT_EQ(player.caption(), "Carolime 3");
    EXPECT_EQ(player.width(), 800);
    EXPECT_EQ(player.height(), 600);

    // (A screen unlike the Linux build's, by one pixel, is "other", and
    // the round does not go as it should.)
    std::optional<std::vector<Played>> played = playRight(player, 1, 2);
    ASSERT_TRUE(played) << "the first two rounds did not go as on Linux\n" << windows.said();
    std::optional<std::vector<Played>> third = watchTimed(player, seconds(30));
    ASSERT_TRUE(third && third->size() == 3u) << "the third demonstration did not go as on Linux";
    EXPECT_EQ(player.look(), "white");
    std::vector<std::string> seen;
    player.press(wrongArrowFor(third->front().note));
    EXPECT_EQ(player.waitFor("gameOver", seconds(5), &seen), "gameOver");
    // (Wine takes a moment to hand the key to the game: the turn's white
    // screen may be seen first. Its note must never be.)
    if (!seen.empty() && seen.front() == "white") seen.erase(seen.begin());
    EXPECT_EQ(seen, std::vector<std::string>{"gameOver"});
    EXPECT_FALSE(std::filesystem::exists(windows.folder() / "score.txt"));
    player.press("Escape");
    EXPECT_EQ(windows.game().exitStatus(kWineExit), 0) << windows.said();
    EXPECT_EQ(readFile(windows.folder() / "score.txt"), "Record : 3\r\nDernier Score : 3\r\n");

    std::vector<int16_t> recorded = recorder.stop();
    played->insert(played->end(), third->begin(), third->end());
    ASSERT_EQ(played->size(), 9u);
    // Wine's sound path adds a little to the game's own: each note is
    // looked for within half a second of its picture or its key. Wine's
    // sound breaks up on a machine kept busy (the benchmark counts whole
    // notes on a quiet one): every note sounds at the sink, and the game's
    // own notes are found there.
    int sounded = 0;
    for (const Played& note : *played) sounded += soundedNear(recorded, recorder, note, Ms(500));
    Heard heard = listenTo(recorded, recorder, *played, Ms(500));
    EXPECT_EQ(sounded, 9) << windows.said() << describeHeard(recorded, recorder, *played, Ms(500));
    EXPECT_GE(heard.heard, 1) << describeHeard(recorded, recorder, *played, Ms(500));
}

// The two other ends, Escape and the close box, each from the player's
// turn and again from the end screen; the record of a score.txt that
// Notepad saved (a byte-order mark, CRLF ends) is read whole and kept.
enum class Ending { escape, closeBox };

class WindowsEnding : public testing::TestWithParam<Ending> {};

TEST_P(WindowsEnding, EndsTheGameWithStatusZeroAndKeepsTheRecord) {
    Xvfb display;
    WindowManager manager(display.display());
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"SDL_AUDIODRIVER", "dummy"}}, [](const std::filesystem::path& dir) {
                            std::ofstream(dir / "score.txt", std::ios::binary)
                                << "\xEF\xBB\xBFRecord : 7\r\nDernier Score : 2\r\n";
                        });
    Player player(display.display());
    ASSERT_TRUE(player.findWindow(kWineStart)) << windows.said() << windows.wineSaid();
    std::optional<std::vector<int>> shown = player.watchDemonstration(seconds(30));
    ASSERT_TRUE(shown && shown->size() == 1u);
    auto end = [&] {
        if (GetParam() == Ending::escape) {
            player.press("Escape");
        } else {
            player.requestClose();
        }
    };
    end();
    EXPECT_EQ(player.waitFor("gameOver", seconds(5)), "gameOver");
    EXPECT_TRUE(windows.game().running());
    end();
    EXPECT_EQ(windows.game().exitStatus(kWineExit), 0) << windows.said();
    EXPECT_EQ(readFile(windows.folder() / "score.txt"), "Record : 7\r\nDernier Score : 1\r\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsEnding, testing::Values(Ending::escape, Ending::closeBox),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return info.param == Ending::escape ? "Escape" : "CloseBox";
                         });

// While the player thinks, the game sleeps (no slices of a delay waking it
// again and again) and still answers the key when it comes; and a score
// file that Notepad saved as "Unicode" (UTF-16, little-endian, with its
// mark) keeps its record.
TEST(Windows, SleepsWhileThePlayerThinksAndReadsAUnicodeScoreFile) {
    Xvfb display;
    WindowManager manager(display.display());
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"SDL_AUDIODRIVER", "dummy"}}, [](const std::filesystem::path& dir) {
                            std::string text = "\xFF\xFE";
                            for (char c : std::string("Record : 7\r\nDernier Score : 2\r\n")) {
                                text += c;
                                text += '\0';
                            }
                            std::ofstream(dir / "score.txt", std::ios::binary) << text;
                        });
    Player player(display.display());
    ASSERT_TRUE(player.findWindow(kWineStart)) << windows.said() << windows.wineSaid();
    std::optional<std::vector<int>> shown = player.watchDemonstration(seconds(30));
    ASSERT_TRUE(shown && shown->size() == 1u);
    // (Over a window, Wine looks where the pointer is every 400 ms, for
    // the mouse's leaving that SDL asks to be told of; Windows is told by
    // the pointer's own moves.)
    player.putMouseAside();
    sleepMs(500);
    const pid_t pid = windows.game().pid();
    const long before = gameThreadWakeUps(pid);
    sleepMs(2000);
    const long wakeUps = gameThreadWakeUps(pid) - before;
    EXPECT_LE(wakeUps, 5) << "the game woke that often in 2 s of waiting for a key";
    answerThenLeave(player, windows, shown->front(), "Record : 7\r\nDernier Score : 2\r\n");
}

// Started as a shortcut with an empty "Start in" starts it (or Win+R, or a
// command prompt elsewhere): from a working directory that holds none of
// its files, the game plays from its own folder and keeps its score there.
TEST(Windows, StartedFromElsewhereItPlaysFromItsOwnFolder) {
    Xvfb display;
    WindowManager manager(display.display());
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"SDL_AUDIODRIVER", "dummy"}}, nullptr, true);
    Player player(display.display());
    ASSERT_TRUE(player.findWindow(kWineStart)) << windows.said() << windows.wineSaid();
    EXPECT_EQ(player.waitFor("observez", seconds(10)), "observez");
    player.press("Escape");
    EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(windows.game().exitStatus(kWineExit), 0) << windows.said() << windows.wineSaid();
    EXPECT_EQ(readFile(windows.folder() / "score.txt"), "Record : 1\r\nDernier Score : 1\r\n");
    EXPECT_FALSE(std::filesystem::exists(windows.elsewhere() / "score.txt"));
}

// No sound to be had (here a sound driver that Windows does not have): the
// game says so where a Windows player sees it, a notification from its
// icon in the notification area, and plays on as ever, in silence; the
// icon goes with the game. (What the notification says is PlayersWords'.)
TEST(Windows, NoSoundIsToldInANotificationAndTheGamePlaysOn) {
    // (A screen wide enough for Wine's notification area and its balloon,
    // in its top left corner, to stand clear of the game's window.)
    Xvfb display("1600x1200x24");
    WindowManager manager(display.display());
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"SDL_AUDIODRIVER", "none_here"}});
    Player player(display.display());
    ASSERT_TRUE(player.findWindow(kWineStart)) << windows.said() << windows.wineSaid();
    std::optional<std::vector<int>> shown = player.watchDemonstration(seconds(30));
    ASSERT_TRUE(shown && shown->size() == 1u) << windows.said();
    EXPECT_TRUE(eventually(
        [&] {
            const NotificationArea area = notificationArea(display.display());
            return area.icons && area.balloon;
        },
        seconds(20)))
        << "no notification\n" << windows.said();
    EXPECT_NE(windows.said().find("carolime3: sound is off: "), std::string::npos) << windows.said();
    // (Wine's notification area is a window that the window manager gives
    // the keys to as it opens: the game takes them back.)
    answerThenLeave(player, windows, shown->front(), "Record : 2\r\nDernier Score : 2\r\n");
    EXPECT_TRUE(eventually([&] { return !notificationArea(display.display()).icons; }, seconds(10)))
        << "the game's icon was left in the notification area";
}

// The folder as a Windows player opens it: a README.txt, in French first
// (then English), every .txt with Windows' line ends, and the credits
// naming each library whole.
TEST(WindowsFolder, ItsTextFilesAreAsWindowsPlayersExpect) {
    namespace fs = std::filesystem;
    const fs::path folder = CAROLIME_WINDOWS_GAME;
    const std::string readme = readFile(folder / "README.txt");
    EXPECT_EQ(readme.rfind("\xEF\xBB\xBF" "Carolime 3\r\n", 0), 0u) << readme.substr(0, 40);
    EXPECT_NE(readme.find("d\xC3\xA9" "compressez tout le dossier carolime3"), std::string::npos);
    EXPECT_LT(readme.find("Pour jouer"), readme.find("To play"));
    int texts = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.path().extension() != ".txt") continue;
        ++texts;
        const std::string text = readFile(entry.path());
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            ASSERT_TRUE(at > 0 && text[at - 1] == '\r') << entry.path() << ": a line ends without CR";
        }
    }
    EXPECT_GE(texts, 10);
    const std::string credits = readFile(folder / "CREDITS.txt");
    for (const char* library : {"\r\n  libsdl2_", "\r\n  sdl12-compat_", "\r\n  libjpeg-turbo_", "\r\n  freetype_",
                                "\r\n  sdl-image1.2_", "\r\n  sdl-mixer1.2_"}) {
        EXPECT_NE(credits.find(library), std::string::npos) << library << " not whole in\n" << credits;
    }
}

// A missing font: the reason written (where SDL's start-up puts standard
// error, stderr.txt) and shown in a message box, which waits for the
// player; once it is closed, the game ends with status 1.
TEST(Windows, AMissingFontIsShownInAMessageBoxAndEndsWithOne) {
    Xvfb display;
    WindowManager manager(display.display());
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"SDL_AUDIODRIVER", "dummy"}},
                        [](const std::filesystem::path& dir) {
                            std::filesystem::remove(dir / "police.ttf");
                        });
    ASSERT_TRUE(messageBoxShown(display.display(), kWineStart))
        << "no message box\n" << windows.said() << windows.wineSaid();
    sleepMs(300);
    EXPECT_TRUE(windows.game().running()) << "the game did not wait for its message to be read";
    EXPECT_TRUE(closeMessageBox(display.display()));
    EXPECT_EQ(windows.game().exitStatus(kWineExit), 1) << windows.said();
    EXPECT_NE(windows.said().find("carolime3: cannot open the font police.ttf"), std::string::npos)
        << windows.said();
    EXPECT_FALSE(std::filesystem::exists(windows.folder() / "score.txt"));
}

// The folder unpacked without SDL2.dll (the library that SDL.dll, the
// game's, stands on): before the game can run at all, a box titled as the
// game's says what to do (in French: its words are the library's as built
// for the game), and the game does not start.
TEST(Windows, AMissingSdl2IsShownInTheGamesBoxAndItDoesNotStart) {
    Xvfb display;
    WindowManager manager(display.display());
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"SDL_AUDIODRIVER", "dummy"}},
                        [](const std::filesystem::path& dir) { std::filesystem::remove(dir / "SDL2.dll"); });
    ASSERT_TRUE(messageBoxShown(display.display(), kWineStart)) << "no box titled Carolime 3\n" << windows.wineSaid();
    EXPECT_TRUE(closeMessageBox(display.display()));
    const std::optional<int> status = windows.game().exitStatus(kWineExit);
    ASSERT_TRUE(status) << "the game did not end";
    EXPECT_NE(*status, 0);
    EXPECT_FALSE(std::filesystem::exists(windows.folder() / "score.txt"));
}

// Folders that Windows programs often trip on, where a Windows player may
// well unpack the game: one named in Cyrillic and Japanese (its
// stderr.txt still written: the exe's file calls speak UTF-8), and one
// whose path is longer than Windows' old 260 characters (there, Wine
// starts the game in the Windows folder: it finds its own).
struct Awkward {
    const char* name;
    std::vector<std::string> folders;  // the game's folder inside these
    bool withoutFont;                  // the font taken away
    size_t longerThan;                 // the path of the game's folder, at least
};

class WindowsFolders : public testing::TestWithParam<Awkward> {};

TEST_P(WindowsFolders, ItPlaysThereAndSaysThereWhatIsWrong) {
    namespace fs = std::filesystem;
    const Awkward& awkward = GetParam();
    Folder top;
    fs::path folder = top.path();
    for (const std::string& name : awkward.folders) folder /= name;
    fs::create_directories(folder);
    folder /= "carolime3";
    fs::copy(CAROLIME_WINDOWS_GAME, folder, fs::copy_options::recursive);
    if (awkward.withoutFont) fs::remove(folder / "police.ttf");
    ASSERT_GT(folder.string().size(), awkward.longerThan);
    waitForWineToEnd(CAROLIME_WINE_PREFIX);
    Xvfb display;
    WindowManager manager(display.display());
    Game game(top.path(), display.display(), "/bin/sh",
              {{"WINEPREFIX", CAROLIME_WINE_PREFIX}, {"WINEDEBUG", "-all"}, {"WINEDLLOVERRIDES", "mscoree,mshtml="},
               {"PULSE_SERVER", ""}, {"SDL_AUDIODRIVER", "dummy"}},
              nullptr, {"-c", "cd \"$0\" && exec wine carolime3.exe", folder.string()});
    if (awkward.withoutFont) {
        ASSERT_TRUE(messageBoxShown(display.display(), kWineStart)) << "no message box\n" << readFile(top.path() / "stderr.txt");
        EXPECT_TRUE(closeMessageBox(display.display()));
        EXPECT_EQ(game.exitStatus(kWineExit), 1);
        EXPECT_NE(readFile(folder / "stderr.txt").find("carolime3: cannot open the font police.ttf"), std::string::npos)
            << "stderr.txt: " << readFile(folder / "stderr.txt");
        return;
    }
    Player player(display.display());
    ASSERT_TRUE(player.findWindow(kWineStart)) << readFile(top.path() / "stderr.txt");
    EXPECT_EQ(player.waitFor("observez", seconds(10)), "observez");
    player.press("Escape");
    EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(game.exitStatus(kWineExit), 0) << readFile(folder / "stderr.txt");
    EXPECT_EQ(readFile(folder / "score.txt"), "Record : 1\r\nDernier Score : 1\r\n");
}

std::vector<std::string> longPath() {
    std::vector<std::string> folders;
    for (int i = 1; i <= 16; ++i) folders.push_back("dossier-de-jeux-numero-" + std::to_string(i));
    return folders;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowsFolders,
    testing::Values(Awkward{"named_in_cyrillic_and_japanese", {"\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B "
                                                                "\xE3\x82\xB2\xE3\x83\xBC\xE3\x83\xA0"},
                            true, 0},
                    Awkward{"longer_than_260_characters", longPath(), false, 260}),
    [](const testing::TestParamInfo<Awkward>& info) { return std::string(info.param.name); });

// What Windows shows of the exe before it runs, read back from the built
// carolime3.exe with icoutils' wrestool: the game's icon at every size
// from 16 to 256 pixels, the version information Properties shows, and a
// manifest saying which Windows it was made for, that it scales itself
// (so that Windows never stretches it into a blur), long paths and UTF-8.
TEST(WindowsProgram, ItsIconVersionAndManifestAreInTheExe) {
    namespace fs = std::filesystem;
    Folder folder;
    const fs::path exe = fs::path(CAROLIME_WINDOWS_GAME) / "carolime3.exe";
    const std::string extract = "wrestool -x --raw --type=";
    auto resource = [&](const std::string& type, const std::string& name) {
        const fs::path out = folder.path() / name;
        const std::string command = extract + type + " '" + exe.string() + "' > '" + out.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return out;
    };
    // The icon: its group (14) made a whole .ico again by wrestool, and
    // listed by icotool.
    const fs::path ico = folder.path() / "carolime3.ico";
    const std::string iconOut = "wrestool -x --type=14 '" + exe.string() + "' > '" + ico.string() + "'";
    ASSERT_EQ(std::system(iconOut.c_str()), 0) << iconOut;
    const std::string listed = folder.path() / "sizes.txt";
    ASSERT_EQ(std::system(("icotool -l '" + ico.string() + "' > '" + listed + "'").c_str()), 0);
    const std::string sizes = readFile(listed);
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string wanted = "--width=" + std::to_string(size) + " --height=" + std::to_string(size) +
                                   " --bit-depth=32";
        EXPECT_NE(sizes.find(wanted), std::string::npos) << size << " px missing from\n" << sizes;
    }

    // The version information (16): its strings are UTF-16.
    const std::string raw = readFile(resource("16", "version.bin"));
    std::string version;
    for (size_t i = 0; i + 1 < raw.size(); i += 2) {
        const unsigned code = static_cast<unsigned char>(raw[i]) | static_cast<unsigned char>(raw[i + 1]) << 8;
        const char c = code >= 0x20 && code < 0x7F ? static_cast<char>(code) : code == 0xE9 ? 'e' : code == 0xA9 ? 'C' : '|';
        // (Each name and its value are padded apart by one NUL or two: '|'.)
        if (c != '|' || version.empty() || version.back() != '|') version += c;
    }
    for (const char* field : {"|ProductName|Carolime 3|", "|OriginalFilename|carolime3.exe|",
                              "|FileDescription|Carolime 3 | jeu de memoire musical|",
                              "|ProductVersion|" CAROLIME_VERSION "|", "|FileVersion|" CAROLIME_VERSION "|",
                              "|LegalCopyright|C 2026 Les developpeurs de Carolime 3 (licence MIT)|"}) {
        EXPECT_NE(version.find(field), std::string::npos) << field << " not in " << version;
    }

    // The manifest (24).
    const std::string manifest = readFile(resource("24", "manifest.xml"));
    for (const char* said : {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
                             "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
                             ">PerMonitorV2, PerMonitor</dpiAwareness>", ">true/pm</dpiAware>",
                             ">true</longPathAware>", ">UTF-8</activeCodePage>",
                             "level=\"asInvoker\""}) {
        EXPECT_NE(manifest.find(said), std::string::npos) << said << " not in\n" << manifest;
    }
}

// The screen's scale as a Windows player sets it (Display settings,
// "Scale": kept by Wine as Windows keeps it, the dots an inch in
// HKCU\Control Panel\Desktop), for the tests that run under it; back to
// 100 % after.
class WineScale {
public:
    explicit WineScale(int dpi) {
        EXPECT_EQ(reg("add 'HKCU\\Control Panel\\Desktop' /v LogPixels /t REG_DWORD /d " + std::to_string(dpi) +
                      " /f"),
                  0);
    }
    ~WineScale() { reg("delete 'HKCU\\Control Panel\\Desktop' /v LogPixels /f"); }

private:
    static int reg(const std::string& what) {
        waitForWineToEnd(CAROLIME_WINE_PREFIX);
        const std::string command = "WINEPREFIX='" + std::string(CAROLIME_WINE_PREFIX) +
                                    "' WINEDEBUG=-all DISPLAY= wine reg " + what + " >/dev/null 2>&1";
        return std::system(command.c_str());
    }
};

struct Scaled {
    const char* name;
    const char* screen;  // Xvfb's
    int dpi;             // the player's scale: 144 is 150 %, 192 is 200 %
    int width;           // the window's inside; 0: as much as the work area allows
};

class WindowsScaled : public testing::TestWithParam<Scaled> {};

// At 150 % on a screen with room, the window is 1200 x 900, its picture
// scaled; at 200 % on a 1080p laptop, as large as the work area lets it be
// with its frame, at 4:3, whole on the screen: the robot reads a round and
// plays it in both.
TEST_P(WindowsScaled, TheWindowTakesTheScreensScaleAndFitsItsWorkArea) {
    const Scaled& scaled = GetParam();
    WineScale scale(scaled.dpi);
    Xvfb display(scaled.screen);
    Player player(display.display());
    const auto [screenWidth, screenHeight] = player.screenSize();
    WindowManager manager(display.display());
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"SDL_AUDIODRIVER", "dummy"}});
    ASSERT_TRUE(player.findWindow(kWineStart)) << windows.said() << windows.wineSaid();
    const int width = player.width(), height = player.height();
    const auto [x, y] = player.position();
    if (scaled.width) {
        EXPECT_EQ(width, scaled.width);
    } else {
        EXPECT_GT(width, 1200);
        EXPECT_LT(width, 1600);
    }
    EXPECT_NEAR(width * 3, height * 4, 4) << width << " x " << height;
    // The inside, with the frame's title above it, on the screen.
    EXPECT_GE(x, 0);
    EXPECT_GE(y, 20);
    EXPECT_LE(x + width, screenWidth);
    EXPECT_LE(y + height, screenHeight);
    // (What the robot saw, for a report.)
    std::vector<Player::Seen> timeline;
    player.keepTimeline(&timeline);
    const Clock::time_point watched = Clock::now();
    std::optional<std::vector<Played>> played = playRight(player, 1, 1);
    player.keepTimeline(nullptr);
    std::string seen;
    for (const Player::Seen& screen : timeline) {
        seen += " " + screen.screen + " at " +
                std::to_string(std::chrono::duration_cast<Ms>(screen.at - watched).count()) + " ms";
    }
    ASSERT_TRUE(played) << "the robot could not play round 1 in the scaled window; it saw" << seen << "\n"
                        << windows.said();
    player.press("Escape");
    EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(windows.game().exitStatus(kWineExit), 0) << windows.said();
    EXPECT_EQ(readFile(windows.folder() / "score.txt"), "Record : 2\r\nDernier Score : 2\r\n");
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowsScaled,
                         testing::Values(Scaled{"at_150_percent", "1920x1200x24", 144, 1200},
                                         Scaled{"at_200_percent_on_a_1080p_laptop", "1920x1080x24", 192, 0}),
                         [](const testing::TestParamInfo<Scaled>& info) { return std::string(info.param.name); });

// Wine run to its end in the test's prefix, with no display (once the
// server of the programs before, a game's on a display now gone, say, has
// ended): its status; what it writes goes to `output` (a file's path;
// empty: nowhere).
int wineRun(const std::string& arguments, const std::string& output = "") {
    waitForWineToEnd(CAROLIME_WINE_PREFIX);
    const std::string command = "WINEPREFIX='" + std::string(CAROLIME_WINE_PREFIX) +
                                "' WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d' "
                                "DISPLAY= wine " + arguments + " >'" + (output.empty() ? "/dev/null" : output) +
                                "' 2>/dev/null";
    return std::system(command.c_str());
}

// The player's folders in the test's Wine prefix (Wine names the Windows
// user after the account).
std::filesystem::path windowsUser() {
    const passwd* account = getpwuid(getuid());
    return std::filesystem::path(CAROLIME_WINE_PREFIX) / "drive_c" / "users" / (account ? account->pw_name : "root");
}

const char* const kUninstallKey = "'HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Carolime3'";

// What a test leaves of the game in the prefix taken away, before it and
// after: the installed game, its shortcut and entry, the player's scores.
struct InstalledGone {
    InstalledGone() { clear(); }
    ~InstalledGone() { clear(); }
    static void clear() {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::remove_all(windowsUser() / "AppData" / "Local" / "Programs" / "Carolime 3", ignored);
        fs::remove_all(windowsUser() / "AppData" / "Roaming" / "Carolime 3", ignored);
        for (const char* name : {"Carolime 3.lnk", "Carolime 3 (with speech).lnk", "Carolime 3 (avec la voix).lnk"}) {
            fs::remove(windowsUser() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                           name,
                       ignored);
        }
        wineRun(std::string("reg delete ") + kUninstallKey + " /f");
    }
};

// The installer as a Windows player runs it, silently (/S): the game
// installed for the player alone, with no administrator, in
// %LOCALAPPDATA%\Programs\Carolime 3, with its Start-menu shortcut and its
// entry in Windows' installed apps; started by that shortcut, played, its
// scores kept in %APPDATA%\Carolime 3; uninstalled silently, which takes
// the game, its shortcut and its entry away and leaves the scores.
TEST(WindowsInstaller, InstallsPlaysFromItsShortcutAndUninstallsLeavingTheScores) {
    namespace fs = std::filesystem;
    InstalledGone cleanUp;
    const fs::path setup = fs::path(CAROLIME_WINDOWS_GAME).parent_path() / "carolime3-setup.exe";
    ASSERT_TRUE(fs::exists(setup)) << setup;
    EXPECT_LT(fs::file_size(setup), 3u * 1024 * 1024) << "the installer is over 3 MB";
    ASSERT_EQ(wineRun("'" + setup.string() + "' /S"), 0);
    const fs::path installed = windowsUser() / "AppData" / "Local" / "Programs" / "Carolime 3";
    const fs::path shortcut =
        windowsUser() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Carolime 3.lnk";
    const fs::path scores = windowsUser() / "AppData" / "Roaming" / "Carolime 3" / "score.txt";
    for (const char* file : {"carolime3.exe", "SDL2.dll", "police.ttf", "images/note_verte.jpg", "songs",
                             "uninstall.exe"}) {
        EXPECT_TRUE(fs::exists(installed / file)) << file << " not installed";
    }
    EXPECT_TRUE(fs::exists(shortcut));
    // (In the language Wine speaks here: English.)
    const fs::path withSpeech = shortcut.parent_path() / "Carolime 3 (with speech).lnk";
    EXPECT_TRUE(fs::exists(withSpeech));
    Folder folder;
    const fs::path entry = folder.path() / "entry.txt";
    ASSERT_EQ(wineRun(std::string("reg query ") + kUninstallKey, entry.string()), 0);
    const std::string listed = readFile(entry);
    for (const char* value : {"DisplayName    REG_SZ    Carolime 3", "DisplayVersion    REG_SZ    " CAROLIME_VERSION,
                              "DisplayIcon    REG_SZ    C:\\users\\", "carolime3.exe,0", "Publisher    REG_SZ    Les d",
                              "EstimatedSize    REG_DWORD    0x", "UninstallString    REG_SZ    \"C:\\users\\",
                              "QuietUninstallString"}) {
        EXPECT_NE(listed.find(value), std::string::npos) << value << " not in\n" << listed;
    }

    {
        // Started as the Start menu starts it: the shortcut opened.
        waitForWineToEnd(CAROLIME_WINE_PREFIX);
        Xvfb display;
        WindowManager manager(display.display());
        Game game(folder.path(), display.display(), "/bin/sh",
                  {{"WINEPREFIX", CAROLIME_WINE_PREFIX}, {"WINEDEBUG", "-all"},
                   {"WINEDLLOVERRIDES", "mscoree,mshtml="}, {"PULSE_SERVER", ""}, {"SDL_AUDIODRIVER", "dummy"}},
                  nullptr, {"-c", "exec wine start /wait /unix \"$0\"", shortcut.string()});
        Player player(display.display());
        ASSERT_TRUE(player.findWindow(kWineStart)) << game.errors();
        EXPECT_EQ(player.waitFor("observez", seconds(10)), "observez");
        player.press("Escape");
        EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
        player.press("Escape");
        EXPECT_EQ(game.exitStatus(kWineExit), 0) << game.errors();
    }
    EXPECT_EQ(readFile(scores), "Record : 1\r\nDernier Score : 1\r\n");
    EXPECT_FALSE(fs::exists(installed / "score.txt"));

    // The uninstaller copies itself aside and runs from there: done once
    // the game's folder is gone.
    ASSERT_EQ(wineRun("'" + (installed / "uninstall.exe").string() + "' /S"), 0);
    EXPECT_TRUE(eventually([&] { return !fs::exists(installed); }, seconds(30))) << installed << " left";
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_FALSE(fs::exists(withSpeech));
    EXPECT_NE(wineRun(std::string("reg query ") + kUninstallKey), 0) << "the installed apps' entry left";
    EXPECT_EQ(readFile(scores), "Record : 1\r\nDernier Score : 1\r\n");
}

// Installed for every user by an administrator (/ALLUSERS): in Program
// Files, its shortcut in every user's Start menu, its entry among the
// machine's installed apps; uninstalled the same way. (Wine's user is an
// administrator.)
TEST(WindowsInstaller, ForEveryUserItGoesToProgramFilesAndUninstallsTheSame) {
    namespace fs = std::filesystem;
    const fs::path setup = fs::path(CAROLIME_WINDOWS_GAME).parent_path() / "carolime3-setup.exe";
    const fs::path drive = fs::path(CAROLIME_WINE_PREFIX) / "drive_c";
    const fs::path installed = drive / "Program Files" / "Carolime 3";
    const fs::path shortcut = drive / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                              "Carolime 3.lnk";
    const std::string machineKey = "'HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Carolime3'";
    struct Gone {
        fs::path folder, link;
        std::string key;
        ~Gone() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            fs::remove(link, ignored);
            fs::remove(link.parent_path() / "Carolime 3 (with speech).lnk", ignored);
            wineRun("reg delete " + key + " /f");
        }
    } gone{installed, shortcut, machineKey};
    ASSERT_EQ(wineRun("'" + setup.string() + "' /ALLUSERS /S"), 0);
    EXPECT_TRUE(fs::exists(installed / "carolime3.exe"));
    EXPECT_TRUE(fs::exists(shortcut));
    EXPECT_EQ(wineRun("reg query " + machineKey), 0) << "no entry among the machine's installed apps";
    EXPECT_NE(wineRun(std::string("reg query ") + kUninstallKey), 0) << "an entry among the player's own";
    ASSERT_EQ(wineRun("'" + (installed / "uninstall.exe").string() + "' /S"), 0);
    EXPECT_TRUE(eventually([&] { return !fs::exists(installed); }, seconds(30))) << installed << " left";
    EXPECT_FALSE(fs::exists(shortcut));
    EXPECT_NE(wineRun("reg query " + machineKey), 0) << "the installed apps' entry left";
}

// A folder the game may not write (where a player unpacked it under
// Program Files, a read-only share): the scores go to the player's own
// folder, %APPDATA%\Carolime 3, said in one line, with the record the
// game's folder held carried over; no error box, no score lost. (Made
// unwritable even for root, as the tests run: an immutable folder.)
TEST(Windows, AFolderItCannotWriteKeepsTheScoresInThePlayersOwnFolder) {
    namespace fs = std::filesystem;
    InstalledGone cleanUp;
    Xvfb display;
    WindowManager manager(display.display());
    std::string immutable;
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"SDL_AUDIODRIVER", "dummy"}}, [&](const fs::path& dir) {
                            std::ofstream(dir / "score.txt") << "Record : 6\r\nDernier Score : 2\r\n";
                            immutable = dir.string();
                        });
    // (The folder's stderr.txt goes with it: it is made as the game starts,
    // so the folder is closed once the game is there.)
    Player player(display.display());
    ASSERT_TRUE(player.findWindow(kWineStart)) << windows.said() << windows.wineSaid();
    struct Open {
        std::string folder;
        ~Open() {
            if (!folder.empty()) std::system(("chattr -i '" + folder + "'").c_str());
        }
    } open;
    if (std::system(("chattr +i '" + immutable + "' 2>/dev/null").c_str()) != 0) {
        player.press("Escape");
        player.press("Escape");
        windows.game().exitStatus(kWineExit);
        GTEST_SKIP() << "this machine cannot make a folder that root may not write (chattr +i)";
    }
    open.folder = immutable;
    EXPECT_EQ(player.waitFor("observez", seconds(10)), "observez");
    player.press("Escape");
    EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    EXPECT_FALSE(messageBoxShown(display.display(), Ms(1000))) << "an error box for the score";
    player.press("Escape");
    EXPECT_EQ(windows.game().exitStatus(kWineExit), 0) << windows.said();
    const fs::path scores = windowsUser() / "AppData" / "Roaming" / "Carolime 3" / "score.txt";
    EXPECT_EQ(readFile(scores), "Record : 6\r\nDernier Score : 1\r\n");
    EXPECT_EQ(readFile(windows.folder() / "score.txt"), "Record : 6\r\nDernier Score : 2\r\n");
    EXPECT_NE(windows.said().find("the game's folder cannot be written; the scores are kept in C:\\users\\"),
              std::string::npos)
        << windows.said();
}

// Windows' voice in the test's prefix: the one that writes down what it is
// asked to say (tests/windows_voice.cpp) in the place of SAPI's own, which
// Wine 8 gives but which speaks nothing (its Speak says "not
// implemented"); SAPI's own again after.
class RecordingVoice {
public:
    RecordingVoice() {
        Folder folder;
        const std::string listed = (folder.path() / "voice.txt").string();
        wineRun("reg query " + key(), listed);
        const std::string was = readFile(listed);
        const std::string mark = "(Default)    REG_SZ    ";
        const size_t at = was.find(mark);
        if (at != std::string::npos) original_ = was.substr(at + mark.size(), was.find_first_of("\r\n", at) - at - mark.size());
        EXPECT_EQ(wineRun("reg add " + key() + " /ve /d '" + windowsPath(CAROLIME_TEST_VOICE) + "' /f"), 0);
    }
    ~RecordingVoice() {
        if (!original_.empty()) wineRun("reg add " + key() + " /ve /d '" + original_ + "' /f");
    }
    // A path of this machine as Wine's programs name it.
    static std::string windowsPath(const std::filesystem::path& path) {
        std::string named = "Z:" + path.string();
        for (char& c : named) c = c == '/' ? '\\' : c;
        return named;
    }

private:
    static std::string key() {
        return "'HKLM\\Software\\Classes\\CLSID\\{96749377-3391-11D2-9EE3-00C04F797396}\\InprocServer32'";
    }
    std::string original_;
};

// Asked for (--speak; or where a screen reader runs, which Windows tells
// every program), each phase is said through Windows' own voice, as on
// Linux, each in the place of what is still being said, and nothing over a
// note: what is said is stopped before each note of a demonstration. The
// game never waits for it.
TEST(WindowsSpeech, AskedForEachPhaseIsSaidThroughWindowsVoiceAndNothingOverANote) {
    RecordingVoice voice;
    Folder folder;
    const std::filesystem::path log = folder.path() / "said.txt";
    Xvfb display;
    WindowManager manager(display.display());
    WindowsGame windows(CAROLIME_WINDOWS_GAME, CAROLIME_WINE_PREFIX, display.display(),
                        {{"SDL_AUDIODRIVER", "dummy"}, {"CAROLIME_TEST_VOICE", RecordingVoice::windowsPath(log)}},
                        nullptr, false, "--speak");
    Player player(display.display());
    ASSERT_TRUE(player.findWindow(kWineStart)) << windows.said() << windows.wineSaid();
    ASSERT_TRUE(playRight(player, 1, 1)) << "the robot could not play round 1\n" << windows.said();
    ASSERT_EQ(player.waitFor("avous", seconds(20)), "avous");
    player.press("Escape");
    EXPECT_EQ(player.waitFor("gameOver", seconds(10)), "gameOver");
    player.press("Escape");
    EXPECT_EQ(windows.game().exitStatus(kWineExit), 0) << windows.said();
    EXPECT_EQ(readFile(windows.folder() / "score.txt"), "Record : 2\r\nDernier Score : 2\r\n");
    EXPECT_EQ(windows.said().find("speech is off"), std::string::npos) << windows.said();

    // Each line: the flags, a tab, the words (none: stopped).
    std::vector<std::string> words;
    std::vector<int> stopsBefore;  // how many stops came before each of the words
    int stops = 0;
    std::istringstream lines(readFile(log));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos) << line;
        const unsigned long flags = std::stoul(line.substr(0, tab), nullptr, 16);
        EXPECT_EQ(flags & 3ul, 3ul) << "not asynchronous (1) and in the place of what is being said (2): " << line;
        const std::string said = line.substr(tab + 1);
        if (said.empty()) {
            ++stops;
        } else {
            words.push_back(said);
            stopsBefore.push_back(stops);
            stops = 0;
        }
    }
    const std::vector<std::string> expected = {
        "Manche 1. Observez.", "\xC3\x80 vous : 1 note.", "Bravo !", "Manche 2. Observez.",
        "\xC3\x80 vous : 2 notes.", "Perdu. Score : 2. Record : 2. \xC3\x89" "chap pour quitter."};
    ASSERT_EQ(words, expected) << readFile(log);
    // Stopped before each note of a demonstration: once in round 1's, twice
    // in round 2's.
    EXPECT_GE(stopsBefore[1], 1) << readFile(log);
    EXPECT_GE(stopsBefore[4], 2) << readFile(log);
}

}  // namespace

// The score file: what each game leaves in score.txt, whatever stood there
// before, and that a failed save never costs the old record.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "platform/platform.h"
#include "score.h"
#include "seam.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Files that a save left beside score.txt, but for the lock, which stays.
std::vector<std::string> leftovers() {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(".")) {
        std::string name = entry.path().filename().string();
        if (name.rfind("score.txt.", 0) == 0 && name != "score.txt.lock") left.push_back(name);
    }
    return left;
}

struct ScoreCase {
    const char* name;
    std::optional<std::string> before;  // nothing: no file at all
    int score;
    int record;  // expected on the first line
};

std::ostream& operator<<(std::ostream& out, const ScoreCase& c) { return out << c.name; }

class ScoreFile : public testing::TestWithParam<ScoreCase> {
protected:
    seam::MediaFolder folder;
};

TEST_P(ScoreFile, RecordThenLastScore) {
    const ScoreCase& c = GetParam();
    if (c.before) writeFile("score.txt", *c.before);
    carolime::sauvegarder(c.score);
    EXPECT_EQ(readFile("score.txt"), "Record : " + std::to_string(c.record) +
                                         "\nDernier Score : " + std::to_string(c.score) + "\n");
    EXPECT_TRUE(leftovers().empty());
}

const std::string kEarlier = "\nDernier Score : 2\n";

// Text as an editor saves it in UTF-16 ("Unicode" in Notepad), with its
// byte-order mark.
std::string utf16(const std::string& text, bool littleEndian) {
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : text) {
        out += littleEndian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Files, ScoreFile,
    testing::Values(
        ScoreCase{"first_game", std::nullopt, 4, 4},
        ScoreCase{"higher_record_stays", "Record : 7" + kEarlier, 4, 7},
        ScoreCase{"equal_record_stays", "Record : 4" + kEarlier, 4, 4},
        ScoreCase{"lower_record_beaten", "Record : 3" + kEarlier, 9, 9},
        ScoreCase{"zero_record", "Record : 0" + kEarlier, 1, 1},
        ScoreCase{"largest_int", "Record : 2147483647" + kEarlier, 5, 2147483647},
        ScoreCase{"overflow", "Record : 99999999999999999999" + kEarlier, 5, 5},
        ScoreCase{"just_past_int", "Record : 2147483648" + kEarlier, 5, 5},
        ScoreCase{"very_long_number", "Record : " + std::string(200, '1') + kEarlier, 6, 6},
        ScoreCase{"negative", "Record : -3" + kEarlier, 2, 2},
        ScoreCase{"empty", "", 6, 6},
        ScoreCase{"no_number", "Record : \nDernier Score : 5\n", 3, 3},
        ScoreCase{"record_not_first", "Dernier Score : 8\nRecord : 9\n", 3, 3},
        ScoreCase{"binary_garbage", std::string("\0\xff\x01Record : 9\n\x80", 16), 5, 5},
        ScoreCase{"no_line_end", "Record : 12", 5, 12},
        ScoreCase{"rest_is_dropped", "Record : 12 and more\nold line\nanother\n", 5, 12},
        ScoreCase{"windows_line_ends", "Record : 8\r\nDernier Score : 1\r\n", 3, 8},
        ScoreCase{"byte_order_mark", "\xEF\xBB\xBFRecord : 7\r\nDernier Score : 1\r\n", 4, 7},
        ScoreCase{"byte_order_mark_alone", "\xEF\xBB\xBF", 4, 4},
        ScoreCase{"half_a_byte_order_mark", "\xEF\xBBRecord : 7\n", 4, 4},
        ScoreCase{"nul_after_record", std::string("Record : 7\0", 11) + kEarlier, 4, 7},
        ScoreCase{"nul_ends_the_file", std::string("Record : 7\0", 11), 4, 7},
        ScoreCase{"control_bytes_after_record", "Record : 7\x01\x1a\xff" + kEarlier, 4, 7},
        ScoreCase{"ctrl_z_at_the_end", "Record : 7\r\nDernier Score : 1\r\n\x1a", 4, 7},
        ScoreCase{"utf16_little_endian", utf16("Record : 7\r\nDernier Score : 1\r\n", true), 4, 7},
        ScoreCase{"utf16_big_endian", utf16("Record : 7\r\nDernier Score : 1\r\n", false), 4, 7},
        ScoreCase{"utf16_beaten", utf16("Record : 3\r\nDernier Score : 1\r\n", true), 9, 9},
        ScoreCase{"utf16_no_record", utf16("Dernier Score : 8\r\nRecord : 9\r\n", true), 3, 3},
        ScoreCase{"utf16_odd_length", utf16("Record : 7", true) + "\x00", 4, 7},
        ScoreCase{"utf16_wide_digit", utf16("Record : ", true) + "\x17\x30", 4, 4}),
    [](const testing::TestParamInfo<ScoreCase>& info) { return std::string(info.param.name); });

class ScoreFileFailure : public testing::Test {
protected:
    seam::MediaFolder folder;
};

TEST_F(ScoreFileFailure, AFolderInTheWayIsLeftAloneAndReported) {
    fs::create_directory("score.txt");
    writeFile("score.txt/keep", "mine");
    testing::internal::CaptureStderr();
    carolime::sauvegarder(3);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot save the score in score.txt"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    EXPECT_TRUE(fs::is_directory("score.txt"));
    EXPECT_EQ(readFile("score.txt/keep"), "mine");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(ScoreFileFailure, AFailedWriteKeepsTheOldFileWhole) {
    const std::string old = "Record : 41\nDernier Score : 40\n";
    writeFile("score.txt", old);
    // A file-size limit too small for the new text makes the write itself
    // fail, as a full disk would, even for root.
    pid_t child = fork();
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{10, 10};
        setrlimit(RLIMIT_FSIZE, &limit);
        carolime::sauvegarder(50);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(readFile("score.txt"), old);
    EXPECT_TRUE(leftovers().empty());
}

// Whatever another account may have put beside the score file, under the
// names a save might use: nothing outside is written, and the save works.
TEST_F(ScoreFileFailure, PlantedFilesAreNeverFollowedNorRemoved) {
    const fs::path outside = folder.path() / "outside";
    fs::create_directory(outside);
    struct Plant {
        const char* kind;
        std::function<void(const fs::path&)> make;
    };
    const Plant plants[] = {
        {"link to a file", [&](const fs::path& p) { fs::create_symlink(outside / "precious", p); }},
        {"dangling link", [&](const fs::path& p) { fs::create_symlink(outside / "created", p); }},
        {"FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {"folder", [](const fs::path& p) {
             fs::create_directory(p);
             writeFile(p / "keep", "mine");
         }},
        {"empty folder", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const char* name : {"score.txt.new", "score.txt.lock", "score.txt.tmp"}) {
        for (const Plant& plant : plants) {
            SCOPED_TRACE(std::string(plant.kind) + " as " + name);
            fs::remove_all(name);
            fs::remove("score.txt");
            writeFile(outside / "precious", "root's own");
            fs::remove(outside / "created");
            plant.make(name);
            auto kind = fs::symlink_status(name).type();

            testing::internal::CaptureStderr();
            carolime::sauvegarder(4);
            testing::internal::GetCapturedStderr();
            EXPECT_EQ(readFile("score.txt"), "Record : 4\nDernier Score : 4\n");
            EXPECT_EQ(readFile(outside / "precious"), "root's own");
            EXPECT_FALSE(fs::exists(outside / "created"));
            EXPECT_EQ(fs::symlink_status(name).type(), kind) << "left as it was";
            if (fs::exists(fs::path(name) / "keep")) {
                EXPECT_EQ(readFile(fs::path(name) / "keep"), "mine");
            }
        }
    }
}

// A score.txt that is no plain file holds no record; the save puts a plain
// file in its place. A link the player made is saved through, as an editor
// saves it: the file it points to is replaced, in its own folder, and the
// link stays.
TEST_F(ScoreFileFailure, AScoreFileThatIsNoPlainFile) {
    ASSERT_EQ(mkfifo("score.txt", 0600), 0);
    carolime::sauvegarder(5);  // a FIFO opened for reading would block here
    EXPECT_EQ(readFile("score.txt"), "Record : 5\nDernier Score : 5\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("score.txt")));

    writeFile("elsewhere", "Record : 9\nDernier Score : 9\n");
    fs::remove("score.txt");
    fs::create_symlink("elsewhere", "score.txt");
    carolime::sauvegarder(5);
    EXPECT_EQ(readFile("score.txt"), "Record : 9\nDernier Score : 5\n");
    EXPECT_EQ(readFile("elsewhere"), "Record : 9\nDernier Score : 5\n");
    EXPECT_TRUE(fs::is_symlink("score.txt"));
}

// The player's link into a folder of their own (a synced one, say), with a
// file there or none yet: saved through, the file there replaced whole in
// its own folder and nothing left beside it; the link stays a link.
TEST_F(ScoreFileFailure, APlayersLinkIsSavedThroughToItsFile) {
    fs::create_directory("Synced");
    fs::create_symlink("Synced/carolime.txt", "score.txt");
    carolime::sauvegarder(3);
    EXPECT_EQ(readFile("Synced/carolime.txt"), "Record : 3\nDernier Score : 3\n");
    carolime::sauvegarder(2);
    EXPECT_EQ(readFile("Synced/carolime.txt"), "Record : 3\nDernier Score : 2\n");
    EXPECT_TRUE(fs::is_symlink("score.txt"));
    EXPECT_EQ(fs::read_symlink("score.txt"), "Synced/carolime.txt");
    for (const auto& entry : fs::directory_iterator("Synced")) {
        EXPECT_EQ(entry.path().filename(), "carolime.txt") << "left beside it";
    }
    EXPECT_TRUE(leftovers().empty());
}

// A chain of the player's own links is saved through to the file at its
// end, each link left as it was; links that lead anywhere the game must
// not write keep the record all the same (a plain file in their place),
// and say so once.
TEST_F(ScoreFileFailure, ChainsOfLinksAndLinksToWhatMayNotBeWritten) {
    struct LinkCase {
        const char* name;
        std::function<void()> make;
        int record;              // of a game scoring 2
        const char* savedIn;     // the file the scores end up in
        bool said;               // a line that says the link is not saved through
    };
    const LinkCase cases[] = {
        {"chain of three",
         [] {
             fs::create_directories("Synced/deeper");
             writeFile("Synced/deeper/real.txt", "Record : 7\nDernier Score : 1\n");
             fs::create_symlink("deeper/real.txt", "Synced/second");
             fs::create_symlink(fs::absolute("Synced/second"), "first");
             fs::create_symlink("first", "score.txt");
         },
         7, "Synced/deeper/real.txt", false},
        {"chain to nothing yet",
         [] {
             fs::create_directory("Synced");
             fs::create_symlink("Synced/new.txt", "first");
             fs::create_symlink("first", "score.txt");
         },
         2, "Synced/new.txt", false},
        {"link to a device",
         [] { fs::create_symlink("/dev/null", "score.txt"); }, 2, "score.txt", true},
        {"chain to a device",
         [] {
             fs::create_symlink("/dev/null", "first");
             fs::create_symlink("first", "score.txt");
         },
         2, "score.txt", true},
        {"link to a folder",
         [] {
             fs::create_directory("Folder");
             fs::create_symlink("Folder", "score.txt");
         },
         2, "score.txt", true},
        {"link to a file in a folder others may write",
         [] {
             fs::create_directory("Shared");
             writeFile("Shared/scores", "Record : 7\nDernier Score : 1\n");
             fs::permissions("Shared", fs::perms::all, fs::perm_options::replace);
             fs::create_symlink("first", "score.txt");
             fs::create_symlink("Shared/scores", "first");
         },
         7, "score.txt", true},
        {"loop of links",
         [] {
             fs::create_symlink("second", "first");
             fs::create_symlink("first", "second");
             fs::create_symlink("first", "score.txt");
         },
         2, "score.txt", true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"score.txt", "first", "second", "Synced", "Folder", "Shared"}) {
            fs::remove_all(name);
        }
        c.make();
        std::string before = fs::exists("Shared/scores") ? readFile("Shared/scores") : "";
        testing::internal::CaptureStderr();
        carolime::sauvegarder(2);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(readFile(c.savedIn), "Record : " + std::to_string(c.record) + "\nDernier Score : 2\n");
        if (c.said) {
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(err.find("score.txt itself"), std::string::npos) << err;
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("score.txt")));
        } else {
            EXPECT_EQ(err, "");
            EXPECT_TRUE(fs::is_symlink("score.txt"));
        }
        EXPECT_TRUE(fs::is_character_file("/dev/null"));
        if (!before.empty()) {
            EXPECT_EQ(readFile("Shared/scores"), before) << "written through";
        }
        // Played again, it reads the record where it was saved.
        carolime::sauvegarder(1);
        EXPECT_EQ(readFile(c.savedIn), "Record : " + std::to_string(c.record) + "\nDernier Score : 1\n");
    }
    fs::permissions(".", fs::perms::owner_all, fs::perm_options::replace);
}

// A link in a folder that others may write may be anyone's: it is not
// followed. It holds no record, the file it points to is left as it was,
// and the save puts a plain file in its place.
TEST_F(ScoreFileFailure, ALinkInAFolderOthersMayWriteIsNotFollowed) {
    const fs::path outside = fs::current_path() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "precious", "Record : 9\nDernier Score : 9\n");
    fs::create_symlink(outside / "precious", "score.txt");
    fs::permissions(".", fs::perms::all, fs::perm_options::replace);
    carolime::sauvegarder(4);
    fs::permissions(".", fs::perms::owner_all, fs::perm_options::replace);
    EXPECT_EQ(readFile(outside / "precious"), "Record : 9\nDernier Score : 9\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status("score.txt")));
    EXPECT_EQ(readFile("score.txt"), "Record : 4\nDernier Score : 4\n");
}

// Two games leaving at the same moment, the first slowed in its save: both
// count, whichever had the better score, and the last to save is the last
// score.
TEST_F(ScoreFileFailure, TwoGamesSavingAtOnceBothCount) {
    struct {
        int slow, fast;
        const char* after;
    } cases[] = {{3, 7, "Record : 7\nDernier Score : 7\n"}, {7, 3, "Record : 7\nDernier Score : 3\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("slowed " + std::to_string(c.slow) + ", then " + std::to_string(c.fast));
        fs::remove("score.txt");
        pid_t slow = fork();
        if (slow == 0) {
            seam::slowSyncMs = 400;
            carolime::sauvegarder(c.slow);
            _exit(0);
        }
        usleep(100 * 1000);  // the slowed game is well into its save
        pid_t fast = fork();
        if (fast == 0) {
            seam::duringWait = [] { usleep(25 * 1000); };  // its tries for the lock, really spaced
            carolime::sauvegarder(c.fast);
            _exit(0);
        }
        for (pid_t child : {slow, fast}) {
            int status = 0;
            waitpid(child, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(readFile("score.txt"), c.after);
        EXPECT_TRUE(leftovers().empty());
    }
}

void age(const fs::path& p, int seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// What saves cut short left behind (a kill in the middle of one): removed
// by the next game that takes the lock, once a minute old. Nothing else of
// the folder: not the player's own files, whatever their names and however
// old; no link and nothing it points to; nobody else's file; nothing that
// is not the game's own writing.
TEST_F(ScoreFileFailure, LeftoversOfCutSavesAreRemovedAndNothingElse) {
    const fs::path outside = folder.path() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "precious", "root's own");
    const std::string mark = "score.txt" CAROLIME_SAVE_MARK;
    struct Removed {
        std::string name, bytes;
    };
    const Removed removed[] = {
        {mark + "aB3xYz", "Record : 9\n"},
        {mark + "000000", ""},
        {mark + "Zz09aa", "Record : 12\nDernier Score : 3\n"},
        {mark + "qwerty", "Record : 4\r\nDernier Sc"},
    };
    for (const Removed& r : removed) {
        writeFile(r.name, r.bytes);
        age(r.name, 120);
    }
    struct Kept {
        std::string name;
        std::function<void(const fs::path&)> make;
    };
    auto scores = [](const fs::path& p) { writeFile(p, "Record : 9\nDernier Score : 2\n"); };
    const Kept kept[] = {
        // The player's own, some with the very bytes a save writes.
        {"score.txt.backup", scores},
        {"score.txt.BACKUP", scores},
        {"score.txt.old123", scores},
        {"score.txt.2024ab", scores},
        {"score.txt.bak", scores},
        {"score.txt.backup1", scores},
        {"score.txt.tar.gz", [](const fs::path& p) { writeFile(p, "\x1f\x8b"); }},
        {"score.txt.carolime3-save", scores},
        {mark + "abcde", scores},
        {mark + "abcdefg", scores},
        {mark + "ab-def", scores},
        {"other.txt" CAROLIME_SAVE_MARK "abcdef", scores},
        {mark + "notes1", [](const fs::path& p) { writeFile(p, "my own notes"); }},
        {mark + "big001", [](const fs::path& p) { writeFile(p, "Record : 9\n" + std::string(100, '9')); }},
        {mark + "twice1", [&](const fs::path& p) {
             writeFile(outside / "same", "Record : 9\n");
             fs::create_hard_link(outside / "same", p);
         }},
        // Of the game's form, but not to be touched.
        {mark + "fresh1", [](const fs::path& p) { writeFile(p, "Record : 9\n"); }},
        {mark + "link01", [&](const fs::path& p) { fs::create_symlink(outside / "precious", p); }},
        {mark + "fold01", [](const fs::path& p) { fs::create_directory(p); }},
        {mark + "fifo01", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }},
        {mark + "other1", [](const fs::path& p) {
             writeFile(p, "Record : 9\n");
             ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Kept& k : kept) {
        if (geteuid() != 0 && k.name == mark + "other1") continue;  // only root can give a file away
        k.make(k.name);
        if (k.name != mark + "fresh1") age(k.name, 120);
    }
    // (Looking may cost a save only a few ms; on a loaded machine what is
    // left then waits for the next saves.)
    auto anyLeft = [&] {
        for (const Removed& r : removed) {
            if (fs::exists(fs::symlink_status(r.name))) return true;
        }
        return false;
    };
    carolime::sauvegarder(3);
    for (int save = 0; save < 20 && anyLeft(); ++save) carolime::sauvegarder(3);
    EXPECT_EQ(readFile("score.txt"), "Record : 3\nDernier Score : 3\n");
    for (const Removed& r : removed) EXPECT_FALSE(fs::exists(fs::symlink_status(r.name))) << r.name;
    for (const Kept& k : kept) {
        if (geteuid() != 0 && k.name == mark + "other1") continue;
        EXPECT_TRUE(fs::exists(fs::symlink_status(k.name))) << k.name;
    }
    EXPECT_EQ(readFile(outside / "precious"), "root's own");
    EXPECT_EQ(readFile("score.txt.backup"), "Record : 9\nDernier Score : 2\n");
}

// Thousands of leftovers cost one save a few ms, not all of their removal:
// each save takes its share, and later saves the rest.
TEST_F(ScoreFileFailure, ManyLeftoversAreRemovedASaveAtATime) {
    const int kLeftovers = 5000;
    const std::string mark = "score.txt" CAROLIME_SAVE_MARK;
    for (int n = 0; n < kLeftovers; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%06d", n);
        writeFile(mark + suffix, "Record : 1\n");
        age(mark + suffix, 120);
    }
    auto count = [&] {
        int left = 0;
        for (const auto& entry : fs::directory_iterator(".")) {
            left += entry.path().filename().string().rfind(mark, 0) == 0;
        }
        return left;
    };
    carolime::sauvegarder(1);
    const int afterOne = count();
    EXPECT_GT(afterOne, 0) << "one save stopped before it had removed them all";
    EXPECT_LT(afterOne, kLeftovers) << "one save removed some";
    int saves = 1;
    while (count() > 0 && saves < 2000) {
        carolime::sauvegarder(1);
        ++saves;
    }
    EXPECT_EQ(count(), 0) << "after " << saves << " saves";
    EXPECT_EQ(readFile("score.txt"), "Record : 1\nDernier Score : 1\n");
}

TEST_F(ScoreFileFailure, StandardStreamsStayTheGames) {
    struct stat before[2], after[2], file;
    fstat(STDIN_FILENO, &before[0]);
    fstat(STDOUT_FILENO, &before[1]);
    carolime::sauvegarder(2);
    fstat(STDIN_FILENO, &after[0]);
    fstat(STDOUT_FILENO, &after[1]);
    ASSERT_EQ(stat("score.txt", &file), 0);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(before[i].st_ino, after[i].st_ino);
        EXPECT_NE(after[i].st_ino, file.st_ino);
    }
    std::printf("carolime score test: standard output still goes where it went\n");
    std::fflush(stdout);
    EXPECT_EQ(readFile("score.txt"), "Record : 2\nDernier Score : 2\n");
}

}  // namespace

#include "score.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/files.h"

namespace carolime {

namespace {

const char* const kScoreFile = "score.txt";
// Games that end at the same moment take turns through this lock, so that
// each reads the record that the other wrote.
const char* const kLockFile = "score.txt.lock";
const char* const kRecordLine = "Record : ";
const char* const kFormat = "Record : %d\nDernier Score : %d\n";

// The record at the start of the first line, if the file has one: a whole
// number that fits an int and is not negative. Anything else counts as no
// record at all.
std::optional<int> readRecord() {
    // A FIFO would block the game; a folder holds no record. Like a missing
    // file, either counts as none, and the save then says if it cannot
    // replace it.
    if (platformNotAFile(kScoreFile)) return std::nullopt;
    std::FILE* in = std::fopen(kScoreFile, "r");
    if (!in) return std::nullopt;
    char line[64];
    bool gotLine = std::fgets(line, sizeof line, in) != nullptr;
    bool wholeLine = gotLine && (std::strchr(line, '\n') || std::feof(in));
    std::fclose(in);
    if (!gotLine) return std::nullopt;

    const size_t prefix = std::strlen(kRecordLine);
    if (std::strncmp(line, kRecordLine, prefix) != 0) return std::nullopt;
    const char* digits = line + prefix;
    char* end = nullptr;
    errno = 0;
    long record = std::strtol(digits, &end, 10);
    if (end == digits || errno == ERANGE || record < 0 || record > INT_MAX) return std::nullopt;
    // A number that runs on past what was read is too long for an int anyway.
    if (*end == '\0' && !wholeLine) return std::nullopt;
    return static_cast<int>(record);
}

bool cannotSave(const char* step, const char* why) {
    std::fprintf(stderr, "carolime3: cannot save the score in %s: %s: %s\n", kScoreFile, step, why);
    return false;
}

// The score file is written anew beside the old one, in a file of its own
// that nothing else can be in the way of, and then takes the old one's place:
// a failed write, a full disk or a crash on the way never costs the record
// that the old file holds.
bool writeScores(int record, int score) {
    char name[256];
    std::FILE* out = platformCreateBeside(kScoreFile, name, sizeof name);
    if (!out) return cannotSave("creating a new file beside it", std::strerror(errno));
    bool written = std::fprintf(out, kFormat, record, score) > 0 && platformFlushToDisk(out);
    int error = errno;
    if (std::fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (written && platformReplace(name, kScoreFile)) return true;
    if (written) error = errno;
    std::remove(name);  // this game's own file, and only that
    return cannotSave(written ? "replacing it" : name, std::strerror(error));
}

}  // namespace

void sauvegarder(int score) {
    intptr_t lock = platformLock(kLockFile);
    if (lock == -1) {
        std::fprintf(stderr, "carolime3: %s: %s; saving without it\n", kLockFile,
                     std::strerror(errno));
    }
    std::optional<int> previous = readRecord();
    int record = previous && *previous >= score ? *previous : score;
    writeScores(record, score);
    platformUnlock(lock);
}

}  // namespace carolime

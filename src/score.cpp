#include "score.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <optional>

#include "platform/files.h"
#include "platform/platform.h"

namespace carolime {

namespace {

const char* const kScoreFile = "score.txt";
// Games that end at the same moment take turns through this lock, so that
// each reads the record that the other wrote.
const char* const kLockFile = "score.txt.lock";
// Another program may hold the lock for ever: the game waits that long for
// it, a few tries a second, answering its window all the while, and then
// saves without it. Long enough for any game's save (a few ms), short
// enough that a player who leaves is not kept waiting.
const int kLockPatienceMs = 3000;
const Uint32 kLockRetryMs = 25;
// A file of a save that was cut short is left by then.
const int kLeftoverAgeSeconds = 60;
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

std::chrono::steady_clock::time_point lockWanted;

// Whether to go on waiting for a lock that another program holds.
bool keepWaitingForLock() {
    if (platformStopping()) return false;  // told to leave: no more waiting
    auto waited = std::chrono::steady_clock::now() - lockWanted;
    if (waited >= std::chrono::milliseconds(kLockPatienceMs)) return false;
    platformDelay(kLockRetryMs);
    return !platformStopping();
}

}  // namespace

void sauvegarder(int score) {
    lockWanted = std::chrono::steady_clock::now();
    intptr_t lock = platformLock(kLockFile, keepWaitingForLock);
    if (lock == -1 && errno == EWOULDBLOCK) {
        std::fprintf(stderr, "carolime3: %s: another program holds it; saving without it\n",
                     kLockFile);
    } else if (lock == -1) {
        std::fprintf(stderr, "carolime3: %s: %s; saving without it\n", kLockFile,
                     std::strerror(errno));
    } else {
        platformRemoveLeftovers(kScoreFile, kLeftoverAgeSeconds);
    }
    std::optional<int> previous = readRecord();
    int record = previous && *previous >= score ? *previous : score;
    writeScores(record, score);
    platformUnlock(lock);
}

}  // namespace carolime

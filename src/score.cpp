#include "score.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/files.h"
#include "platform/platform.h"

namespace carolime {

namespace {

const char* const kScoreFile = "score.txt";
// Games that end at the same moment take turns through this lock, so that
// each reads the record that the other wrote.
const char* const kLockFile = "score.txt.lock";
// Where another program keeps that lock, the games still take turns among
// themselves, through this one, waiting for each other a second at most.
const char* const kTurnsFile = "score.txt.lock2";
const int kTurnsPatienceMs = 1000;
const Uint32 kTurnsRetryMs = 5;
// Another program may hold the lock for ever: the game waits that long for
// it, a few tries a second, answering its window all the while, and then
// saves without it. Long enough for any game's save (a few ms), short
// enough that a player who leaves is not kept waiting.
const int kLockPatienceMs = 3000;
const Uint32 kLockRetryMs = 25;
// A game that must leave (told to stop, its display or window gone) still
// waits its turn, more briefly and trying more often: the other game's
// save takes a few ms, and a logout gives far longer than this.
const int kLeavingPatienceMs = 1000;
const Uint32 kLeavingRetryMs = 5;
// A file of a save that was cut short is left by then.
const int kLeftoverAgeSeconds = 60;
// What looking for leftovers may cost one save; the rest waits for the next.
const int kLeftoverBudgetMs = 5;
// Saving without the lock, the record is read again right before the new
// file takes its place; a better one that came meanwhile is written anew,
// so many times at the most.
const int kUnlockedRereads = 3;
const char* const kRecordLine = "Record : ";
const char* const kByteOrderMark = "\xEF\xBB\xBF";
const char* const kFormat = "Record : %d\nDernier Score : %d\n";

// Where the scores are: score.txt, or the file it is the player's link to
// (saved through the link, as an editor saves it); and whether score.txt
// is a link that may not be followed.
char scorePath[4096];
const char* scoreFile = kScoreFile;
bool refusedLink = false;

// The record at the start of the first line, if the file has one: a whole
// number that fits an int and is not negative. Anything else counts as no
// record at all.
std::optional<int> readRecord() {
    // A FIFO would block the game; a folder holds no record. Like a missing
    // file, either counts as none, and the save then says if it cannot
    // replace it. So does a link that another account may have put there.
    if (refusedLink || platformNotAFile(scoreFile)) return std::nullopt;
    std::FILE* in = std::fopen(scoreFile, "r");
    if (!in) return std::nullopt;
    char line[64];
    bool gotLine = std::fgets(line, sizeof line, in) != nullptr;
    bool wholeLine = gotLine && (std::strchr(line, '\n') || std::feof(in));
    std::fclose(in);
    if (!gotLine) return std::nullopt;

    // An editor may have saved the file with a byte-order mark before it
    // (Windows' Notepad long did): the record stands after it.
    const char* start = std::strncmp(line, kByteOrderMark, 3) == 0 ? line + 3 : line;
    const size_t prefix = std::strlen(kRecordLine);
    if (std::strncmp(start, kRecordLine, prefix) != 0) return std::nullopt;
    const char* digits = start + prefix;
    char* end = nullptr;
    errno = 0;
    long record = std::strtol(digits, &end, 10);
    if (end == digits || errno == ERANGE || record < 0 || record > INT_MAX) return std::nullopt;
    // A number that runs on past what was read is too long for an int anyway.
    if (*end == '\0' && !wholeLine) return std::nullopt;
    return static_cast<int>(record);
}

bool cannotSave(const char* step, const char* why) {
    char line[512];
    std::snprintf(line, sizeof line, "carolime3: cannot save the score in %s: %s: %s", kScoreFile, step,
                  why);
    platformFailure(line);
    return false;
}

// Whether a few bytes are what a save writes, or the first of them: a
// leftover of the game's own. "\n" may be "\r\n", as Windows writes it.
bool madeByGame(const char* bytes, std::size_t size) {
    const char* const pieces[] = {kRecordLine, "#", "\nDernier Score : ", "#", "\n"};
    std::size_t at = 0;
    for (const char* piece : pieces) {
        if (std::strcmp(piece, "#") == 0) {
            std::size_t digits = 0;
            while (at < size && bytes[at] >= '0' && bytes[at] <= '9' && digits <= 10) ++at, ++digits;
            if (at == size) return true;
            if (digits == 0 || digits > 10) return false;
            continue;
        }
        for (const char* c = piece; *c; ++c, ++at) {
            if (at < size && *c == '\n' && bytes[at] == '\r') ++at;
            if (at == size) return true;
            if (bytes[at] != *c) return false;
        }
    }
    return at == size;
}

int bestOf(std::optional<int> previous, int score) {
    return previous && *previous >= score ? *previous : score;
}

// The score file is written anew beside the old one, in a file of its own
// that nothing else can be in the way of, and then takes the old one's place:
// a failed write, a full disk or a crash on the way never costs the record
// that the old file holds. Without the lock, another game may save at the
// same moment: its record, read again right before the replacement, is kept.
bool writeScores(int score, bool locked) {
    int record = bestOf(readRecord(), score);
    for (int attempt = 0;; ++attempt) {
        NewFile out;
        if (!platformCreateBeside(scoreFile, &out)) {
            return cannotSave("creating a new file beside it", std::strerror(errno));
        }
        if (std::fprintf(out.file, kFormat, record, score) <= 0 || !platformFlushToDisk(out.file)) {
            int error = errno;
            platformDiscard(&out);
            return cannotSave("writing a new file beside it", std::strerror(error));
        }
        if (!locked && attempt < kUnlockedRereads) {
            int now = bestOf(readRecord(), score);
            if (now > record) {
                record = now;
                platformDiscard(&out);
                continue;
            }
        }
        if (!platformReplace(&out, scoreFile)) return cannotSave("replacing it", std::strerror(errno));
        return true;
    }
}

using Clock = std::chrono::steady_clock;

// One wait for the lock however the game ends: a save that the end of the
// window begins while another waits keeps the first one's deadline.
int saving = 0;
Clock::time_point lockDeadline;
std::optional<Clock::time_point> leavingSince;

// Whether to go on waiting for a lock that another program holds.
bool keepWaitingForLock() {
    const Clock::time_point now = Clock::now();
    Clock::time_point deadline = lockDeadline;
    const bool leaving = platformLeaving();
    if (leaving) {
        if (!leavingSince) leavingSince = now;
        deadline = std::min(deadline, *leavingSince + std::chrono::milliseconds(kLeavingPatienceMs));
    }
    if (now >= deadline) return false;
    // The game's own delay answers the window meanwhile. For a game that
    // must leave it would return at once: that one sleeps plainly.
    if (leaving) {
        SDL_Delay(kLeavingRetryMs);
    } else {
        platformDelay(kLockRetryMs);
    }
    return true;
}

// Whether to go on waiting for the other games' turns.
Clock::time_point turnsDeadline;

bool keepWaitingForTurn() {
    if (Clock::now() >= turnsDeadline) return false;
    if (platformLeaving()) {
        SDL_Delay(kTurnsRetryMs);
    } else {
        platformDelay(kTurnsRetryMs);
    }
    return true;
}

}  // namespace

int recordWith(int score) {
    scoreFile = platformScoreFilePath(kScoreFile, scorePath, sizeof scorePath, &refusedLink);
    return bestOf(readRecord(), score);
}

void sauvegarder(int score) {
    scoreFile = platformScoreFilePath(kScoreFile, scorePath, sizeof scorePath, &refusedLink);
    if (saving++ == 0) {
        lockDeadline = Clock::now() + std::chrono::milliseconds(kLockPatienceMs);
        leavingSince.reset();
    }
    intptr_t lock = platformLock(kLockFile, keepWaitingForLock);
    intptr_t turns = -1;
    if (lock == -1 && errno == EWOULDBLOCK) {
        std::fprintf(stderr, "carolime3: %s: another program holds it; saving without it\n",
                     kLockFile);
        // Other games that end now wait for it too: they take turns here.
        turnsDeadline = Clock::now() + std::chrono::milliseconds(kTurnsPatienceMs);
        turns = platformLock(kTurnsFile, keepWaitingForTurn);
    } else if (lock == -1) {
        std::fprintf(stderr, "carolime3: %s: %s; saving without it\n", kLockFile,
                     std::strerror(errno));
    } else {
        platformRemoveLeftovers(scoreFile, kLeftoverAgeSeconds, madeByGame, kLeftoverBudgetMs);
    }
    writeScores(score, lock != -1 || turns != -1);
    platformUnlock(turns);
    platformUnlock(lock);
    --saving;
}

}  // namespace carolime

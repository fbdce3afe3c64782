#include "score.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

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

// Where the scores are read and saved: score.txt, or the file it is the
// player's link to (saved through the link, as an editor saves it).
ScorePlace place{kScoreFile, kScoreFile, {}, {}, {}, {}};

// Where the scores are, found anew for each save, and said once where a
// link is not saved through.
void findScores(bool sayWhy) {
    platformScorePlace(kScoreFile, &place);
    if (sayWhy && place.said[0]) {
        std::fprintf(stderr, "carolime3: %s\n", place.said);
        std::fflush(stderr);
    }
}

// The first line of the file as text: as it stands, or decoded where an
// editor saved it in UTF-16 (Windows' Notepad calls that "Unicode"), with
// its byte-order mark, little- or big-endian. A line ends at its line end
// or at a NUL byte. Whether the whole line was read goes into `whole`.
std::string firstLine(const unsigned char* bytes, std::size_t size, bool atEnd, bool* whole) {
    std::size_t at = 0, step = 1, low = 0;
    if (size >= 2 && ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        step = 2;
        low = bytes[0] == 0xFF ? 0 : 1;
        at = 2;
    } else if (size >= 3 && std::memcmp(bytes, kByteOrderMark, 3) == 0) {
        // Notepad long put this mark before UTF-8 text: the record stands after it.
        at = 3;
    }
    std::string line;
    for (; at + step <= size; at += step) {
        unsigned c = bytes[at + low];
        // Only what the record line can hold is taken from UTF-16: a
        // character past ASCII ends the line as any other would.
        if (step == 2 && bytes[at + 1 - low] != 0) c = 0xFF;
        if (c == '\n' || c == '\0') {
            *whole = true;
            return line;
        }
        line.push_back(static_cast<char>(c));
    }
    *whole = atEnd;
    return line;
}

// The record at the start of the first line, if the file has one: a whole
// number that fits an int and is not negative, whatever follows it on the
// line. Anything else counts as no record at all.
std::optional<int> readRecord() {
    // A FIFO would block the game; a folder holds no record. Like a missing
    // file, either counts as none, and the save then says if it cannot
    // replace it. So does a link that another account may have put there.
    if (!place.readAt || platformNotAFile(place.readAt)) return std::nullopt;
    std::FILE* in = std::fopen(place.readAt, "rb");
    if (!in) return std::nullopt;
    unsigned char bytes[128];
    const std::size_t size = std::fread(bytes, 1, sizeof bytes, in);
    const bool atEnd = size < sizeof bytes;
    std::fclose(in);
    bool wholeLine = false;
    const std::string line = firstLine(bytes, size, atEnd, &wholeLine);

    const size_t prefix = std::strlen(kRecordLine);
    if (line.compare(0, prefix, kRecordLine) != 0) return std::nullopt;
    const char* digits = line.c_str() + prefix;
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
        if (!platformCreateBeside(place.saveAt, &out)) {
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
        if (!platformReplace(&out, place.saveAt)) return cannotSave("replacing it", std::strerror(errno));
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
    findScores(false);
    return bestOf(readRecord(), score);
}

void sauvegarder(int score) {
    findScores(true);
    if (saving++ == 0) {
        lockDeadline = Clock::now() + std::chrono::milliseconds(kLockPatienceMs);
        leavingSince.reset();
    }
    const std::string lockFile = std::string(place.lockFolder) + kLockFile;
    intptr_t lock = platformLock(lockFile.c_str(), keepWaitingForLock);
    intptr_t turns = -1;
    if (lock == -1 && errno == EWOULDBLOCK) {
        std::fprintf(stderr, "carolime3: %s: another program holds it; saving without it\n",
                     kLockFile);
        // Other games that end now wait for it too: they take turns here.
        turnsDeadline = Clock::now() + std::chrono::milliseconds(kTurnsPatienceMs);
        turns = platformLock((std::string(place.lockFolder) + kTurnsFile).c_str(), keepWaitingForTurn);
    } else if (lock == -1) {
        std::fprintf(stderr, "carolime3: %s: %s; saving without it\n", kLockFile,
                     std::strerror(errno));
    } else {
        platformRemoveLeftovers(place.saveAt, kLeftoverAgeSeconds, madeByGame, kLeftoverBudgetMs);
    }
    writeScores(score, lock != -1 || turns != -1);
    platformUnlock(turns);
    platformUnlock(lock);
    --saving;
}

}  // namespace carolime

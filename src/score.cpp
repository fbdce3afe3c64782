#include "score.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace carolime {

namespace {

const char* const kScoreFile = "score.txt";
// Written beside the score file, so that replacing one by the other is a
// rename within one folder.
const char* const kNewScoreFile = "score.txt.new";
const char* const kRecordLine = "Record : ";
const char* const kFormat = "Record : %d\nDernier Score : %d\n";

// The record at the start of the first line, if the file has one: a whole
// number that fits an int and is not negative. Anything else counts as no
// record at all.
std::optional<int> readRecord() {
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

// The new text reaches the disk before it takes the old file's place.
bool flushToDisk(std::FILE* file) {
    if (std::fflush(file) != 0) return false;
#ifdef _WIN32
    return _commit(_fileno(file)) == 0;
#else
    return fsync(fileno(file)) == 0;
#endif
}

// Puts `from` in the place of `to` in one step: a reader finds either the
// old file or the new one, never a part of either.
bool replace(const char* from, const char* to) {
#ifdef _WIN32
    // Windows' rename refuses an existing target.
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
#else
    return std::rename(from, to) == 0;
#endif
}

bool cannotSave(const char* why) {
    std::fprintf(stderr, "carolime3: cannot save the score in %s: %s\n", kScoreFile, why);
    std::remove(kNewScoreFile);
    return false;
}

// The score file is written anew beside the old one and then takes its
// place, so that a failed write, a full disk or a crash on the way never
// costs the record that the old file holds.
bool writeScores(int record, int score) {
    std::FILE* out = std::fopen(kNewScoreFile, "w");
    if (!out) return cannotSave(std::strerror(errno));
    bool written = std::fprintf(out, kFormat, record, score) > 0 && flushToDisk(out);
    int error = errno;
    if (std::fclose(out) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) return cannotSave(std::strerror(error));
    if (!replace(kNewScoreFile, kScoreFile)) return cannotSave(std::strerror(errno));
    return true;
}

}  // namespace

void sauvegarder(int score) {
    std::optional<int> previous = readRecord();
    int record = previous && *previous >= score ? *previous : score;
    writeScores(record, score);
}

}  // namespace carolime

// The robot's ears (robot_listen.h).
#include "robot_listen.h"

#include <algorithm>
#include <cstdlib>

namespace robot {

namespace {

const char* const kNotes[] = {"songs/trumpet.wav", "songs/guitar.wav", "songs/banjo.wav"};

// The three files are loaded together on the first call and kept for the life of the process, so
// the reference stays valid. The index is the note's number.
const Sound& soundOf(int note) {
    static const Sound sounds[3] = {loadSound(kNotes[0]), loadSound(kNotes[1]), loadSound(kNotes[2])};
    return sounds[note];
}

// Whether the recording sounds on from `at`, with no 10 ms of silence,
// for as long as `sound` is loud.
bool soundsOn(const std::vector<int16_t>& recorded, size_t at, const Sound& sound) {
    const size_t kBlock = 441;  // 10 ms
    // Ends up as the last sample above 1000, so the faint tail of the sound is not asked of the
    // recording.
    size_t loud = sound.onset;
    for (size_t i = sound.onset; i < sound.samples.size(); ++i) {
        if (std::abs(sound.samples[i]) > 1000) loud = i;
    }
    // Only whole blocks count. If the loud part spans 1000 samples, the blocks at 0 and 441 are
    // checked and the one that would end at 1323 is not; a span under 441 checks none.
    for (size_t block = at; block + kBlock <= at + (loud - sound.onset); block += kBlock) {
        if (block + kBlock > recorded.size()) return false;
        int peak = 0;
        for (size_t i = block; i < block + kBlock; ++i) peak = std::max(peak, std::abs(int{recorded[i]}));
        if (peak <= 64) return false;
    }
    return true;
}

// How much earlier than its moment a note may begin: a robot kept from a
// core on a loaded machine sees a picture that long after the game showed
// it (the notes the game plays are a second apart and more).
const Ms kSeenLate(300);

// Where the note begins in the recording, searched from a little before
// its moment to `within` after it; the end of the recording if not there.
size_t whereHeard(const std::vector<int16_t>& recorded, const Recorder& recorder, const Played& note,
                  Ms within, bool samplesAsPlayed, int* glitches) {
    const Sound& sound = soundOf(note.note);
    const size_t from = recorder.frameAfter(note.at - kSeenLate);
    const size_t to = recorder.frameAfter(note.at + within);
    if (!samplesAsPlayed) {
        // (Past the tail of the note before, if it still sounds there.)
        size_t quiet = from;
        // Stops just after 441 near-silent samples in a row, or at `to` if there is no such run.
        // One louder sample starts the count again.
        for (size_t run = 0; quiet < to && run < 441; ++quiet) {
            run = std::abs(recorded[quiet]) <= 64 ? run + 1 : 0;
        }
        const size_t at = onsetIn(recorded, quiet);
        return at < to && soundsOn(recorded, at, sound) ? at : recorded.size();
    }
    // Here the samples themselves are looked for, and standsWhole then judges the match and
    // reports its glitches to the caller.
    const size_t at = findSound(recorded, from, to, sound);
    return at < recorded.size() && standsWhole(recorded, at, sound, glitches) ? at : recorded.size();
}

}  // namespace

std::optional<std::vector<Played>> watchTimed(Player& player, Ms timeout) {
    if (player.waitFor("observez", timeout) != "observez") return std::nullopt;
    std::vector<Played> shown;
    std::string last;
    bool other = false;
    std::string end = player.waitFor(
        [&](const std::string& now) {
            // A note is added only when the screen changes to it, so a picture seen in many looks
            // counts once. The same note twice in a row is counted twice only if another screen
            // was seen between.
            if (now != last && noteOf(now) >= 0) shown.push_back({noteOf(now), Clock::now()});
            other = other || now == "other";
            last = now;
            return now == "avous";
        },
        timeout);
    // A screen that matched nothing spoils the whole watch, since a note may have been missed. The
    // white screen is awaited too, so that the caller answers after the message has gone.
    if (end != "avous" || other || player.waitFor("white", timeout) != "white") return std::nullopt;
    return shown;
}

// Round n must show n notes, and n answers follow. Rounds 1 to 3 thus give 2 + 4 + 6 = 12 entries,
// each round's demonstration before its answers.
std::optional<std::vector<Played>> playRight(Player& player, int first, int last) {
    std::vector<Played> played;
    for (int round = first; round <= last; ++round) {
        std::optional<std::vector<Played>> shown = watchTimed(player, Ms(30000));
        if (!shown || shown->size() != static_cast<size_t>(round)) return std::nullopt;
        played.insert(played.end(), shown->begin(), shown->end());
        for (const Played& note : *shown) {
            // The last entry is the demonstration's final note at first, then the previous answer,
            // so the second is counted from whichever came last.
            std::this_thread::sleep_until(played.back().at + Ms(1000));
            // Noted before the press, because press itself sleeps 55 ms.
            played.push_back({note.note, Clock::now()});
            player.press(arrowFor(note.note));
            const std::string screen = "note" + std::to_string(note.note);
            // The answer's own picture must appear before the next key, which shows that the game
            // took this one.
            if (player.waitFor(screen, Ms(5000)) != screen) return std::nullopt;
        }
        if (player.waitFor("bravo", Ms(5000)) != "bravo") return std::nullopt;
    }
    return played;
}

Heard listenTo(const std::vector<int16_t>& recorded, const Recorder& recorder,
               const std::vector<Played>& played, Ms within, bool samplesAsPlayed) {
    Heard result;
    for (const Played& note : played) {
        int glitches = 0;
        if (whereHeard(recorded, recorder, note, within, samplesAsPlayed, &glitches) < recorded.size()) {
            ++result.heard;
            // Without samplesAsPlayed nothing touches `glitches`, so every note heard also counts
            // as whole.
            if (glitches == 0) ++result.whole;
        }
    }
    return result;
}

std::string describeHeard(const std::vector<int16_t>& recorded, const Recorder& recorder,
                          const std::vector<Played>& played, Ms within, bool samplesAsPlayed) {
    static const char* const names[] = {"trumpet", "guitar", "banjo"};
    std::string text;
    const Clock::time_point start = played.empty() ? Clock::now() : played.front().at;
    for (const Played& note : played) {
        char line[160];
        const long at = static_cast<long>(std::chrono::duration_cast<Ms>(note.at - start).count());
        int glitches = 0;
        const size_t where = whereHeard(recorded, recorder, note, within, samplesAsPlayed, &glitches);
        // A frame found may still have no known arrival, and such a note is described as not
        // heard.
        std::optional<Clock::time_point> arrived =
            where < recorded.size() ? recorder.arrivalOf(where) : std::nullopt;
        if (arrived) {
            std::snprintf(line, sizeof line, "  %s at +%ld ms: heard %ld ms later%s\n", names[note.note], at,
                          static_cast<long>(std::chrono::duration_cast<Ms>(*arrived - note.at).count()),
                          glitches ? " (with a glitch)" : "");
        } else {
            // Where a sound did begin, if any, within a second and a half.
            const size_t onset = onsetIn(recorded, recorder.frameAfter(note.at - kSeenLate));
            std::optional<Clock::time_point> sound =
                onset < recorded.size() ? recorder.arrivalOf(onset) : std::nullopt;
            // The last number is -1 when no later sound, or no arrival for it, is known.
            std::snprintf(line, sizeof line, "  %s at +%ld ms: not heard within %ld ms (a sound began %ld ms later)\n",
                          names[note.note], at, static_cast<long>(within.count()),
                          sound ? static_cast<long>(std::chrono::duration_cast<Ms>(*sound - note.at).count()) : -1L);
        }
        text += line;
    }
    return text;
}

std::optional<Ms> firstHeardAfter(const std::vector<int16_t>& recorded, const Recorder& recorder,
                                  const Played& note, Ms within, bool samplesAsPlayed) {
    int glitches = 0;
    const size_t at = whereHeard(recorded, recorder, note, within, samplesAsPlayed, &glitches);
    if (at >= recorded.size()) return std::nullopt;
    std::optional<Clock::time_point> arrived = recorder.arrivalOf(at);
    if (!arrived) return std::nullopt;
    // Can be negative, as the search begins 300 ms before the note's moment.
    return std::chrono::duration_cast<Ms>(*arrived - note.at);
}

bool soundedNear(const std::vector<int16_t>& recorded, const Recorder& recorder, const Played& note,
                 Ms within) {
    // Held to the recording's size because onsetIn gives that size when it finds nothing, which
    // must not pass for a sound before `to`.
    const size_t to = std::min(recorded.size(), recorder.frameAfter(note.at + within));
    return onsetIn(recorded, recorder.frameAfter(note.at - Ms(30))) < to;
}

size_t linesSaying(const Game& game, const std::string& words) {
    const std::string errors = game.errors();
    size_t count = 0;
    // Counts occurrences, not lines: words said twice on one line count twice, and overlapping
    // matches count as well.
    for (size_t at = errors.find(words); at != std::string::npos; at = errors.find(words, at + 1)) {
        ++count;
    }
    return count;
}

// The thread starts at once. It is the last member declared, so the mutex, the list and the flag
// exist before run uses them. The game must outlive this object.
Said::Said(const Game& game) : game_(game), thread_([this] { run(); }) {}

Said::~Said() {
    done_ = true;
    thread_.join();
}

// Returns a copy made under the lock, so the caller can walk it while run goes on adding lines.
std::vector<Said::Line> Said::lines() {
    std::lock_guard<std::mutex> hold(mutex_);
    return lines_;
}

// Looks at the lines gathered so far and does not wait for more. A line's moment is when run saw
// it, somewhat after the game wrote it.
bool Said::saidBy(const std::string& words, Clock::time_point moment) {
    for (const Line& line : lines()) {
        if (line.text.find(words) != std::string::npos && line.at <= moment) return true;
    }
    return false;
}

void Said::run() {
    size_t seen = 0;
    while (!done_) {
        const std::string errors = game_.errors();
        // `seen` is the offset past the last newline taken. With "ab\ncd" the line "ab" is stored
        // and `seen` becomes 3; "cd" waits until its newline arrives. This relies on the text only
        // growing at its end.
        for (size_t end; (end = errors.find('\n', seen)) != std::string::npos; seen = end + 1) {
            std::lock_guard<std::mutex> hold(mutex_);
            lines_.push_back({errors.substr(seen, end - seen), Clock::now()});
        }
        sleepMs(10);
    }
}

}  // namespace robot

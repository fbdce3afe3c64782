// The desktop's output itself, over SDL_mixer: the requests carried out
// on it (opened through the driver that really plays, with as much sound
// held as the server's answers need: opening.cpp), the notes played, the
// output closed when it rests, and watched while notes play, so that a
// note that is not heard is never silent and unsaid.
//
// The output is watched by its own clock: SDL_mixer mixes a buffer each
// time the server takes one, and each mixing is noted. A healthy output
// mixes all the time it is open. One that has stopped mixing (its server
// stopped, killed, restarted, or taking nothing) has notes going to no one:
// that is said, the output is closed wholly, and the next note opens it
// afresh on the server as it is then. A note that takes much longer than
// its length to be mixed means a server too slow for the buffer: the next
// opening holds more.
#include "sound/mixer.h"

#include <SDL.h>
#include <SDL_mixer.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/platform.h"
#include "sound/opening.h"

namespace sound {

namespace {

// A fresh stream takes its first buffers at once, then may wait for the
// sink's present block before the sound flows (a PulseAudio null sink
// renders two seconds at a time, more after its server was stopped): only
// past that has a server whose sound never flowed taken no sound (it flows
// once mixing goes on kFlowingAfterMs after the first buffer). A note waiting
// longer than kStoppedMs for the sound to flow has the server asked at
// once whether it answers at all, within kQuickAskMs.
const Uint32 kFlowsWithinMs = 4000;
const unsigned kQuickAskMs = 200;
// An output whose sound flowed and then stopped this long, with a note to
// play, has stopped taking sound.
const Uint32 kStoppedMs = 400;
// While notes play, or a rest waits for them to end, the output is looked
// at this often: trouble is said within a second of a note that is not
// heard. (Never while nothing sounds: the player's thinking wakes nothing.)
const Uint32 kLookEveryMs = 100;
// A slow server takes many of its answers to open the output again: there
// it rests only after this much silence (a long think, the end screen), not
// between the notes of a game. And every wait for it is longer by this
// many of its answers.
const Uint32 kSlowRestMs = 10000;
const Uint32 kAnswersWaited = 10;
// A note mixed this much slower than it plays, and this much past its
// end, came from a server too slow for the buffer.
const double kSlowRatio = 1.3;
const Uint32 kSlowMarginMs = 150;

// ---- Shared with the game's thread, under the lock

bool openDone = false;
const char* openFailure = nullptr;  // why the first opening failed (in failureText)
char failureText[256] = "";
bool noSoundHere = false;           // SDL's sound cannot start at all
// The one line for the present trouble has been said: once per trouble,
// until a note plays through again.
bool troubleSaid = false;
// How long the server may keep a request waiting before it does not
// answer, from its answers' time.
Uint32 answerMs = kAnswerMs;

// ---- Only the sound thread touches these

bool restWanted = false;
Uint32 restAt = 0;

// A note started and not yet mixed to its end.
struct Playing {
    int channel;
    Mix_Chunk* chunk;
    Uint32 started;
    Uint32 lengthMs;
};
std::vector<Playing>& playing = *new std::vector<Playing>;

// Whether a server whose sound has not flowed yet is merely slow to start
// it: asked once while the notes wait.
bool askedWhileWaiting = false;
bool answeredWhileWaiting = true;

void soundOff(const char* why) { platformSoundOff(why); }

// The output opened (opening.cpp), its watch started afresh.
bool openOutput(const char** why, bool* sdlStarts) {
    if (!openDevice(why, sdlStarts)) return false;
    askedWhileWaiting = false;
    return true;
}

void closeOutput(bool wholly) {
    closeDevice(wholly);
    playing.clear();
    restWanted = false;
}

// When a note began to play at the output's pace: when it started, or
// when the sound began to flow if that was later.
Uint32 playedFrom(const Playing& note) {
    const Uint32 flowed = flowing.load();
    return flowed && reached(note.started, flowed) ? flowed : note.started;
}

// The notes that have been mixed to their end are done; whether one was
// mixed at the pace it plays, so that the sound is heard again.
bool notesDone(Uint32 now) {
    bool heard = false;
    for (auto it = playing.begin(); it != playing.end();) {
        if (Mix_Playing(it->channel) && Mix_GetChunk(it->channel) == it->chunk) {
            ++it;
            continue;
        }
        heard = heard || !reached(playedFrom(*it) + it->lengthMs + kSlowMarginMs, now);
        it = playing.erase(it);
    }
    return heard;
}

// Whether a note still playing is mixed too slowly: the server takes sound,
// but not at the pace it plays.
bool tooSlow(Uint32 now) {
    if (!flowing) return false;
    for (const Playing& note : playing) {
        const auto late = static_cast<Uint32>(kSlowRatio * note.lengthMs) + kSlowMarginMs;
        if (reached(playedFrom(note) + late, now)) return true;
    }
    return false;
}

// What is wrong with the open output, if anything: lost (its server went
// away, where the platform can tell), no longer mixing with notes to play,
// or never mixing at all.
const char* outputTrouble(Uint32 now) {
    if (platformSoundOutputLost()) return "the sound server went away; trying it again";
    if (playing.empty()) return nullptr;
    if (!flowing) {
        const Uint32 waiting = std::max(openedAt, playing.front().started);
        if (!reached(waiting + kStoppedMs, now)) return nullptr;
        if (!askedWhileWaiting) {
            askedWhileWaiting = true;
            answeredWhileWaiting = platformSoundServer(kQuickAskMs).answers;
        }
        if (!answeredWhileWaiting) return "the sound server does not answer; trying it again";
        if (reached(openedAt + kFlowsWithinMs, now)) {
            return "the sound server plays nothing; trying it again";
        }
        return nullptr;
    }
    if (reached(lastMix.load() + kStoppedMs, now)) {
        return "the sound server stopped taking sound; trying it again";
    }
    return nullptr;
}

void open(const Hold& hold) {
    const char* why = nullptr;
    bool sdlStarts = true;
    hold.letGo();
    bool opened = openOutput(&why, &sdlStarts);
    hold.takeBack();
    answerMs = kAnswerMs + kAnswersWaited * replyMs;
    // (SDL's words are the sound thread's own, and change with its next
    // failure.)
    if (!opened) std::snprintf(failureText, sizeof failureText, "%s", why ? why : "no sound");
    openFailure = opened ? nullptr : failureText;
    noSoundHere = !opened && !sdlStarts;
    openDone = true;
}

// The notes that have ended, and what is wrong with the output, found
// with the lock let go; said at once with it (a close that follows may wait
// long for the server that is in trouble).
const char* takeStock(const Hold& hold, Uint32 now) {
    hold.letGo();
    const bool heard = notesDone(now);
    const char* stuck = deviceOpen ? outputTrouble(now) : nullptr;
    hold.takeBack();
    if (heard) troubleSaid = false;
    if (stuck) trouble(stuck);
    return stuck;
}

void play(const Request& request, const Hold& hold, Uint32 now) {
    if (reached(request.at + answerMs, now)) {
        // Asked for long ago (the server kept the sound thread waiting):
        // too late to be heard with its picture.
        trouble("the sound server did not answer in time");
        return;
    }
    // Notes went into an output that took nothing, or would go into one
    // that is lost: said, even if this one is heard again.
    const char* stuck = takeStock(hold, now);
    hold.letGo();
    if (stuck) {
        closeOutput(true);
        serverAsked = false;
    }
    // A server that was killed and started again needs SDL's sound to
    // start anew too: a failed opening stops it, and one more try starts
    // it again.
    const char* why = "the note could not start";
    bool ready = deviceOpen || openOutput(&why, nullptr) || openOutput(&why, nullptr);
    int channel = ready ? Mix_PlayChannel(-1, request.chunk, 0) : -1;
    if (channel >= 0) {
        playing.push_back({channel, request.chunk, SDL_GetTicks(), lengthMsOf(request.chunk)});
        restWanted = false;
    }
    hold.takeBack();
    answerMs = kAnswerMs + kAnswersWaited * replyMs;
    if (!stuck && channel < 0) trouble(why);
}

}  // namespace

void resetOutput() {
    troubleSaid = false;
    openDone = false;
    openFailure = nullptr;
    noSoundHere = false;
    deviceOpen = false;
    serverAsked = false;
    slowSaid = false;
    frames = kBufferFrames;
    replyMs = 0;
    answerMs = kAnswerMs;
    restWanted = false;
    playing.clear();
}

void perform(const Request& request, const Hold& hold) {
    switch (request.kind) {
        case Request::open:
            open(hold);
            break;
        case Request::play:
            play(request, hold, SDL_GetTicks());
            break;
        case Request::rest:
            restWanted = deviceOpen && mayRest;
            restAt = request.at + (replyMs ? kSlowRestMs : 0);
            look(hold);
            break;
        case Request::free:
            hold.letGo();
            Mix_FreeChunk(request.chunk);
            hold.takeBack();
            break;
        case Request::quit:
            hold.letGo();
            if (deviceOpen) closeOutput(false);
            if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
            hold.takeBack();
            break;
    }
}

int nextLookInMs(Uint32 now) {
    if (!deviceOpen) return -1;
    if (!playing.empty()) return kLookEveryMs;
    if (!restWanted) return -1;
    return reached(restAt, now) ? 0 : static_cast<int>(restAt - now);
}

void look(const Hold& hold) {
    if (!deviceOpen) return;
    const Uint32 now = SDL_GetTicks();
    const char* stuck = takeStock(hold, now);
    hold.letGo();
    const bool slow = !stuck && tooSlow(now);
    if (slow) {
        // Heard, but broken or late: the next opening holds twice as much,
        // and the output closes now for it.
        frames = std::min(kMostFrames, frames * 2);
        replyMs = std::max<Uint32>(replyMs, 1000u * static_cast<Uint32>(frames) /
                                                (kHeldAnswers * static_cast<Uint32>(mixRate)));
        heldLonger("the sound server takes sound too slowly");
    }
    // A note is never cut (but for one already broken): the output rests
    // once every note has ended. (An output in trouble goes with SDL's
    // sound, which starts anew at the next note, as a server started again
    // needs.)
    const bool rest = restWanted && playing.empty() && reached(restAt, now);
    if (stuck || slow || rest) closeOutput(restWholly || stuck);
    if (stuck) serverAsked = false;
    hold.takeBack();
    answerMs = kAnswerMs + kAnswersWaited * replyMs;
}

Uint32 answerBoundMs() { return answerMs; }

Opening opening(const char** why) {
    *why = openFailure;
    if (!openDone) return Opening::pending;
    if (noSoundHere) return Opening::unavailable;
    return openFailure ? Opening::failed : Opening::open;
}

void trouble(const char* why) {
    if (troubleSaid) return;
    troubleSaid = true;
    soundOff(why);
}

}  // namespace sound

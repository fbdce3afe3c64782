// The robot's desktop for a player who listens: a session bus with the
// desktop's accessibility bus on it (at-spi's, whose ScreenReaderEnabled
// says whether a screen reader runs), and speech-dispatcher speaking with
// espeak-ng into a sink of a sound server of the test's own, its log read
// for what it was given to say, and when.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "robot_sound.h"

namespace robot {

// A session bus of the test's own, with the accessibility bus launcher on
// it (or, `launcher` false, none), the screen reader said to be on or off.
class SessionBus {
public:
    explicit SessionBus(bool screenReader, bool launcher = true);
    // Whether anything asked the bus to start the accessibility bus
    // launcher (as a desktop's bus would start it).
    bool askedToStart() const;
    ~SessionBus();
    // What at-spi's launcher wrote, for a test that finds nothing said.
    std::string launcherSaid() const;
    std::string address() const;

private:
    Folder dir_;
    std::vector<pid_t> pids_;
};

// speech-dispatcher of the test's own (espeak-ng, French), its sound into
// the sink `sink` of `server`, its clients reaching it through env().
class SpeechService {
public:
    SpeechService(const PulseServer& server, const std::string& sink);
    ~SpeechService();
    // Ended by `signal` (stopped, or killed), and started again at the
    // same address, as a desktop restarts it: its log begins anew.
    void stop(int signal);
    void start();
    // Sent `signal` and left running (SIGSTOP: hung; SIGCONT: going on).
    void send(int signal);
    Game::Env env() const;
    // What it was given to say, in order, each with when (its own clock of
    // the day, turned into the robot's), read from its log.
    struct Said {
        std::string words;
        Clock::time_point at;
    };
    std::vector<Said> given() const;
    // The end of its log, for a test that finds it said other words.
    std::string logTail() const;

private:
    Folder dir_;
    std::string serverAddress_;
    pid_t pid_ = -1;
};

// A speech service that takes its clients' connections and never answers
// them (hung, or stopped with SIGSTOP before it could): its address in env().
class MuteSpeechService {
public:
    MuteSpeechService();
    ~MuteSpeechService();
    Game::Env env() const;

private:
    Folder dir_;
    int socket_ = -1;
};

// The moments each screen called `name` was first seen, in order.
std::vector<Clock::time_point> seen(const std::vector<Player::Seen>& timeline, const std::string& name);

// When each stretch of speech recorded began to be heard: after a tenth of
// a second of silence, the first sample above silence.
std::vector<Clock::time_point> speechBegins(const std::vector<int16_t>& speech, const Recorder& recorder);

// Whether the speech recorded is silent from `from` for `length`.
bool silentBetween(const std::vector<int16_t>& speech, const Recorder& recorder, Clock::time_point from,
                   Ms length);

}  // namespace robot

// The robot's desktop for a player who listens (robot_speech.h).
#include "robot_speech.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace robot {

namespace fs = std::filesystem;

namespace {

// Started with `env` set in its environment.
pid_t spawn(const std::vector<std::string>& command, const Env& env, const fs::path& log) {
    return spawnLogged(command, log, env);
}

void end(std::vector<pid_t>& pids) {
    for (auto it = pids.rbegin(); it != pids.rend(); ++it) {
        ::kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    pids.clear();
}

}  // namespace

SessionBus::SessionBus(bool screenReader, bool launcher) {
    const fs::path socket = dir_.path() / "bus";
    // A session bus as the desktop's, but that starts none of the
    // desktop's services when asked for them (a question before the
    // launcher owns its name would start the desktop's own launcher, which
    // then says the screen reader is off): its one service only marks that
    // something asked for it to be started.
    fs::create_directories(dir_.path() / "services");
    std::ofstream(dir_.path() / "services" / "org.a11y.Bus.service")
        << "[D-BUS Service]\nName=org.a11y.Bus\nExec=/usr/bin/touch " << (dir_.path() / "started").string()
        << "\n";
    std::ofstream(dir_.path() / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << socket.string() << "</listen><auth>EXTERNAL</auth><servicedir>"
        << (dir_.path() / "services").string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    pids_.push_back(spawn({"dbus-daemon", "--nofork", "--config-file=" + (dir_.path() / "bus.conf").string()},
                          {}, dir_.path() / "bus.log"));
    if (!eventually([&] { return fs::exists(socket); }, Ms(10000))) {
        throw std::runtime_error("the session bus did not start: " + dir_.read("bus.log"));
    }
    if (!launcher) return;
    // at-spi's launcher, which says whether the screen reader is on. Not
    // told to launch the accessibility bus itself at once (a launch that
    // fails on a busy machine ends the launcher), nothing of it shared with
    // another test: its settings in memory (a change of the desktop's
    // settings would change what it says), its runtime folder its own.
    pids_.push_back(spawn({"/usr/libexec/at-spi-bus-launcher",
                           std::string("--screen-reader=") + (screenReader ? "1" : "0")},
                          {{"DBUS_SESSION_BUS_ADDRESS", address()}, {"XDG_RUNTIME_DIR", dir_.path().string()},
                           {"GSETTINGS_BACKEND", "memory"}},
                          dir_.path() / "launcher.log"));
    // On the bus once its name has an owner (asked of the bus itself, which
    // starts nothing), and saying what it was told.
    const std::string send = "DBUS_SESSION_BUS_ADDRESS='" + address() + "' dbus-send --session --print-reply ";
    const std::string owned = send +
                              "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                              "org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>&1 | grep -q 'boolean true'";
    const std::string says = send +
                             "--dest=org.a11y.Bus /org/a11y/bus org.freedesktop.DBus.Properties.Get "
                             "string:org.a11y.Status string:ScreenReaderEnabled 2>&1 | grep -q 'boolean " +
                             (screenReader ? "true" : "false") + "'";
    if (!eventually([&] { return std::system(owned.c_str()) == 0; }, Ms(10000)) ||
        std::system(says.c_str()) != 0) {
        throw std::runtime_error("the accessibility bus did not start: " + dir_.read("launcher.log"));
    }
}

SessionBus::~SessionBus() { end(pids_); }

std::string SessionBus::launcherSaid() const { return "at-spi's launcher said: " + dir_.read("launcher.log"); }

bool SessionBus::askedToStart() const { return fs::exists(dir_.path() / "started"); }

std::string SessionBus::address() const { return "unix:path=" + (dir_.path() / "bus").string(); }

SpeechService::SpeechService(const PulseServer& server, const std::string& sink)
    : serverAddress_(server.address()) {
    const fs::path config = dir_.path() / "config";
    fs::copy("/etc/speech-dispatcher", config, fs::copy_options::recursive);
    std::ofstream(config / "speechd.conf", std::ios::app)
        << "\nLogLevel 5\nLogDir \"" << (dir_.path() / "log").string() << "\"\n"
        << "AudioOutputMethod \"pulse\"\nAudioPulseDevice \"" << sink << "\"\n"
        << "DefaultModule espeak-ng\n";
    fs::create_directories(dir_.path() / "log");
    start();
}

void SpeechService::start() {
    const fs::path config = dir_.path() / "config";
    const fs::path socket = dir_.path() / "speechd.sock";
    fs::remove(dir_.path() / "log/speech-dispatcher.log");
    pid_ = spawn({"speech-dispatcher", "-s", "-t", "0", "-C", config.string(), "-c", "unix_socket", "-S",
                  socket.string(), "-P", (dir_.path() / "pid").string()},
                 {{"PULSE_SERVER", serverAddress_}, {"HOME", dir_.path().string()}},
                 dir_.path() / "out.log");
    if (!eventually([&] { return fs::exists(socket); }, Ms(10000))) {
        throw std::runtime_error("speech-dispatcher did not start: " + dir_.read("out.log"));
    }
}

void SpeechService::stop(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    // (Killed, it leaves its socket and its module behind; a new one
    // takes the socket's place.)
    fs::remove(dir_.path() / "speechd.sock");
    fs::remove(dir_.path() / "pid");
}

void SpeechService::send(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
}

SpeechService::~SpeechService() {
    send(SIGCONT);
    stop(SIGTERM);
}

MuteSpeechService::MuteSpeechService() {
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (dir_.path() / "speechd.sock").string();
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // Connections wait in the backlog, accepted by no one, never answered.
    if (socket_ < 0 || bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(socket_, 16) != 0) {
        throw std::runtime_error("no socket for the mute speech service");
    }
}

MuteSpeechService::~MuteSpeechService() {
    if (socket_ >= 0) close(socket_);
}

Game::Env MuteSpeechService::env() const {
    return {{"SPEECHD_ADDRESS", "unix_socket:" + (dir_.path() / "speechd.sock").string()}};
}

Game::Env SpeechService::env() const {
    return {{"SPEECHD_ADDRESS", "unix_socket:" + (dir_.path() / "speechd.sock").string()}};
}

std::vector<SpeechService::Said> SpeechService::given() const {
    // [Fri Dec 25 05:46:08 2026 : 682240] speechd:     Queueing message |...| with priority 3
    static const std::regex line(
        R"(\[\w+ (\w+) +(\d+) (\d+):(\d+):(\d+) (\d+) : (\d+)\] speechd: +Queueing message \|(.*)\| with priority)");
    std::vector<Said> said;
    std::istringstream log(dir_.read("log/speech-dispatcher.log"));
    // The log's clock is the day's; the robot's is steady: one offset.
    const auto wallNow = std::chrono::system_clock::now();
    const auto steadyNow = Clock::now();
    for (std::string text; std::getline(log, text);) {
        std::smatch m;
        if (!std::regex_search(text, m, line)) continue;
        std::tm when{};
        std::istringstream stamp(m[1].str() + " " + m[2].str() + " " + m[6].str() + " " + m[3].str() + ":" +
                                 m[4].str() + ":" + m[5].str());
        stamp >> std::get_time(&when, "%b %d %Y %H:%M:%S");
        when.tm_isdst = -1;
        const auto wall = std::chrono::system_clock::from_time_t(std::mktime(&when)) +
                          std::chrono::microseconds(std::stol(m[7].str()));
        said.push_back({m[8].str(), steadyNow + std::chrono::duration_cast<Clock::duration>(wall - wallNow)});
    }
    return said;
}

std::string SpeechService::logTail() const {
    const std::string log = dir_.read("log/speech-dispatcher.log");
    size_t from = log.size();
    for (int lines = 0; lines < 30 && from > 0; ++lines) from = log.rfind('\n', from - 1);
    return "speech-dispatcher's log, its end:\n" + log.substr(from == std::string::npos ? 0 : from) +
           "\nits output:\n" + dir_.read("out.log");
}

std::vector<Clock::time_point> seen(const std::vector<Player::Seen>& timeline, const std::string& name) {
    std::vector<Clock::time_point> moments;
    for (const Player::Seen& s : timeline) {
        if (s.screen == name) moments.push_back(s.at);
    }
    return moments;
}

std::vector<Clock::time_point> speechBegins(const std::vector<int16_t>& speech, const Recorder& recorder) {
    std::vector<Clock::time_point> begins;
    size_t quiet = 4410;
    for (size_t i = 0; i < speech.size(); ++i) {
        if (std::abs(speech[i]) <= 300) {
            ++quiet;
            continue;
        }
        if (quiet >= 4410) {
            if (auto at = recorder.arrivalOf(i)) begins.push_back(*at);
        }
        quiet = 0;
    }
    return begins;
}

bool silentBetween(const std::vector<int16_t>& speech, const Recorder& recorder, Clock::time_point from,
                   Ms length) {
    const size_t start = recorder.frameAfter(from), end = recorder.frameAfter(from + length);
    for (size_t i = start; i < end && i < speech.size(); ++i) {
        if (std::abs(speech[i]) > 300) return false;
    }
    return true;
}

}  // namespace robot

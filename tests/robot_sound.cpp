// The robot's sound servers (robot_sound.h): PulseAudio and PipeWire of
// its own, broken ones, and a slow link to one; what is heard at their
// sinks is in robot_sink.cpp.
#include "robot_sound.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace robot {

namespace fs = std::filesystem;

namespace {

// One of a server's programs started with `runtime` for its home, its
// runtime folder and its session bus's place, its output into `log` there;
// `more`: what else it needs in its environment.
pid_t startIn(const fs::path& runtime, const std::vector<std::string>& command, const std::string& log,
              const Env& more) {
    // These point every program at the one folder, so the sockets it makes and looks for land
    // there. The bus address is the path that dbus-daemon is told to listen at.
    Env changes = {{"HOME", runtime.string()}, {"XDG_RUNTIME_DIR", runtime.string()},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime / "bus").string()}};
    changes.insert(changes.end(), more.begin(), more.end());
    return spawnLogged(command, runtime / log, changes);
}

// How a child ended ("ended with status 1", "killed by signal 9"), or
// nothing while it runs; the child is left to be reaped.
std::optional<std::string> endOf(pid_t pid) {
    // Zeroed because waitid() with WNOHANG returns 0 for a child still running: si_pid then stays
    // 0, which differs from `pid` and means "runs".
    siginfo_t info{};
    // WNOWAIT reads the status without reaping, so this can be asked repeatedly and a later
    // waitpid() still finds the child. An error, such as no such child, gives "gone".
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return "gone";
    if (info.si_pid != pid) return std::nullopt;
    // si_status is the exit code here but the signal's number in the other cases, so si_code has
    // to be looked at first.
    if (info.si_code == CLD_EXITED) return "ended with status " + std::to_string(info.si_status);
    return "killed by signal " + std::to_string(info.si_status) + " (" + strsignal(info.si_status) + ")";
}

}  // namespace

pid_t PulseServer::start(const std::vector<std::string>& command, const std::string& log) {
    const fs::path runtime = dir_.path();
    const bool pulse = kind_ == pulseaudio;
    pid_t pid = startIn(runtime, command, log, pulse ? Env{{"PULSE_RUNTIME_PATH", runtime.string()}} : Env{});
    // Kept in order of starting: pid() gives the first, and the destructor ends them from the last
    // back.
    pids_.push_back(pid);
    return pid;
}

namespace {

// A TCP port on 127.0.0.1 that nothing listens on now.
int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    // The port in `where` is still 0, so bind() lets the kernel choose one, and getsockname()
    // reads the choice back.
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) != 0) {
        throw std::runtime_error("no free port");
    }
    // The port must be let go before the server can bind it. Nothing reserves it from here on.
    close(fd);
    return ntohs(where.sin_port);
}

}  // namespace

PulseServer::PulseServer(Kind kind, const fs::path& runtime, bool tcp)
    : kind_(kind), runtime_(runtime) {
    // Leaves mode 0700, as is required of a folder used as XDG_RUNTIME_DIR.
    fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::replace);
    // (A port found free may be taken by another test before the server
    // listens on it: then another.)
    for (int tries = 0;; ++tries) {
        if (tcp) tcpPort_ = freePort();
        try {
            launch();
            return;
        } catch (const std::runtime_error&) {
            // With TCP there are five tries (0 to 4), each with a new port. Without it a new try
            // would change nothing, so the first failure goes to the caller.
            if (!tcp || tries == 4) throw;
            // Clears the failed try's processes from pids_; otherwise the next launch() would find
            // an ended one at once and give up.
            kill();
        }
    }
}

void PulseServer::launch() {
    fs::path socket;
    if (kind_ == pulseaudio) {
        // Drops the "unix:" in front: "unix:/tmp/a/native" becomes "/tmp/a/native".
        socket = address().substr(5);
        // The socket may stand in a "pulse" folder under the caller's `runtime`, which need not
        // exist yet.
        fs::create_directories(socket.parent_path());
        std::ofstream config(dir_.path() / "server.pa");
        config << "load-module module-null-sink sink_name=bench\n"
               << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string()
               << "\n"
               << "set-default-sink bench\n"
               << "load-module module-suspend-on-idle timeout=1\n";
        // Port 0 means that no TCP was asked for.
        if (tcpPort_) {
            config << "load-module module-native-protocol-tcp auth-anonymous=1 listen=127.0.0.1 port="
                   << tcpPort_ << "\n";
        }
        // Closed here so that the whole script is on disk before the server reads it.
        config.close();
        // Not daemonized, so the pid kept is the server's own. With -n only the script given by -F
        // is loaded, and the idle time of -1 keeps the server up with no client.
        start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "-F", (dir_.path() / "server.pa").string()},
              "server.log");
    } else {
        // This is where pipewire-pulse puts its socket, below its XDG_RUNTIME_DIR; address() gives
        // the same path.
        socket = dir_.path() / "pulse" / "native";
        start({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + (dir_.path() / "bus").string()},
              "bus.log");
        // One limit of ten seconds for both waits below. Running out of it throws nothing here:
        // the check at the end of launch() reports the failure.
        auto end = Clock::now() + Ms(10000);
        while (!fs::exists(dir_.path() / "bus") && Clock::now() < end) sleepMs(10);
        start({"pipewire"}, "server.log");
        while (!fs::exists(dir_.path() / "pipewire-0") && Clock::now() < end) sleepMs(10);
        // WirePlumber and pipewire-pulse are clients of PipeWire, so they start once its socket
        // has been waited for.
        start({"wireplumber"}, "session.log");
        start({"pipewire-pulse"}, "pulse.log");
    }
    auto end = Clock::now() + Ms(20000);
    // (A server that could not start has ended: no use waiting for it. It
    // is left unreaped, its number still its own, for kill() to reap: a
    // number reaped then signalled may be another test's process by then.)
    auto ended = [this] {
        for (pid_t pid : pids_) {
            if (endOf(pid)) return true;
        }
        return false;
    };
    bool gone = false;
    // The socket alone is not enough, as a server may listen before it has a default sink. While
    // the socket is missing, sinkState() is not called, so no pactl is run in vain.
    while ((!fs::exists(socket) || sinkState() == "unknown") && Clock::now() < end && !gone) {
        gone = ended();
        sleepMs(20);
    }
    // One ended process fails the launch even if the sink answers, since PipeWire's kind needs all
    // of its programs.
    if (gone || !fs::exists(socket) || sinkState() == "unknown") {
        std::string logs;
        for (const char* log : {"server.log", "session.log", "pulse.log", "bus.log"}) logs += dir_.read(log);
        throw std::runtime_error("the sound server did not start: " + logs);
    }
}

std::string PulseServer::fate() const {
    std::string said;
    // endOf() reaps nothing, so asking for the fate leaves the children for kill() or the
    // destructor.
    for (pid_t pid : pids_) {
        said += "  process " + std::to_string(pid) + ": ";
        const std::optional<std::string> end = endOf(pid);
        said += end ? *end : "running";
        said += "\n";
    }
    if (hung_ >= 0) said += "  (replaced by a listener that never answers)\n";
    // The logs outlive kill(), which removes sockets but not these, so a killed server's output
    // can still be told.
    for (const char* log : {"server.log", "session.log", "pulse.log", "bus.log"}) {
        const std::string text = dir_.read(log);
        if (!text.empty()) said += std::string("  its ") + log + ":\n" + text;
    }
    return said;
}

PulseServer::~PulseServer() {
    // A process held by SIGSTOP would not act on SIGTERM until continued, and the waitpid() below
    // would block.
    for (pid_t pid : pids_) ::kill(pid, SIGCONT);
    // Last started, first ended: clients such as WirePlumber go before the PipeWire and the bus
    // they use.
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    if (hung_ >= 0) close(hung_);
}

void PulseServer::kill() {
    // SIGKILL also ends a stopped process, so no SIGCONT is needed. Waiting for each one makes
    // sure that it is gone before its socket is removed and its address used again.
    for (pid_t pid : pids_) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    // The numbers are reaped and may be given to other processes, so the destructor must not
    // signal them. Until the next launch() there is no first process for pid() to return.
    pids_.clear();
    std::error_code ignored;
    // With an error code a missing socket is no exception: the server may never have got as far as
    // making it.
    fs::remove(address().substr(5), ignored);
    // (A PipeWire killed leaves its socket behind: the next one's clients
    // must not take it for the new server's.)
    for (const char* left : {"pipewire-0", "pipewire-0.lock", "pipewire-0-manager",
                             "pipewire-0-manager.lock", "bus"}) {
        // "bus" and "pipewire-0" are also what launch() waits for, and a file left there would end
        // its wait too early.
        fs::remove(dir_.path() / left, ignored);
    }
}

// The folder and tcpPort_ are kept, so both addresses stay the same for clients that reconnect.
void PulseServer::restart() {
    kill();
    launch();
}

void PulseServer::stop(bool stopped) {
    for (pid_t pid : pids_) ::kill(pid, stopped ? SIGSTOP : SIGCONT);
}

void PulseServer::replaceByAHungOne() {
    // First, since it removes the old socket: bind() fails on a path that exists.
    kill();
    hung_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::string path = address().substr(5);
    // One byte less than the field, which was zeroed above, so the path always ends with a zero.
    std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
    // Nothing calls accept(): the kernel itself completes connections into the queue of 64, so a
    // client connects and then waits for an answer.
    if (hung_ < 0 || bind(hung_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(hung_, 64) != 0) {
        throw std::runtime_error("cannot listen at " + path);
    }
}

// Three places: `runtime`/pulse/native for a PulseAudio given a session folder, native in its own
// folder otherwise, and pulse/native in its own folder for PipeWire. Callers cut off the first
// five characters, so the "unix:" must stay.
std::string PulseServer::address() const {
    if (kind_ == pulseaudio && !runtime_.empty()) return "unix:" + (runtime_ / "pulse" / "native").string();
    return "unix:" + (kind_ == pulseaudio ? dir_.path() / "native" : dir_.path() / "pulse" / "native").string();
}

std::vector<std::pair<std::string, std::string>> PulseServer::env() const {
    return {{"SDL_AUDIODRIVER", "pulseaudio"}, {"PULSE_SERVER", address()}};
}

std::vector<std::pair<std::string, std::string>> PulseServer::sessionEnv() const {
    return {{"SDL_AUDIODRIVER", ""},
            {"PULSE_SERVER", address()},
            {"XDG_RUNTIME_DIR", dir_.path().string()},
            {"PIPEWIRE_RUNTIME_DIR", dir_.path().string()}};
}

std::string PulseServer::pactl(const std::string& what) const {
    // The shell splits `what` into pactl's arguments. Errors are dropped, so a server that cannot
    // be reached gives an empty string, which sinkState() turns into "unknown".
    std::string command = "PULSE_SERVER=" + address() + " pactl " + what + " 2>/dev/null";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) out += line;
        pclose(p);
    }
    return out;
}

std::string PulseServer::monitor() const {
    std::string sink = pactl("get-default-sink");
    // pactl ends the name with a newline, which must not get into the device's name: "bench\n"
    // gives "bench.monitor".
    return sink.substr(0, sink.find('\n')) + ".monitor";
}

std::string PulseServer::sinkState() const {
    std::string sink = pactl("get-default-sink");
    sink = sink.substr(0, sink.find('\n'));
    std::istringstream lines(pactl("list sinks short"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string field, name, last;
        // The columns are number, name, driver, sample format and state. The format is itself
        // several words, so the state is taken as the last word, not as the fifth.
        fields >> field >> name;
        if (name != sink || sink.empty()) continue;
        while (fields >> field) last = field;
        return last;
    }
    return "unknown";
}

std::string PulseServer::addSink(const std::string& name) {
    pactl("load-module module-null-sink sink_name=" + name);
    return name + ".monitor";
}

int PulseServer::streams() const {
    std::string out = pactl("list sink-inputs short");
    // pactl prints one line for each stream. No answer counts as 0 too.
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

BrokenPipeWire::BrokenPipeWire(Kind kind, const fs::path& runtime) : runtime_(runtime) {
    const fs::path socket = runtime / "pipewire-0";
    if (kind == neverAnswers) {
        hung_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::strncpy(where.sun_path, socket.c_str(), sizeof where.sun_path - 1);
        if (hung_ < 0 || bind(hung_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            listen(hung_, 64) != 0) {
            throw std::runtime_error("cannot listen at " + socket.string());
        }
        // No process is started for this kind; the destructor then has only the socket to close.
        return;
    }
    const fs::path bus = runtime / "bus";
    start({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + bus.string()}, "bus.log");
    auto end = Clock::now() + Ms(10000);
    while (!fs::exists(bus) && Clock::now() < end) sleepMs(10);
    const pid_t pipewire = start({"pipewire"}, "pipewire.log");
    while (!fs::exists(socket) && Clock::now() < end) sleepMs(10);
    // The deadline is shared with the wait for the bus, and only PipeWire's socket decides whether
    // the start succeeded.
    if (!fs::exists(socket)) throw std::runtime_error("PipeWire did not start");
    if (kind != noSessionManager) start({"wireplumber"}, "wireplumber.log");
    // (WirePlumber has looked, and found no sink to make.)
    sleepMs(300);
    // Stopped only after the start is over, so its socket exists and takes connections that get no
    // answer.
    if (kind == stopped) ::kill(pipewire, SIGSTOP);
}

BrokenPipeWire::~BrokenPipeWire() {
    for (pid_t pid : pids_) ::kill(pid, SIGCONT);
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    if (hung_ >= 0) close(hung_);
}

pid_t BrokenPipeWire::start(const std::vector<std::string>& command, const std::string& log) {
    pid_t pid = startIn(runtime_, command, log, {{"PIPEWIRE_REMOTE", ""}});
    pids_.push_back(pid);
    return pid;
}

SlowLink::SlowLink(int serverPort, Ms delay) : serverPort_(serverPort), delay_(delay) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    // Port 0 again lets the kernel choose. Already listening here, the link queues a client that
    // connects before the thread runs.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&where), &size) != 0 ||
        pipe2(wake_, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot start the slow link");
    }
    port_ = ntohs(where.sin_port);
    // Last, as run() uses the listener and the wake pipe from its first step.
    thread_ = std::thread([this] { run(); });
}

SlowLink::~SlowLink() {
    // One byte of any value ends the poll() in run(), which may otherwise wait without limit.
    if (write(wake_[1], "", 1) < 0) {
    }
    // Joined before the descriptors are closed, because run() still polls them until it returns.
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

void SlowLink::run() {
    // One client's connection and the server's, with the server's replies
    // waiting for their moment.
    struct Pair {
        int client, server;
        std::deque<std::pair<Clock::time_point, std::string>> held;
    };
    // Only the link's thread touches the pairs, so they need no lock.
    std::vector<Pair> pairs;
    auto closePair = [](Pair& p) {
        close(p.client);
        close(p.server);
        // Marks the pair for removal at the end of the round; erasing it at once would shift the
        // later pairs away from their places in `fds`.
        p.client = p.server = -1;
    };
    for (;;) {
        // Entry 0 is the wake pipe and 1 the listener; pair i follows at 2 + 2i (client) and 3 +
        // 2i (server).
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        int timeout = -1;
        const auto now = Clock::now();
        for (Pair& p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
            if (!p.held.empty()) {
                // The front reply is the earliest, as every reply gets the same delay. With fronts
                // due in 30 and 12 ms the timeout is 12; one overdue gives 0. With nothing held it
                // stays -1, and poll() waits for an event.
                auto wait = std::chrono::duration_cast<Ms>(p.held.front().first - now).count();
                int ms = static_cast<int>(std::max<long>(0, wait));
                timeout = timeout < 0 ? ms : std::min(timeout, ms);
            }
        }
        // After an interruption all `revents` are still 0, so the round only passes on what is
        // due.
        if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
        if (fds[0].revents) {
            for (Pair& p : pairs) closePair(p);
            return;
        }
        // (The pairs polled, not one accepted below.)
        const size_t polled = pairs.size();
        if (fds[1].revents & POLLIN) {
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            where.sin_port = htons(static_cast<uint16_t>(serverPort_));
            if (client >= 0 && server >= 0 &&
                connect(server, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) {
                pairs.push_back({client, server, {}});
            } else {
                if (client >= 0) close(client);
                if (server >= 0) close(server);
            }
        }
        char buf[65536];
        for (size_t i = 0; i < polled; ++i) {
            Pair& p = pairs[i];
            const short fromClient = fds[2 + 2 * i].revents, fromServer = fds[3 + 2 * i].revents;
            // Any event counts, not just POLLIN: on a hangup or an error read() returns 0 or less,
            // and the pair is closed.
            if (fromClient) {
                ssize_t n = read(p.client, buf, sizeof buf);
                if (n <= 0 || write(p.server, buf, static_cast<size_t>(n)) != n) {
                    closePair(p);
                    continue;
                }
            }
            if (fromServer) {
                ssize_t n = read(p.server, buf, sizeof buf);
                if (n <= 0) {
                    closePair(p);
                    continue;
                }
                // Timed from its arrival, so replies that come 5 ms apart also leave about 5 ms
                // apart: the link adds delay without slowing the flow.
                p.held.emplace_back(Clock::now() + delay_, std::string(buf, static_cast<size_t>(n)));
            }
            // Several replies may be due at once, and they go in the order they came. The clock is
            // read anew for each.
            while (!p.held.empty() && p.held.front().first <= Clock::now()) {
                const std::string& bytes = p.held.front().second;
                if (write(p.client, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                    closePair(p);
                    break;
                }
                p.held.pop_front();
            }
        }
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const Pair& p) { return p.client < 0; }),
                    pairs.end());
    }
}

bool outputResting(pid_t game, const PulseServer& server) {
    // Both are asked because they end separately: the thread in the game, the stream on the
    // server. The server is asked only once the thread is gone.
    return !hasThread(game, "SDLAudioP1") && server.streams() == 0;
}

}  // namespace robot

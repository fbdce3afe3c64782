// The robot's processes: an X server of its own, a fresh folder with the
// game's media, the game started in it, and what /proc says of a process.
#include "robot.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace robot {

namespace fs = std::filesystem;

void sleepMs(int ms) { std::this_thread::sleep_for(Ms(ms)); }

namespace {

// One start of Xvfb on display `number`: its pid and whether it came up
// (it writes its number once it listens); a server that hangs on its way
// up is not waited for without end.
bool startXvfb(const std::string& screen, int number, pid_t* pid) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    *pid = startProgram({"Xvfb", ":" + std::to_string(number), "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         screen, "-nolisten", "tcp", "-noreset"},
                        environmentWith({}), [&] {
                            close(fds[0]);
                            int devnull = open("/dev/null", O_WRONLY);
                            dup2(devnull, 1);
                            dup2(devnull, 2);
                        });
    close(fds[1]);
    char buf[32] = {};
    ssize_t got = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!std::memchr(buf, '\n', got) && got < static_cast<ssize_t>(sizeof buf - 1)) {
        const auto left = std::chrono::duration_cast<Ms>(deadline - Clock::now()).count();
        pollfd p{fds[0], POLLIN, 0};
        if (left <= 0) break;
        const int ready = poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = read(fds[0], buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += n;
    }
    close(fds[0]);
    return std::memchr(buf, '\n', got) != nullptr;
}

}  // namespace

// Each server on a display number of its own, drawn at random from a
// range no desktop uses: Xvfb's own choice (-displayfd alone) looks only
// at the lock files of this /tmp, and an X server of another root (a
// chroot's, whose /tmp is its own) holding the same number's socket made
// it fail. One that cannot take its display is started again on another.
Xvfb::Xvfb(const std::string& screen) {
    thread_local std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> numbers(100, 29999);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const int number = numbers(pick);
        if (startXvfb(screen, number, &pid_)) {
            display_ = ":" + std::to_string(number);
            return;
        }
        kill();
    }
    throw std::runtime_error("Xvfb did not start on any of 8 displays within 30 s each (is it installed?)");
}

Xvfb::~Xvfb() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

void Xvfb::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Makes a second kill() and the destructor do nothing: the old number may belong to another
    // process by then, and ::kill with -1 would signal every process the user may signal.
    pid_ = -1;
}

WindowManager::WindowManager(const std::string& display, int panel) {
    config_ = fs::temp_directory_path() / ("carolime3-wm-" + std::to_string(getpid()) + "-" +
                                           std::to_string(std::hash<std::string>{}(display)) + ".xml");
    std::ofstream(config_) << "<?xml version=\"1.0\"?>\n<openbox_config xmlns=\"http://openbox.org/3.4/rc\">\n"
                           << "  <margins><top>0</top><bottom>" << panel
                           << "</bottom><left>0</left><right>0</right></margins>\n"
                           << "  <desktops><number>1</number></desktops>\n</openbox_config>\n";
    pid_ = startProgram({"openbox", "--config-file", config_.string()}, environmentWith({{"DISPLAY", display}}), [] {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
    });
    // Ready once it says it manages the screen, and says the usable area
    // with the panel's room kept (a game started before would fit the
    // whole screen).
    Display* x = XOpenDisplay(display.c_str());
    if (!x) throw std::runtime_error("cannot open display " + display);
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom workArea = XInternAtom(x, "_NET_WORKAREA", False);
    const long usableHeight = DisplayHeight(x, DefaultScreen(x)) - panel;
    const bool ready = eventually(
        [&] {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, AnyPropertyType, &type, &format,
                               &items, &left, &data);
            if (data) XFree(data);
            if (items != 1) return false;
            data = nullptr;
            items = 0;
            XGetWindowProperty(x, DefaultRootWindow(x), workArea, 0, 4, False, XA_CARDINAL, &type, &format,
                               &items, &left, &data);
            const bool said = data && format == 32 && items >= 4 &&
                              reinterpret_cast<const long*>(data)[3] == usableHeight;
            if (data) XFree(data);
            return said;
        },
        Ms(10000));
    XCloseDisplay(x);
    if (!ready) throw std::runtime_error("the window manager did not start (is openbox installed?)");
}

WindowManager::~WindowManager() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // The error_code form does not throw on a failed removal, which matters in a destructor.
    std::error_code ignored;
    fs::remove(config_, ignored);
}

Folder::Folder() {
    std::string pattern = (fs::temp_directory_path() / "carolime-game-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, hence a string of its own rather than
    // a constant.
    dir_ = mkdtemp(pattern.data());
    fs::copy(CAROLIME_MEDIA_DIR, dir_, fs::copy_options::recursive);
}

Folder::~Folder() { fs::remove_all(dir_); }

std::vector<std::string> environmentWith(const Env& changes) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.push_back(*entry);
    // Each change in turn, as setenv and unsetenv would make it.
    for (const auto& [name, value] : changes) {
        environment.erase(std::remove_if(environment.begin(), environment.end(),
                                         [&](const std::string& v) { return v.rfind(name + "=", 0) == 0; }),
                          environment.end());
        if (!value.empty()) environment.push_back(name + "=" + value);
    }
    return environment;
}

pid_t startProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                   const std::function<void()>& inChild) {
    std::vector<char*> argv, envp;
    for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    for (const std::string& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (inChild) inChild();
        execvpe(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    return pid;
}

pid_t spawnLogged(const std::vector<std::string>& command, const fs::path& log, const Env& changes) {
    const std::string file = log.string();
    return startProgram(command, environmentWith(changes), [&] {
        const int out = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
        if (out < 0) _exit(127);
        dup2(out, 1);
        dup2(out, 2);
        close(out);
    });
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // Read to the end of the stream rather than by size, as files under /proc report a size of 0.
    text << in.rdbuf();
    return text.str();
}

bool eventually(const std::function<bool()>& done, Ms timeout) {
    auto end = Clock::now() + timeout;
    // The condition is tested before the clock, so it gets one look even with a timeout of 0.
    while (!done()) {
        if (Clock::now() >= end) return false;
        sleepMs(5);
    }
    return true;
}

std::string Folder::read(const std::string& name) const { return readFile(dir_ / name); }

Game::Game(const fs::path& dir, const std::string& display, const std::string& program,
           const Env& env, const std::function<void()>& surroundings,
           const std::vector<std::string>& arguments)
    : dir_(dir) {
    // Drawn before any game starts, so that a player made while games start
    // (a slow thing on a loaded machine) misses none of their screens.
    Player::drawScreens();
    // (The player's machine may have no sound card; the game copes. Under
    // the sanitizers, the X and GL libraries that SDL loads and unloads at
    // run time leave leaks that no report can attribute; the game's own
    // leaks are checked in-process by the unit tests.)
    const std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    Env changes = {{"DISPLAY", display}, {"SDL_VIDEODRIVER", ""}, {"SDL_AUDIODRIVER", ""},
                   {"ASAN_OPTIONS", asan + ":detect_leaks=0"}};
    changes.insert(changes.end(), env.begin(), env.end());
    std::vector<std::string> command = {program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const std::string folder = dir.string();
    pid_ = startProgram(command, environmentWith(changes), [&] {
        if (chdir(folder.c_str()) != 0) _exit(127);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (surroundings) surroundings();
    });
}

Game::~Game() {
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Game::running() {
    // An ended game has been reaped and its number may be reused, so the recorded result answers
    // from then on. status_ counts as set even for exit status 0.
    if (status_ || signalled_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
        else signalled_ = WTERMSIG(status);
        return false;
    }
    return true;
}

// A game ended by a signal stops the wait early but still returns nothing; signalled() tells that
// case from a timeout.
std::optional<int> Game::exitStatus(Ms timeout) {
    auto end = Clock::now() + timeout;
    while (running() && Clock::now() < end) sleepMs(5);
    return status_;
}

std::string Game::errors() const { return readFile(dir_ / "stderr.txt"); }

bool resizeScreen(const std::string& display, int width, int height) {
    // Xvfb's one output, "screen", knows its first size only: the new one
    // is added to it as a mode (the timings matter to no one).
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string x = "DISPLAY='" + display + "' xrandr ";
    const std::string mode = "'" + size + "' 25.18 " + std::to_string(width) + " " + std::to_string(width + 16) +
                             " " + std::to_string(width + 112) + " " + std::to_string(width + 160) + " " +
                             std::to_string(height) + " " + std::to_string(height + 10) + " " +
                             std::to_string(height + 12) + " " + std::to_string(height + 45);
    const std::string command = "{ " + x + "--newmode " + mode + "; " + x + "--addmode screen '" + size + "'; " +
                                x + "--output screen --mode '" + size + "'; } >/dev/null 2>&1";
    std::system(command.c_str());
    Display* xd = XOpenDisplay(display.c_str());
    if (!xd) return false;
    const bool done = DisplayWidth(xd, DefaultScreen(xd)) == width && DisplayHeight(xd, DefaultScreen(xd)) == height;
    XCloseDisplay(xd);
    return done;
}

long statusField(const fs::path& status, const std::string& field) {
    std::istringstream in(readFile(status));
    std::string line;
    while (std::getline(in, line)) {
        // The name must start the line and be followed by its colon, so "voluntary_ctxt_switches"
        // does not match the "nonvoluntary" line. From "VmHWM:  5120 kB", stol skips the blanks,
        // stops at the unit and gives 5120.
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

long gameThreadWakeUps(pid_t pid) {
    // On Linux the main thread's task number equals the process number.
    fs::path status = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status";
    return statusField(status, "voluntary_ctxt_switches") +
           statusField(status, "nonvoluntary_ctxt_switches");
}

// Sums over the threads alive at this moment; one that has ended takes its count with it, so the
// total can fall between two calls. A process that is gone gives 0.
long processWakeUps(pid_t pid) {
    long total = 0;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        total += statusField(task.path() / "status", "voluntary_ctxt_switches") +
                 statusField(task.path() / "status", "nonvoluntary_ctxt_switches");
    }
    return total;
}

bool hasThread(pid_t pid, const std::string& name) {
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string comm = readFile(task.path() / "comm");
        // comm ends with a newline, cut off here. The kernel keeps at most 15 characters of a
        // thread's name, so a longer `name` cannot match.
        if (comm.substr(0, comm.find('\n')) == name) return true;
    }
    return false;
}

std::string threadsOf(pid_t pid) {
    std::string said;
    std::error_code error;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::string comm = readFile(task.path() / "comm");
        comm = comm.substr(0, comm.find('\n'));
        // The state is the field after the name's closing parenthesis.
        const std::string stat = readFile(task.path() / "stat");
        const size_t closing = stat.rfind(')');
        const std::string state = closing == std::string::npos ? "?" : stat.substr(closing + 2, 1);
        said += "  " + comm + " (" + task.path().filename().string() + "): " + state + " in " +
                readFile(task.path() / "wchan") + "\n";
    }
    return said.empty() ? "  (no such process)\n" : said;
}

}  // namespace robot

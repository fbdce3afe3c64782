#include "robot.h"

#include <SDL.h>
#include <SDL_image.h>
#include <SDL_ttf.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <mutex>
#include <thread>

namespace robot {

namespace fs = std::filesystem;

namespace {

const int kWidth = 800;
const int kHeight = 600;

void sleepMs(int ms) { std::this_thread::sleep_for(Ms(ms)); }

// One pixel of a window's image as 0xRRGGBB; read straight from the image
// when it is the usual 32-bit layout, which is many times quicker.
uint32_t pixelAt(XImage* image, int x, int y) {
    if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst) {
        const char* line = image->data + y * image->bytes_per_line;
        return reinterpret_cast<const uint32_t*>(line)[x] & 0xFFFFFF;
    }
    return XGetPixel(image, x, y) & 0xFFFFFF;
}

// Windows come and go while SDL starts (and the game's goes when it ends):
// a request about one that is gone fails, and that is all.
int ignoreXErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

Xvfb::Xvfb() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t got = 0, n;
    while ((n = read(fds[0], buf + got, sizeof buf - 1 - got)) > 0) {
        got += n;
        if (std::memchr(buf, '\n', got)) break;
    }
    close(fds[0]);
    if (got <= 0) throw std::runtime_error("Xvfb did not start (is it installed?)");
    display_ = ":" + std::string(buf, std::strcspn(buf, "\n"));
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
    pid_ = -1;
}

Folder::Folder() {
    std::string pattern = (fs::temp_directory_path() / "carolime-game-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    fs::copy(CAROLIME_MEDIA_DIR, dir_, fs::copy_options::recursive);
}

Folder::~Folder() { fs::remove_all(dir_); }

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool eventually(const std::function<bool()>& done, Ms timeout) {
    auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= end) return false;
        sleepMs(5);
    }
    return true;
}

std::string Folder::read(const std::string& name) const { return readFile(dir_ / name); }

Game::Game(const fs::path& dir, const std::string& display, const std::string& program,
           const Env& env, const std::function<void()>& surroundings)
    : dir_(dir) {
    // Drawn before any game starts, so that a player made while games start
    // (a slow thing on a loaded machine) misses none of their screens.
    Player::drawScreens();
    pid_ = fork();
    if (pid_ == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        if (display.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", display.c_str(), 1);
        }
        // The player's machine may have no sound card; the game copes.
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("SDL_AUDIODRIVER");
        // Under the sanitizers, the X and GL libraries that SDL loads and
        // unloads at run time leave leaks that no report can attribute; the
        // game's own leaks are checked in-process by the unit tests.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
        for (const auto& [name, value] : env) {
            if (value.empty()) {
                unsetenv(name.c_str());
            } else {
                setenv(name.c_str(), value.c_str(), 1);
            }
        }
        if (surroundings) surroundings();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

Game::~Game() {
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool Game::running() {
    if (status_ || signalled_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        if (WIFEXITED(status)) status_ = WEXITSTATUS(status);
        else signalled_ = true;
        return false;
    }
    return true;
}

std::optional<int> Game::exitStatus(Ms timeout) {
    auto end = Clock::now() + timeout;
    while (running() && Clock::now() < end) sleepMs(5);
    return status_;
}

std::string Game::errors() const { return readFile(dir_ / "stderr.txt"); }

Player::Player(const std::string& display) {
    x_ = XOpenDisplay(display.c_str());
    if (!x_) throw std::runtime_error("cannot open display " + display);
    XSetErrorHandler(ignoreXErrors);
    buildFrames();
}

Player::~Player() {
    if (x_) XCloseDisplay(x_);
}

// Every screen the game can show, composed as the game composes it: white,
// then one picture at its place, from the same media files.
// The screens are the same for every player: drawn once for the whole
// process, never by two threads at once.
const std::vector<Player::Frame>& Player::screens(const Rect** rects) {
    static std::once_flag once;
    static std::vector<Frame> frames;
    static Rect noteRects[3];
    std::call_once(once, [] { drawFrames(frames, noteRects); });
    if (rects) *rects = noteRects;
    return frames;
}

void Player::drawScreens() { screens(nullptr); }

void Player::buildFrames() {
    const Rect* rects = nullptr;
    frames_ = &screens(&rects);
    for (int n = 0; n < 3; ++n) noteRects_[n] = rects[n];
}

void Player::drawFrames(std::vector<Frame>& frames_, Rect (&noteRects_)[3]) {
    auto compose = [&frames_](const std::string& name, SDL_Surface* picture, int x, int y) {
        SDL_Surface* screen =
            SDL_CreateRGBSurface(SDL_SWSURFACE, kWidth, kHeight, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        SDL_FillRect(screen, nullptr, 0xFFFFFF);
        if (picture) {
            SDL_Rect pos{static_cast<Sint16>(x), static_cast<Sint16>(y), 0, 0};
            SDL_BlitSurface(picture, nullptr, screen, &pos);
        }
        Frame frame{name, std::vector<uint32_t>(kWidth * kHeight)};
        for (int row = 0; row < kHeight; ++row) {
            const uint32_t* line = reinterpret_cast<const uint32_t*>(
                static_cast<const Uint8*>(screen->pixels) + row * screen->pitch);
            for (int col = 0; col < kWidth; ++col) frame.pixels[row * kWidth + col] = line[col] & 0xFFFFFF;
        }
        SDL_FreeSurface(screen);
        frames_.push_back(std::move(frame));
    };
    compose("white", nullptr, 0, 0);

    const char* pictures[] = {"images/note_verte.jpg", "images/note_rouge.jpg", "images/note_bleue.jpg"};
    for (int n = 0; n < 3; ++n) {
        SDL_Surface* p = IMG_Load((fs::path(CAROLIME_MEDIA_DIR) / pictures[n]).c_str());
        if (!p) throw std::runtime_error(IMG_GetError());
        int x = n == 0 ? 10 : n == 1 ? kWidth - p->w - 10 : kWidth / 2 - p->w / 2;
        int y = n == 2 ? 10 : kHeight - p->h - 10;
        noteRects_[n] = Rect{x, y, p->w, p->h};
        compose("note" + std::to_string(n), p, x, y);
        SDL_FreeSurface(p);
    }

    if (!TTF_WasInit() && TTF_Init() < 0) throw std::runtime_error(TTF_GetError());
    TTF_Font* font = TTF_OpenFont((fs::path(CAROLIME_MEDIA_DIR) / "police.ttf").c_str(), 50);
    if (!font) throw std::runtime_error(TTF_GetError());
    const SDL_Color black{0, 0, 0, 0}, white{255, 255, 255, 0};
    struct {
        const char* name;
        const char* text;
    } messages[] = {{"observez", "Observez attentivement !"},
                    {"avous", "C'est \xE0 vous !"},
                    {"bravo", "Bravo !"},
                    {"gameOver", "Vous avez perdu"}};
    for (auto& m : messages) {
        SDL_Surface* s = TTF_RenderText_Shaded(font, m.text, black, white);
        compose(m.name, s, kWidth / 2 - s->w / 2, kHeight / 2 - s->h / 2);
        SDL_FreeSurface(s);
    }
    TTF_CloseFont(font);
}

bool Player::findWindow(Ms timeout) {
    auto end = Clock::now() + timeout;
    window_ = 0;
    while (Clock::now() < end) {
        Window root = DefaultRootWindow(x_), parent, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x_, root, &root, &parent, &children, &count)) {
            for (unsigned i = 0; i < count && !window_; ++i) {
                char* name = nullptr;
                XWindowAttributes attrs;
                if (XFetchName(x_, children[i], &name) && name) {
                    if (std::string(name) == "Carolime 3" &&
                        XGetWindowAttributes(x_, children[i], &attrs) &&
                        attrs.map_state == IsViewable) {
                        window_ = children[i];
                    }
                    XFree(name);
                }
            }
            if (children) XFree(children);
        }
        if (window_) return true;
        sleepMs(1);
    }
    return false;
}

std::string Player::caption() {
    char* name = nullptr;
    std::string text;
    if (XFetchName(x_, window_, &name) && name) {
        text = name;
        XFree(name);
    }
    return text;
}

int Player::width() {
    XWindowAttributes attrs;
    return XGetWindowAttributes(x_, window_, &attrs) ? attrs.width : 0;
}

int Player::height() {
    XWindowAttributes attrs;
    return XGetWindowAttributes(x_, window_, &attrs) ? attrs.height : 0;
}

std::string Player::look() {
    if (!window_) return "none";
    XImage* image = XGetImage(x_, window_, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!image) {
        window_ = 0;  // gone: look for it anew next time
        findWindow(Ms(1));
        return "none";
    }
    std::string name = "other";
    for (const Frame& frame : *frames_) {
        bool same = true;
        for (int row = 0; row < kHeight && same; ++row) {
            for (int col = 0; col < kWidth; ++col) {
                if (pixelAt(image, col, row) != frame.pixels[row * kWidth + col]) {
                    same = false;
                    break;
                }
            }
        }
        if (same) {
            name = frame.name;
            break;
        }
    }
    XDestroyImage(image);
    return name;
}

std::string Player::waitFor(const std::function<bool(const std::string&)>& wanted, Ms timeout,
                            std::vector<std::string>* seen) {
    auto end = Clock::now() + timeout;
    std::string last;
    while (Clock::now() < end) {
        std::string now = look();
        if (seen && now != last && (seen->empty() || seen->back() != now)) seen->push_back(now);
        last = now;
        if (wanted(now)) return now;
        sleepMs(2);
    }
    return "timeout";
}

std::string Player::waitFor(const std::string& screen, Ms timeout, std::vector<std::string>* seen) {
    return waitFor([&](const std::string& now) { return now == screen; }, timeout, seen);
}

bool Player::regionShows(const std::string& screen, int x, int y, int w, int h) {
    const Frame* frame = nullptr;
    for (const Frame& f : *frames_) {
        if (f.name == screen) frame = &f;
    }
    if (!frame || !window_) return false;
    XImage* image = XGetImage(x_, window_, x, y, w, h, AllPlanes, ZPixmap);
    if (!image) return false;
    bool same = true;
    for (int row = 0; row < h && same; ++row) {
        for (int col = 0; col < w && same; ++col) {
            same = pixelAt(image, col, row) == frame->pixels[(y + row) * kWidth + x + col];
        }
    }
    XDestroyImage(image);
    return same;
}

std::optional<std::vector<int>> Player::watchDemonstration(Ms timeout) {
    std::vector<std::string> seen;
    if (waitFor("observez", timeout) != "observez" || waitFor("avous", timeout, &seen) != "avous" ||
        waitFor("white", timeout) != "white") {
        return std::nullopt;
    }
    std::vector<int> shown;
    for (const std::string& screen : seen) {
        if (screen == "other") return std::nullopt;
        if (noteOf(screen) >= 0) shown.push_back(noteOf(screen));
    }
    return shown;
}

void Player::keyDown(const char* keyName) {
    XSetInputFocus(x_, window_, RevertToPointerRoot, CurrentTime);
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, XStringToKeysym(keyName)), True, CurrentTime);
    XFlush(x_);
}

void Player::keyUp(const char* keyName) {
    XTestFakeKeyEvent(x_, XKeysymToKeycode(x_, XStringToKeysym(keyName)), False, CurrentTime);
    XFlush(x_);
}

void Player::press(const char* keyName) {
    keyDown(keyName);
    // Held a little, and a pause after, so that SDL does not take two
    // presses for one held key.
    sleepMs(15);
    keyUp(keyName);
    sleepMs(40);
}

void Player::requestClose() {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = XInternAtom(x_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(x_, window_, False, NoEventMask, &event);
    XFlush(x_);
}

void Player::fidget(int motions, int clicks) {
    for (int i = 0; i < motions; ++i) {
        XTestFakeMotionEvent(x_, DefaultScreen(x_), 50 + (i * 37) % 700, 50 + (i * 53) % 500,
                             CurrentTime);
    }
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(x_, 1, True, CurrentTime);
        XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    }
    XSync(x_, False);
}

void Player::hideAndShow() {
    XUnmapWindow(x_, window_);
    XSync(x_, False);
    sleepMs(50);
    XMapWindow(x_, window_);
    XSync(x_, False);
}

long statusField(const fs::path& status, const std::string& field) {
    std::istringstream in(readFile(status));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

long gameThreadWakeUps(pid_t pid) {
    fs::path status = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status";
    return statusField(status, "voluntary_ctxt_switches") +
           statusField(status, "nonvoluntary_ctxt_switches");
}

Pinger::Pinger(const std::string& display, Window window, Ms every) {
    x_ = XOpenDisplay(display.c_str());
    if (!x_) throw std::runtime_error("cannot open display " + display);
    thread_ = std::thread([this, window, every] { run(window, every); });
}

Pinger::~Pinger() {
    stop();
    if (x_) XCloseDisplay(x_);
}

std::vector<double> Pinger::stop() {
    if (thread_.joinable()) {
        done_ = true;
        thread_.join();
    }
    return answers_;
}

// As a window manager does it: the ping goes to the window, and the client
// sends it back to the root window.
void Pinger::run(Window window, Ms every) {
    const Atom protocols = XInternAtom(x_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(x_, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(x_);
    XSelectInput(x_, root, SubstructureNotifyMask);
    long serial = 1;
    while (!done_) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping);
        event.xclient.data.l[1] = ++serial;
        event.xclient.data.l[2] = static_cast<long>(window);
        auto sent = Clock::now();
        XSendEvent(x_, window, False, NoEventMask, &event);
        XFlush(x_);
        bool answered = false;
        while (!answered && Clock::now() - sent < Ms(1000)) {
            while (!answered && XPending(x_)) {
                XNextEvent(x_, &event);
                answered = event.type == ClientMessage && event.xclient.message_type == protocols &&
                           event.xclient.data.l[0] == static_cast<long>(ping) &&
                           event.xclient.data.l[1] == serial;
            }
            if (!answered) {
                pollfd fd{ConnectionNumber(x_), POLLIN, 0};
                poll(&fd, 1, 5);
            }
        }
        answers_.push_back(answered ? std::chrono::duration<double, std::milli>(Clock::now() - sent).count()
                                    : 1000.0);
        std::this_thread::sleep_for(every);
    }
}

void Player::destroyWindow() {
    XDestroyWindow(x_, window_);
    XSync(x_, False);
}

void Player::sendMadeUpDestroy() {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xdestroywindow.type = DestroyNotify;
    event.xdestroywindow.event = window_;
    event.xdestroywindow.window = window_;
    XSendEvent(x_, window_, False, StructureNotifyMask, &event);
    XSync(x_, False);
}

void Player::floodExposures(int count) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xexpose.type = Expose;
    event.xexpose.window = window_;
    event.xexpose.width = kWidth;
    event.xexpose.height = kHeight;
    for (int i = 0; i < count; ++i) XSendEvent(x_, window_, False, ExposureMask, &event);
    XFlush(x_);
}

void Player::killClient() {
    XKillClient(x_, window_);
    XSync(x_, False);
}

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
        if (comm.substr(0, comm.find('\n')) == name) return true;
    }
    return false;
}

pid_t PulseServer::start(const std::vector<std::string>& command, const std::string& log) {
    pid_t pid = fork();
    if (pid == 0) {
        setenv("HOME", dir_.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
        if (kind_ == pulseaudio) setenv("PULSE_RUNTIME_PATH", dir_.path().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir_.path() / "bus").string()).c_str(), 1);
        std::string file = (dir_.path() / log).string();
        if (!freopen(file.c_str(), "w", stdout) || !freopen(file.c_str(), "a", stderr)) _exit(127);
        std::vector<char*> argv;
        for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    pids_.push_back(pid);
    return pid;
}

PulseServer::PulseServer(Kind kind) : kind_(kind) {
    fs::permissions(dir_.path(), fs::perms::owner_all, fs::perm_options::replace);
    launch();
}

void PulseServer::launch() {
    fs::path socket;
    if (kind_ == pulseaudio) {
        socket = dir_.path() / "native";
        std::ofstream(dir_.path() / "server.pa")
            << "load-module module-null-sink sink_name=bench\n"
            << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string()
            << "\n"
            << "set-default-sink bench\n"
            << "load-module module-suspend-on-idle timeout=1\n";
        start({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
               "-F", (dir_.path() / "server.pa").string()},
              "server.log");
    } else {
        socket = dir_.path() / "pulse" / "native";
        start({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + (dir_.path() / "bus").string()},
              "bus.log");
        auto end = Clock::now() + Ms(10000);
        while (!fs::exists(dir_.path() / "bus") && Clock::now() < end) sleepMs(10);
        start({"pipewire"}, "server.log");
        while (!fs::exists(dir_.path() / "pipewire-0") && Clock::now() < end) sleepMs(10);
        start({"wireplumber"}, "session.log");
        start({"pipewire-pulse"}, "pulse.log");
    }
    auto end = Clock::now() + Ms(20000);
    while ((!fs::exists(socket) || sinkState() == "unknown") && Clock::now() < end) sleepMs(20);
    if (!fs::exists(socket) || sinkState() == "unknown") {
        std::string logs;
        for (const char* log : {"server.log", "session.log", "pulse.log", "bus.log"}) logs += dir_.read(log);
        throw std::runtime_error("the sound server did not start: " + logs);
    }
}

PulseServer::~PulseServer() {
    for (pid_t pid : pids_) ::kill(pid, SIGCONT);
    for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) {
        ::kill(*it, SIGTERM);
        waitpid(*it, nullptr, 0);
    }
    if (hung_ >= 0) close(hung_);
}

void PulseServer::kill() {
    for (pid_t pid : pids_) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    pids_.clear();
    std::error_code ignored;
    fs::remove(address().substr(5), ignored);
}

void PulseServer::restart() {
    kill();
    launch();
}

void PulseServer::stop(bool stopped) {
    for (pid_t pid : pids_) ::kill(pid, stopped ? SIGSTOP : SIGCONT);
}

void PulseServer::replaceByAHungOne() {
    kill();
    hung_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::string path = address().substr(5);
    std::strncpy(where.sun_path, path.c_str(), sizeof where.sun_path - 1);
    if (hung_ < 0 || bind(hung_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
        listen(hung_, 64) != 0) {
        throw std::runtime_error("cannot listen at " + path);
    }
}

std::string PulseServer::address() const {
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
        fields >> field >> name;
        if (name != sink || sink.empty()) continue;
        while (fields >> field) last = field;
        return last;
    }
    return "unknown";
}

int PulseServer::streams() const {
    std::string out = pactl("list sink-inputs short");
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

bool outputResting(pid_t game, const PulseServer& server) {
    return !hasThread(game, "SDLAudioP1") && server.streams() == 0;
}

Recorder::Recorder(const PulseServer& server) {
    const std::string device = "--device=" + server.monitor();
    const std::string address = server.address();
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 2);
        setenv("PULSE_SERVER", address.c_str(), 1);
        execlp("parec", "parec", device.c_str(), "--latency-msec=2", "--format=s16le",
               "--rate=44100", "--channels=2", "--raw", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    thread_ = std::thread([this, fd = fds[0]] { run(fd); });
}

Recorder::~Recorder() { stop(); }

void Recorder::run(int fd) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        data_.append(buf, static_cast<size_t>(n));
        arrivals_.emplace_back(Clock::now(), data_.size());
        bytes_ = data_.size();
    }
    close(fd);
}

bool Recorder::settled(Ms timeout) {
    auto end = Clock::now() + timeout;
    // A tenth of a second of sound: the stream runs.
    while (bytes_ < 17640 && Clock::now() < end) sleepMs(5);
    return bytes_ >= 17640;
}

std::vector<int16_t> Recorder::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    if (thread_.joinable()) thread_.join();
    std::vector<int16_t> left(data_.size() / 4);
    for (size_t i = 0; i < left.size(); ++i) std::memcpy(&left[i], data_.data() + 4 * i, 2);
    return left;
}

std::optional<Clock::time_point> Recorder::arrivalOf(size_t frame) const {
    auto it = std::lower_bound(arrivals_.begin(), arrivals_.end(), 4 * (frame + 1),
                               [](const auto& a, size_t bytes) { return a.second < bytes; });
    if (it == arrivals_.end()) return std::nullopt;
    return it->first;
}

size_t Recorder::frameAfter(Clock::time_point moment) const {
    auto it = std::upper_bound(arrivals_.begin(), arrivals_.end(), moment,
                               [](Clock::time_point m, const auto& a) { return m < a.first; });
    size_t bytes = it == arrivals_.begin() ? 0 : std::prev(it)->second;
    return bytes / 4;
}

const int kSilence = 64;  // a sample louder than this is sound

size_t onsetIn(const std::vector<int16_t>& samples, size_t from) {
    while (from < samples.size() && std::abs(samples[from]) <= kSilence) ++from;
    return from;
}

Sound loadSound(const std::string& file) {
    SDL_AudioSpec spec;
    Uint8* buffer = nullptr;
    Uint32 length = 0;
    std::string path = (fs::path(CAROLIME_MEDIA_DIR) / file).string();
    if (!SDL_LoadWAV(path.c_str(), &spec, &buffer, &length) || spec.format != AUDIO_S16LSB ||
        spec.channels != 1) {
        throw std::runtime_error("cannot read " + path);
    }
    Sound sound;
    sound.samples.resize(length / 2);
    std::memcpy(sound.samples.data(), buffer, length);
    SDL_FreeWAV(buffer);
    sound.onset = onsetIn(sound.samples, 0);
    sound.length = Ms(static_cast<long>(sound.samples.size() * 1000 / 44100));
    return sound;
}

namespace {

bool near(int16_t a, int16_t b) { return std::abs(a - b) <= 2; }

// Whether 32 samples of the recording from `r` and of the sound from `k`
// agree (fewer at the sound's end).
bool agree(const std::vector<int16_t>& recorded, size_t r, const std::vector<int16_t>& sound,
           size_t k) {
    for (size_t j = 0; j < 32 && k + j < sound.size(); ++j) {
        if (r + j >= recorded.size() || !near(recorded[r + j], sound[k + j])) return false;
    }
    return true;
}

}  // namespace

bool standsWhole(const std::vector<int16_t>& recorded, size_t at, const Sound& sound,
                 int* glitches) {
    const std::vector<int16_t>& s = sound.samples;
    const size_t kMonitorsLoss = 88;  // 2 ms at 44.1 kHz
    const size_t kGlitch = 4410;      // 100 ms
    size_t r = at, k = sound.onset;
    while (k <= sound.onset + kMonitorsLoss && !agree(recorded, r, s, k)) ++k;
    if (k > sound.onset + kMonitorsLoss) return false;
    int parted = 0;
    while (k < s.size()) {
        if (r < recorded.size() && near(recorded[r], s[k])) {
            ++r;
            ++k;
            continue;
        }
        // A glitch: the recording silent a while, then the sound again a
        // little further on (from a few samples back, as a sample or two
        // near silence may have been taken for the sound).
        size_t quiet = r;
        while (quiet < recorded.size() && quiet < r + kGlitch && near(recorded[quiet], 0)) ++quiet;
        bool again = false;
        for (size_t from = k - std::min<size_t>(4, k - sound.onset); from <= k + kGlitch && from < s.size();
             ++from) {
            if (agree(recorded, quiet, s, from)) {
                r = quiet;
                k = from;
                again = true;
                break;
            }
        }
        if (!again) return false;
        ++parted;
    }
    if (glitches) *glitches = parted;
    return true;
}

const char* arrowFor(int note) {
    static const char* const arrows[] = {"Left", "Right", "Up"};
    return arrows[note];
}

const char* wrongArrowFor(int note) { return arrowFor((note + 1) % 3); }

int noteOf(const std::string& screen) {
    if (screen.size() == 5 && screen.compare(0, 4, "note") == 0) return screen[4] - '0';
    return -1;
}

}  // namespace robot

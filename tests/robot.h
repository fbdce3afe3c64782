// A player for the built game: it runs the game in a real X window under
// its own Xvfb, looks at the window's pixels, and presses real keys. Its
// rooms: robot.cpp (the X server, the folder, the game's process and what
// /proc says of it), robot_screen.cpp (what the window shows), robot_hands.cpp
// (keys, the window manager's requests, other clients' doings); the sound
// servers and their sinks are robot_sound.h's.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace robot {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Looks again and again, every few ms, until `done` holds; false if it
// never did within `timeout`.
bool eventually(const std::function<bool()>& done, Ms timeout);

void sleepMs(int ms);

// A whole file's bytes; empty if it cannot be read.
std::string readFile(const std::filesystem::path& path);

// Changes to a program's environment: each variable set to its value (an
// empty value unsets it).
using Env = std::vector<std::pair<std::string, std::string>>;

// This process's environment with `changes` made, as execve takes it.
std::vector<std::string> environmentWith(const Env& changes);

// `command` started in a new process with `environment`, found on the PATH
// where it names no folder. Everything is made ready before the fork: the
// robot has threads, and a new process that allocated or took a lock (as
// setenv does) before its exec could wait for good on one another thread
// held at the fork (the sanitizers' allocator does not give its locks
// back then). `inChild` runs just before the exec, and so may call only
// what is safe there (dup2, close, setrlimit, sigprocmask...).
pid_t startProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment,
                   const std::function<void()>& inChild);

// Another program of the robot's desktop (a server, a bus, a service)
// started at once, its output and errors into `log`, its environment
// changed by `changes`.
pid_t spawnLogged(const std::vector<std::string>& command, const std::filesystem::path& log,
                  const Env& changes = {});

// An X server of the test's own, on a free display number, its screen of
// the given size ("1024x768x24").
class Xvfb {
public:
    explicit Xvfb(const std::string& screen = "1024x768x24");
    ~Xvfb();
    const std::string& display() const { return display_; }
    // The server dies at once, as when a session ends by force.
    void kill();

private:
    pid_t pid_ = -1;
    std::string display_;
};

// The X screen made `width` x `height` (RandR, as xrandr does when a
// resolution is changed or a monitor unplugged); false if it could not be.
bool resizeScreen(const std::string& display, int width, int height);

// A window manager on the display (Openbox, as small ones go: it frames
// windows, answers full-screen requests, and says the usable area), with
// `panel` pixels kept free at the bottom of the screen as a desktop's
// panel keeps them.
class WindowManager {
public:
    explicit WindowManager(const std::string& display, int panel = 0);
    ~WindowManager();

private:
    pid_t pid_ = -1;
    std::filesystem::path config_;
};

// A fresh working folder holding the game's media, removed afterwards.
class Folder {
public:
    Folder();
    ~Folder();
    const std::filesystem::path& path() const { return dir_; }
    std::string read(const std::string& name) const;

private:
    std::filesystem::path dir_;
};

// The built game (or another program that starts it), started in a folder
// on a display, with the environment changed by `env` (an empty value
// unsets that variable) and `surroundings` run in the new process just
// before the game starts (to close a descriptor, set a limit).
class Game {
public:
    using Env = robot::Env;
    Game(const std::filesystem::path& dir, const std::string& display,
         const std::string& program = CAROLIME_GAME, const Env& env = {},
         const std::function<void()>& surroundings = nullptr,
         const std::vector<std::string>& arguments = {});
    ~Game();
    // The exit status once the game has exited, or nothing after `timeout`.
    std::optional<int> exitStatus(Ms timeout);
    bool running();
    pid_t pid() const { return pid_; }
    // The signal that ended it (0: none), for a test that says which.
    int signalled() const { return signalled_; }
    std::string errors() const;  // what it wrote on standard error

private:
    pid_t pid_ = -1;
    std::filesystem::path dir_;
    std::optional<int> status_;
    int signalled_ = 0;
};

// A number field of a /proc status file ("VmHWM", "voluntary_ctxt_switches"),
// or -1 if it has none.
long statusField(const std::filesystem::path& status, const std::string& field);

// How often the thread that runs the game's code (the main thread) has gone
// to sleep and been woken, so far.
long gameThreadWakeUps(pid_t pid);

// How often any thread of the process has gone to sleep and been woken, so
// far; and whether one of its threads has this name (SDL names its sound
// thread "SDLAudioP1").
long processWakeUps(pid_t pid);
bool hasThread(pid_t pid, const std::string& name);
// Each of a process's threads, its state and where in the kernel it waits
// ("futex_wait_queue", "do_sys_poll"): for a test's failure to say.
std::string threadsOf(pid_t pid);

// A window manager's liveness check: _NET_WM_PING sent to the window again
// and again, on a connection of its own, each answer timed.
//
// The longest answer a test allows. The game answers within a millisecond
// or two (the benchmark measures it); a ping's round trip, though, waits
// in turn for the robot, the X server and the game to be given a core, and
// a machine running some forty tests on 13 cores once kept it 103 ms. What
// the tests are for is a game that waits for something (a sound server
// kept it 400 ms to 30 s): far above this.
const double kPingAnsweredMs = 250.0;

class Pinger {
public:
    Pinger(const std::string& display, Window window, Ms every = Ms(20));
    ~Pinger();
    // Stops pinging; each ping's answer time in ms (a ping that got no
    // answer within a second counts as 1000).
    std::vector<double> stop();

private:
    void run(Window window, Ms every);
    Display* x_ = nullptr;
    std::atomic<bool> done_{false};
    std::vector<double> answers_;
    std::thread thread_;
};

// The first viewable window named `name` among `parent`'s children, or
// theirs down `depth` levels (a window manager puts the game's in a frame
// of its own), that `wanted` takes; 0 if there is none.
Window namedWindowUnder(Display* x, Window parent, int depth, const std::string& name,
                        const std::function<bool(const XWindowAttributes&)>& wanted);
// The same for the game's windows, named "Carolime 3".
Window carolimeWindowUnder(Display* x, Window parent, int depth,
                           const std::function<bool(const XWindowAttributes&)>& wanted);

// Asks `window` to close, as a window manager's close box does.
void askToClose(Display* x, Window window);

class Grab;

// What the window shows, by name: "white", "note0".."note2", "observez",
// "avous", "bravo", "gameOver"; "other" for anything else; "none" when there
// is no window to look at.
class Player {
public:
    explicit Player(const std::string& display);
    ~Player();
    // Draws the screens that players compare the window with, once for the
    // whole process (every Game does it before its game starts).
    static void drawScreens();

    // Waits for the game's window; false if none appears in time.
    bool findWindow(Ms timeout = Ms(10000));
    std::string caption();
    int width();
    int height();
    // Where the window stands on the screen (its top-left corner), and the
    // screen's size.
    std::pair<int, int> position();
    std::pair<int, int> screenSize();


    // Every change of what the window shows, from now on, with its moment
    // (as each look sees it); null: no more.
    struct Seen {
        std::string screen;
        Clock::time_point at;
    };
    void keepTimeline(std::vector<Seen>* timeline) { timeline_ = timeline; }

    // What the window shows, however large the window: at 800 x 600 the
    // game's picture pixel for pixel; scaled (to fit a screen, or full
    // screen, letterboxed at 4:3), each of the window's pixels within the
    // colours of the picture's pixels around the spot it shows.
    std::string look();
    // Looks again and again until `wanted` holds for what is shown, and
    // returns that; "timeout" if it never does. Every change seen on the way
    // is added to `seen`.
    std::string waitFor(const std::function<bool(const std::string&)>& wanted, Ms timeout,
                        std::vector<std::string>* seen = nullptr);
    std::string waitFor(const std::string& screen, Ms timeout,
                        std::vector<std::string>* seen = nullptr);

    // True when the given part of the window shows what that screen shows
    // there: a quicker look, for timing one picture.
    bool regionShows(const std::string& screen, int x, int y, int w, int h);

    // One demonstration, from "Observez attentivement !" to the white screen
    // on which the player's turn begins: the notes it showed, in order.
    // Nothing if it did not run so within `timeout`, or showed a screen the
    // game never shows.
    std::optional<std::vector<int>> watchDemonstration(Ms timeout);
    struct Rect {
        int x, y, w, h;
    };
    // Where note n's picture stands.
    Rect noteRect(int n) const { return noteRects_[n]; }

    // A key pressed and released as a person would, held for a few ms.
    void press(const char* keyName);
    void keyDown(const char* keyName);
    void keyUp(const char* keyName);
    // The window manager's close button: WM_DELETE_WINDOW.
    void requestClose();
    // The window's client killed from outside (xdotool windowkill): the
    // server closes the game's connection.
    void killClient();
    // Another client destroys the game's window (XDestroyWindow on a
    // connection of its own), leaving the game's connection open.
    void destroyWindow();
    // Another client sends the window's clients a DestroyNotify of its own
    // making (XSendEvent), the window itself left alive.
    void sendMadeUpDestroy();
    // Another client floods the window with `count` Expose events.
    void floodExposures(int count);
    // A restless hand on the mouse: the pointer swept over the window
    // `motions` times, and `clicks` clicks in it.
    void fidget(int motions, int clicks);
    // The pointer put in the screen's corner, off the window, as a player
    // who reaches for the keyboard leaves it.
    void putMouseAside();
    // The window minimised and restored, as on a desktop without a
    // compositor: what it showed is gone until the game draws it again.
    void hideAndShow();
    Window window() const { return window_; }

private:
    Display* x_ = nullptr;
    Window window_ = 0;
    std::vector<Seen>* timeline_ = nullptr;
    std::string noted(std::string screen);
    struct Frame {
        std::string name;
        std::vector<uint32_t> pixels;  // 0xRRGGBB, 800 x 600
        // Each pixel's 5 x 5 neighbourhood, channel by channel: its least
        // and its greatest (0xRRGGBB), for a window scaled by any filter.
        std::vector<uint32_t> low, high;
    };
    const std::vector<Frame>* frames_ = nullptr;
    size_t lastSeen_ = 0;
    Rect noteRects_[3] = {};
    std::unique_ptr<Grab> grab_;
    XImage* grab(const XWindowAttributes& attrs);
    void buildFrames();
    std::string lookScaled(const XWindowAttributes& attrs);
    static void neighbourhoods(Frame& frame);
    static const std::vector<Frame>& screens(const Rect** rects);
    static void drawFrames(std::vector<Frame>& frames, Rect (&noteRects)[3]);
};

// The arrow that answers note n, and one that does not.
const char* arrowFor(int note);
const char* wrongArrowFor(int note);
int noteOf(const std::string& screen);  // -1 if the screen shows no note

}  // namespace robot

// The game on a POSIX system with an X display (the X11 desktop's variant,
// with screen.cpp, sound.cpp and speech.cpp): the system prepared (its
// descriptors, its stop signals), the window watched, and the waits' sleep.
// It sleeps in poll() on the display connection and on a pipe that the
// stop signals write to, so it wakes only when something happens, and at
// once when it does.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/desktop/desktop.h"
#include "platform/variant.h"
#include "platform/x11/x11.h"

namespace platform {

namespace {

// Requests to end: a shutdown or logout, kill, ^C, the terminal closed,
// ^\, a failing power supply, a CPU-time limit about to kill the game.
// Each ends the whole game as a close request on the end screen would,
// keeping the score. The real-time signals, which nothing the game links
// uses, join them at start-up.
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGXCPU,
#ifdef SIGPWR
                            SIGPWR,
#endif
#ifdef SIGSTKFLT
                            SIGSTKFLT,
#endif
};
// Signals that mean nothing to the game, whose default would end it and
// lose the score: a write to a closed pipe or a file past the size limit
// then fails as a write, and is reported as such.
const int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ,   SIGUSR1, SIGUSR2,
                               SIGALRM, SIGVTALRM, SIGPROF, SIGIO};

// What a whole game takes at once: standard streams, the wake-up pipe, two
// display connections, SDL's own, the font, a picture being read, the
// sound server's, and the save's lock, files and folder; with room to spare.
const long kDescriptorsNeeded = 32;

volatile sig_atomic_t stopSignalled = 0;
int wakePipe[2] = {-1, -1};  // read end, write end
const char* cannotRun = nullptr;

Display* display = nullptr;  // SDL's connection
// A connection of the game's own that watches the window: its exposures,
// which SDL would queue where they could crowd out a key, and its end.
Display* watcher = nullptr;
Window windows[3] = {};  // the game's window, as SDL names its parts
bool gone = false;       // the display or the window is lost: no X call any more
void (*lostDisplay)() = nullptr;
XErrorHandler sdlErrorHandler = nullptr;

void onStopSignal(int) {
    int saved = errno;
    stopSignalled = 1;
    if (wakePipe[1] >= 0) {
        ssize_t ignored = write(wakePipe[1], "", 1);  // full already: the wait wakes anyway
        (void)ignored;
    }
    errno = saved;
}

// Descriptors 0 to 2 that are closed would be taken by the next files the
// game opens, and a message meant for standard error would then go into
// the score file or the X connection.
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) close(opened);  // cannot happen: lowest free
        }
    }
}

// How many descriptors the process has open, whatever their numbers, below
// `top`: the system's list of them where there is one (its own descriptor
// not counted), or else every number asked in turn, a thousand at a time.
// -1 when not even the list could be opened for want of a descriptor.
long openDescriptors(long top) {
    if (DIR* list = opendir("/proc/self/fd")) {
        long open = 0;
        const int own = dirfd(list);
        while (dirent* entry = readdir(list)) {
            if (entry->d_name[0] == '.') continue;
            char* end = nullptr;
            long fd = std::strtol(entry->d_name, &end, 10);
            if (*end == '\0' && fd != own && fd < top) ++open;
        }
        closedir(list);
        return open;
    }
    if (errno == EMFILE || errno == ENFILE) return -1;
    long open = 0;
    const long kChunk = 1024;
    pollfd fds[kChunk];
    for (long first = 0; first < top; first += kChunk) {
        const long count = top - first < kChunk ? top - first : kChunk;
        for (long k = 0; k < count; ++k) fds[k] = pollfd{static_cast<int>(first + k), 0, 0};
        if (poll(fds, static_cast<nfds_t>(count), 0) < 0) return 0;
        for (long k = 0; k < count; ++k) {
            if (!(fds[k].revents & POLLNVAL)) ++open;
        }
    }
    return open;
}

// A game that runs out of descriptors half-way fails far from the cause (no
// display, or a score that cannot be saved after a whole game): better to
// say so before it starts.
void checkDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
    const long top = static_cast<long>(limit.rlim_cur);
    const long open = openDescriptors(top);
    const long left = open < 0 ? 0 : top - open;
    if (left < kDescriptorsNeeded) {
        static char why[160];
        std::snprintf(why, sizeof why,
                      "only %ld file descriptors are free and a game needs %ld (ulimit -n): %s",
                      left, kDescriptorsNeeded, std::strerror(EMFILE));
        cannotRun = why;
    }
}

void makeWakePipe() {
    if (wakePipe[0] >= 0) return;  // made at an earlier start
    if (pipe(wakePipe) != 0) {
        wakePipe[0] = wakePipe[1] = -1;
        return;
    }
    for (int fd : wakePipe) {
        fcntl(fd, F_SETFD, FD_CLOEXEC);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
}

void catchStopSignals() {
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    sigset_t unblock;
    sigemptyset(&unblock);
    for (int sig : kStopSignals) {
        sigaction(sig, &stop, nullptr);
        sigaddset(&unblock, sig);
    }
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        struct sigaction current {};
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            sigaction(sig, &stop, nullptr);
            sigaddset(&unblock, sig);
        }
    }
    // A launcher may start the game with them blocked: a request that is
    // already waiting then comes now.
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
}

// The display or the window is lost: one line says which, the score is
// recorded, and the process leaves at once. Xlib calls this with SDL
// half-way through a call: neither SDL's shutdown nor the exit handlers
// may run now.
[[noreturn]] void lose(const char* what) {
    gone = true;
    std::fprintf(stderr, "carolime3: %s\n", what);
    if (lostDisplay) lostDisplay();
    _exit(1);
}

int onIOError(Display*) { lose("the connection to the display was lost"); }

bool isGameWindow(XID id) {
    for (Window w : windows) {
        if (w != 0 && w == id) return true;
    }
    return false;
}

// A request about the game's window that no longer exists: another client
// destroyed it. Any other error goes on to SDL's handler, as before.
int onXError(Display* from, XErrorEvent* error) {
    if ((error->error_code == BadWindow || error->error_code == BadDrawable) &&
        isGameWindow(error->resourceid)) {
        lose("the game's window was destroyed");
    }
    return sdlErrorHandler ? sdlErrorHandler(from, error) : 0;
}

// The game's window's size, as last seen.
int windowWidth = 0, windowHeight = 0;

void openWatcher() {
    watcher = XOpenDisplay(DisplayString(display));
    if (!watcher) return;
    XWindowAttributes attributes;
    if (XGetWindowAttributes(watcher, windows[0], &attributes)) {
        windowWidth = attributes.width;
        windowHeight = attributes.height;
    }
    fcntl(ConnectionNumber(watcher), F_SETFD, FD_CLOEXEC);
    XSelectInput(watcher, windows[0], ExposureMask | StructureNotifyMask);
    // The screen's own changes of size.
    XSelectInput(watcher, DefaultRootWindow(watcher), StructureNotifyMask);
    XSync(watcher, False);
}

// What the watcher saw: the window's exposures, drawn again once however
// many came, and its end.
void readWatcher() {
    bool exposed = false, screenChanged = false, resized = false;
    while (XPending(watcher) > 0) {
        XEvent event;
        XNextEvent(watcher, &event);
        if (event.type == Expose) exposed = true;
        if (event.type == ConfigureNotify && !event.xany.send_event) {
            const XConfigureEvent& c = event.xconfigure;
            if (c.window == DefaultRootWindow(watcher)) {
                screenChanged = true;
            } else if (c.window == windows[0] && (c.width != windowWidth || c.height != windowHeight)) {
                resized = true;
                windowWidth = c.width;
                windowHeight = c.height;
            }
        }
        // Only the server's own word: any client may send a made-up one.
        if (event.type == DestroyNotify && !event.xany.send_event &&
            isGameWindow(event.xdestroywindow.window)) {
            lose("the game's window was destroyed");
        }
    }
    // A screen of another size: the window fitted to it again, the round
    // going on. A window of another size shows the picture anew once SDL
    // has heard of its size.
    if (screenChanged) refitWindow(watcher);
    if (resized) SDL_PumpEvents();
    if (exposed || resized) redraw();
}

}  // namespace

// Where the session has no D-Bus session bus (a bare X session, ssh -X),
// D-Bus's library would start one for SDL's first question (its
// "autolaunch"), which outlives the game for as long as the display: the
// game asks none where there is none. ("disabled:" is no address D-Bus can
// reach: its clients give up at once.)
void keepSessionBusAsItIs() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && access((std::string(runtime) + "/bus").c_str(), F_OK) == 0) return;
    static char none[] = "DBUS_SESSION_BUS_ADDRESS=disabled:";
    SDL_putenv(none);
}

// The folder of the program that runs: the game as built, or unpacked
// from its portable folder, stands beside its media.
bool enterProgramFolder() {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    char* slash = std::strrchr(path, '/');
    if (!slash) return false;
    *(slash == path ? slash + 1 : slash) = '\0';
    return chdir(path) == 0;
}

bool windowGone() { return gone; }

bool toggleFullScreenHere() { return watcher && !gone && toggleFullScreenOwnWay(watcher); }

bool awaitInput(int timeoutMs) {
    if (stopSignalled) return true;
    pollfd fds[3] = {{wakePipe[0], POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    int count = wakePipe[0] >= 0 ? 1 : 0;
    if (display && !gone) {
        // Xlib may already hold events it read off the connections while
        // SDL drew; those would never wake poll().
        if (XEventsQueued(display, QueuedAfterFlush) > 0) return true;
        if (watcher && XEventsQueued(watcher, QueuedAfterFlush) > 0) {
            readWatcher();
            return true;
        }
        fds[count++] = pollfd{ConnectionNumber(display), POLLIN, 0};
        if (watcher) fds[count++] = pollfd{ConnectionNumber(watcher), POLLIN, 0};
    } else if (!gone && (timeoutMs < 0 || timeoutMs > 10)) {
        // No X connection to watch (SDL's dummy driver): look every 10 ms,
        // as SDL's own wait does.
        timeoutMs = 10;
    }
    if (count == 0) {
        SDL_Delay(static_cast<Uint32>(timeoutMs < 0 ? 10 : timeoutMs));
        return true;
    }
    poll(fds, static_cast<nfds_t>(count), timeoutMs);
    char drained[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], drained, sizeof drained) > 0) {
    }
    if (watcher && !gone) readWatcher();
    return true;
}

}  // namespace platform

using namespace platform;

void platformPrepare() {
    openStandardDescriptors();
    checkDescriptors();
    makeWakePipe();
    catchStopSignals();
    for (int sig : kIgnoredSignals) signal(sig, SIG_IGN);
    // The game answers those signals itself; SDL would only turn some of
    // them into a close request.
    static char noSdlHandlers[] = "SDL_NO_SIGNAL_HANDLERS=1";
    SDL_putenv(noSdlHandlers);
    keepSessionBusAsItIs();
    sayUnreadableCookie();
    useDesktopHints();
    fitWindowToScreen();
    findGameFolder();
}

const char* platformCannotStart() { return cannotRun; }

void platformAttach(void (*onLostDisplay)()) {
    forgetKept();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    bool x11 = SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11;
    display = x11 ? info.info.x11.display : nullptr;
    gone = false;
    lostDisplay = onLostDisplay;
    if (display) {
        windows[0] = info.info.x11.window;
        windows[1] = info.info.x11.wmwindow;
        windows[2] = info.info.x11.fswindow;
        XSetIOErrorHandler(onIOError);
        sdlErrorHandler = XSetErrorHandler(onXError);
        openWatcher();
    }
    keepNoiseOut(watcher != nullptr);
}

void platformDetach() {
    if (display && !gone) {
        if (watcher) XCloseDisplay(watcher);
        XSetErrorHandler(sdlErrorHandler);
        XSetIOErrorHandler(nullptr);
    }
    watcher = nullptr;
    display = nullptr;
    sdlErrorHandler = nullptr;
    lostDisplay = nullptr;
    for (Window& w : windows) w = 0;
    forgetKept();
}

bool platformStopping() { return stopSignalled != 0; }

// Said on standard error, where a desktop's player finds it.
void platformFailure(const char* line) {
    std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
}

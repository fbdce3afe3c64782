// The game on a POSIX system with an X display: it sleeps in poll() on the
// display connection and on a pipe that the stop signals write to, so it
// wakes only when something happens, and at once when it does.
#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "platform/wait.h"

namespace platform {

namespace {

// Requests to end: a shutdown or logout, kill, ^C, the terminal closed,
// ^\, a failing power supply. Each ends the whole game as a close request
// on the end screen would, keeping the score.
const int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT,
#ifdef SIGPWR
                            SIGPWR,
#endif
};
// Signals that mean nothing to the game, whose default would end it and
// lose the score: a write to a closed pipe or a file past the size limit
// then fails as a write, and is reported as such.
const int kIgnoredSignals[] = {SIGPIPE, SIGXFSZ,   SIGUSR1, SIGUSR2,
                               SIGALRM, SIGVTALRM, SIGPROF, SIGIO};

volatile sig_atomic_t stopSignalled = 0;
int wakePipe[2] = {-1, -1};  // read end, write end
Display* display = nullptr;
void (*lostDisplay)() = nullptr;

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

// The X server went away, or the window was killed from outside. Xlib
// leaves the process after this returns, with SDL half-way through a call:
// the score is recorded here and the process leaves at once, without
// running SDL's shutdown from inside Xlib.
int onIOError(Display*) {
    std::fprintf(stderr, "carolime3: the connection to the display was lost\n");
    if (lostDisplay) lostDisplay();
    _exit(1);
}

}  // namespace

void prepareSystem() {
    openStandardDescriptors();
    makeWakePipe();
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    for (int sig : kStopSignals) sigaction(sig, &stop, nullptr);
    for (int sig : kIgnoredSignals) signal(sig, SIG_IGN);
    // The game answers those signals itself; SDL would only turn some of
    // them into a close request.
    static char noSdlHandlers[] = "SDL_NO_SIGNAL_HANDLERS=1";
    SDL_putenv(noSdlHandlers);
    useDesktopHints();
}

void attachWindow(void (*onLostDisplay)()) {
    keepNoiseOut();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    display = SDL_GetWMInfo(&info) > 0 && info.subsystem == SDL_SYSWM_X11 ? info.info.x11.display
                                                                           : nullptr;
    lostDisplay = onLostDisplay;
    if (display) XSetIOErrorHandler(onIOError);
}

void detachWindow() {
    if (display) XSetIOErrorHandler(nullptr);
    display = nullptr;
    lostDisplay = nullptr;
}

bool stopRequested() { return stopSignalled != 0; }

bool awaitInput(int timeoutMs) {
    if (stopSignalled) return true;
    pollfd fds[2] = {{wakePipe[0], POLLIN, 0}, {-1, POLLIN, 0}};
    int count = wakePipe[0] >= 0 ? 1 : 0;
    if (display) {
        // Xlib may already hold events it read off the connection while SDL
        // drew; those would never wake poll().
        if (XEventsQueued(display, QueuedAfterFlush) > 0) return true;
        fds[count++] = pollfd{ConnectionNumber(display), POLLIN, 0};
    } else if (timeoutMs < 0 || timeoutMs > 10) {
        // No X connection to watch (SDL's dummy driver): look every 10 ms,
        // as SDL's own wait does.
        timeoutMs = 10;
    }
    if (count == 0) {
        SDL_Delay(static_cast<Uint32>(timeoutMs));
        return true;
    }
    poll(fds, static_cast<nfds_t>(count), timeoutMs);
    char drained[64];
    while (wakePipe[0] >= 0 && read(wakePipe[0], drained, sizeof drained) > 0) {
    }
    return true;
}

}  // namespace platform

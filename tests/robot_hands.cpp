// The robot's hands: real key presses (XTest), the mouse, and what a window
// manager or another client does to the game's window, its pings among
// them.
#include "robot.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <cstring>
#include <stdexcept>

namespace robot {

namespace {

// The size of the area each made-up Expose in floodExposures claims: the unscaled picture.
const int kWidth = 800;
const int kHeight = 600;

}  // namespace

void Player::keyDown(const char* keyName) {
    // XTest keys go to whichever window has the focus, so it is set before each press; keyUp
    // relies on it still being there.
    XSetInputFocus(x_, window_, RevertToPointerRoot, CurrentTime);
    // XTest takes keycodes: the name must be an X keysym name such as "Left", turned into a
    // keysym, then into this server's keycode.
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

void askToClose(Display* x, Window window) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers to the client that created the window, whatever
    // events it selected.
    XSendEvent(x, window, False, NoEventMask, &event);
    XFlush(x);
}

void Player::requestClose() { askToClose(x_, window_); }

void Player::fidget(int motions, int clicks) {
    for (int i = 0; i < motions; ++i) {
        // Screen coordinates, kept to x 50..749 and y 50..549 by the remainders: i = 18 gives
        // (716, 504), i = 19 wraps to (53, 57).
        XTestFakeMotionEvent(x_, DefaultScreen(x_), 50 + (i * 37) % 700, 50 + (i * 53) % 500,
                             CurrentTime);
    }
    // The clicks land where the last motion left the pointer.
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(x_, 1, True, CurrentTime);
        XTestFakeButtonEvent(x_, 1, False, CurrentTime);
    }
    XSync(x_, False);
}

void Player::putMouseAside() {
    const int screen = DefaultScreen(x_);
    XTestFakeMotionEvent(x_, screen, DisplayWidth(x_, screen) - 1, DisplayHeight(x_, screen) - 1,
                         CurrentTime);
    XSync(x_, False);
}

void Player::hideAndShow() {
    XUnmapWindow(x_, window_);
    XSync(x_, False);
    // Time for the unmapping to be noticed before the window is mapped again.
    sleepMs(50);
    XMapWindow(x_, window_);
    XSync(x_, False);
}

Pinger::Pinger(const std::string& display, Window window, Ms every) {
    x_ = XOpenDisplay(display.c_str());
    if (!x_) throw std::runtime_error("cannot open display " + display);
    // Started last, once the connection is open; from here on only the thread uses it until it is
    // joined.
    thread_ = std::thread([this, window, every] { run(window, every); });
}

Pinger::~Pinger() {
    // The thread must be joined before its connection is closed.
    stop();
    if (x_) XCloseDisplay(x_);
}

// A second call finds no thread to join and returns the same answers. They are read only after the
// join, so they need no lock. The flag is checked between pings, so an unanswered ping can hold
// this up for about a second.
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
    // Clients send their answers to the root window under this mask; without it none would arrive
    // here.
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
        // The number travels in the timestamp's place and comes back unchanged, so a late answer
        // to ping 7 is not taken for ping 8's.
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
                // Sleeps until the server sends something, 5 ms at most, so that the one-second
                // limit is still checked.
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
    // Reaches the clients that selected StructureNotify on the window.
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
    // The event's own count stays 0, which marks each Expose as the last of its series, so none
    // tells the client to wait for more.
    for (int i = 0; i < count; ++i) XSendEvent(x_, window_, False, ExposureMask, &event);
    XFlush(x_);
}

void Player::killClient() {
    XKillClient(x_, window_);
    XSync(x_, False);
}

const char* arrowFor(int note) {
    // In the order of the notes: 0 stands at the left, 1 at the right, 2 at the top. The note must
    // be 0 to 2, so noteOf's -1 must not come here.
    static const char* const arrows[] = {"Left", "Right", "Up"};
    return arrows[note];
}

// The next note's arrow, wrapping round: note 2 gives "Left".
const char* wrongArrowFor(int note) { return arrowFor((note + 1) % 3); }

}  // namespace robot

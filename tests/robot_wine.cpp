#include "robot_wine.h"

#include <X11/Xlib.h>

#include <cstring>

namespace robot {

namespace fs = std::filesystem;

WindowsGame::WindowsGame(const fs::path& built, const fs::path& prefix, const std::string& display,
                         const Game::Env& env,
                         const std::function<void(const fs::path&)>& prepare) {
    // The robot's folder holds the media for the screens it draws; the
    // game's own folder goes beside them.
    fs::copy(built, folder(), fs::copy_options::recursive);
    if (prepare) prepare(folder());
    Game::Env all = {{"WINEPREFIX", prefix.string()},
                     {"WINEDEBUG", "-all"},
                     // No offer to install .NET or a browser engine.
                     {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                     {"PULSE_SERVER", ""}};
    all.insert(all.end(), env.begin(), env.end());
    game_ = std::make_unique<Game>(top_.path(), display, "/bin/sh", all, nullptr,
                                   std::vector<std::string>{"-c", "cd carolime3 && exec wine carolime3.exe"});
}

namespace {

// A viewable "Carolime 3" window that is not 800 x 600, under `parent`.
Window messageBoxUnder(Display* x, Window parent, int depth) {
    Window root, up, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(x, parent, &root, &up, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        XWindowAttributes attrs;
        if (XFetchName(x, children[i], &name) && name) {
            if (std::string(name) == "Carolime 3" && XGetWindowAttributes(x, children[i], &attrs) &&
                attrs.map_state == IsViewable && !(attrs.width == 800 && attrs.height == 600)) {
                found = children[i];
            }
            XFree(name);
        }
        if (!found && depth > 0) found = messageBoxUnder(x, children[i], depth - 1);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

bool messageBoxShown(const std::string& display, Ms timeout) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const bool shown = eventually([&] { return messageBoxUnder(x, DefaultRootWindow(x), 2) != 0; }, timeout);
    XCloseDisplay(x);
    return shown;
}

bool closeMessageBox(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const Window box = messageBoxUnder(x, DefaultRootWindow(x), 2);
    if (box) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = box;
        event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(x, box, False, NoEventMask, &event);
        XFlush(x);
    }
    XCloseDisplay(x);
    return box != 0;
}

}  // namespace robot

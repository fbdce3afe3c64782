/*
 * Runs the Windows game under Wine and reads, from the X server alone, which windows stand on its
 * screen. The constructor works in a fixed order: the copy, the caller's changes to it, the wait
 * for the prefix's Wine server, then the start through a shell. The window queries share no state
 * with it: each opens a connection of its own by display name, closes it before returning, and
 * takes a display that cannot be opened for one that shows nothing.
 */
#include "robot_wine.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>
#include <stdexcept>

namespace robot {

namespace fs = std::filesystem;

void waitForWineToEnd(const fs::path& prefix) {
    const std::string command =
        "WINEPREFIX='" + prefix.string() + "' timeout 30 wineserver -w >/dev/null 2>&1";
    // `timeout` exits with 124 when its 30 s run out, so a server still alive gives a nonzero
    // status too.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("the Wine server of " + prefix.string() + " did not end within 30 s");
    }
}

WindowsGame::WindowsGame(const fs::path& built, const fs::path& prefix, const std::string& display,
                         const Game::Env& env,
                         const std::function<void(const fs::path&)>& prepare, bool fromElsewhere,
                         const std::string& option) {
    // The robot's folder holds the media for the screens it draws; the
    // game's own folder goes beside them.
    fs::copy(built, folder(), fs::copy_options::recursive);
    // Changes the copy only: `built` stays whole for the next game.
    if (prepare) prepare(folder());
    Game::Env all = {{"WINEPREFIX", prefix.string()},
                     {"WINEDEBUG", "-all"},
                     // No offer to install .NET or a browser engine.
                     {"WINEDLLOVERRIDES", "mscoree,mshtml="},
                     {"PULSE_SERVER", ""}};
    all.insert(all.end(), env.begin(), env.end());
    fs::create_directory(elsewhere());
    waitForWineToEnd(prefix);
    // Both paths start from top_ and must match folder() and elsewhere(). `exec` puts wine in the
    // shell's place, under the same process id.
    const std::string command = fromElsewhere ? "cd ailleurs && exec wine ../carolime3/carolime3.exe \"$@\""
                                              : "cd carolime3 && exec wine carolime3.exe \"$@\"";
    // The last "sh" becomes $0, so an option added after it is $1: with --speak, "$@" gives
    // `carolime3.exe --speak`, and with none it gives no argument at all.
    std::vector<std::string> arguments{"-c", command, "sh"};
    if (!option.empty()) arguments.push_back(option);
    game_ = std::make_unique<Game>(top_.path(), display, "/bin/sh", all, nullptr, arguments);
}

namespace {

// A "Carolime 3" window that is not the game's 800 x 600: its message box.
Window messageBox(Display* x) {
    return carolimeWindowUnder(x, DefaultRootWindow(x), 2, [](const XWindowAttributes& attrs) {
        // Both sizes must match to rule a window out: one of 800 x 200 still counts as the box.
        return !(attrs.width == 800 && attrs.height == 600);
    });
}

}  // namespace

NotificationArea notificationArea(const std::string& display) {
    NotificationArea area;
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return area;
    area.icons = namedWindowUnder(x, DefaultRootWindow(x), 2, "Wine System Tray",
                                  [](const XWindowAttributes&) { return true; }) != 0;
    // The balloon: a window of Wine's explorer that no window manager
    // frames (a tooltip's), wider and taller than any icon's.
    Window root, up, *children = nullptr;
    unsigned count = 0;
    // Lists the root's direct children only, where a window that no window manager reparents
    // stays.
    if (XQueryTree(x, DefaultRootWindow(x), &root, &up, &children, &count)) {
        for (unsigned i = 0; i < count && !area.balloon; ++i) {
            XWindowAttributes attrs;
            XClassHint kind{};
            // The bounds are inclusive: 150 x 40 passes, 300 x 39 does not.
            if (!XGetWindowAttributes(x, children[i], &attrs) || attrs.map_state != IsViewable ||
                !attrs.override_redirect || attrs.width < 150 || attrs.height < 40) {
                continue;
            }
            if (XGetClassHint(x, children[i], &kind)) {
                // Compared before the strings are freed; Xlib allocates the two separately, and
                // either may be null.
                area.balloon = kind.res_class && std::string(kind.res_class) == "explorer.exe";
                if (kind.res_name) XFree(kind.res_name);
                if (kind.res_class) XFree(kind.res_class);
            }
        }
        if (children) XFree(children);
    }
    XCloseDisplay(x);
    return area;
}

bool messageBoxShown(const std::string& display, Ms timeout) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const bool shown = eventually([&] { return messageBox(x) != 0; }, timeout);
    XCloseDisplay(x);
    return shown;
}

bool closeMessageBox(const std::string& display) {
    Display* x = XOpenDisplay(display.c_str());
    if (!x) return false;
    const Window box = messageBox(x);
    // Asks without waiting: true means that a box was found, not that it has gone.
    if (box) askToClose(x, box);
    XCloseDisplay(x);
    return box != 0;
}

}  // namespace robot

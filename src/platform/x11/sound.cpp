// The X11 desktop's sound server: which one really plays on this desktop,
// asked before the sound layer opens its output, the driver that reaches
// it, its output lost, and the sound libraries' own words kept off
// standard error. A desktop may have a PipeWire that cannot play
// (Debian starts PipeWire's socket on desktops whose sound is PulseAudio:
// without its PulseAudio interface and a session manager it has no sink),
// a PulseAudio server across a network, or one that answers slowly. The
// PulseAudio server that the desktop's programs use is asked itself, with
// PulseAudio's own library, and within a bound: its name says whether it
// is PipeWire's (then PipeWire plays, and SDL's own PipeWire driver reaches
// it sooner), and the time its answers take says how much sound the output
// must hold to play on without a gap.
#include <SDL.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/error.h>
#include <pulse/operation.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "platform/x11/x11.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// How many times the server is asked its name: the quickest answer is its
// reply time (a busy machine delays one answer, not all of them).
const int kAsks = 3;

// PulseAudio's library, found where the desktop has it (SDL loads the same
// one for its own PulseAudio driver); nothing is linked to it.
struct Pulse {
    decltype(&pa_mainloop_new) mainloopNew;
    decltype(&pa_mainloop_get_api) mainloopApi;
    decltype(&pa_mainloop_prepare) prepare;
    decltype(&pa_mainloop_poll) poll;
    decltype(&pa_mainloop_dispatch) dispatch;
    decltype(&pa_mainloop_free) mainloopFree;
    decltype(&pa_context_new) contextNew;
    decltype(&pa_context_connect) connect;
    decltype(&pa_context_get_state) state;
    decltype(&pa_context_disconnect) disconnect;
    decltype(&pa_context_unref) contextUnref;
    decltype(&pa_context_get_server_info) serverInfo;
    decltype(&pa_operation_get_state) operationState;
    decltype(&pa_operation_cancel) cancel;
    decltype(&pa_operation_unref) operationUnref;
    decltype(&pa_context_errno) error;
    decltype(&pa_strerror) describe;
};

template <typename Call>
bool find(void* library, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(dlsym(library, name));
    return *call != nullptr;
}

const Pulse* pulse() {
    static Pulse found{};
    static const bool loaded = [] {
        void* lib = dlopen("libpulse.so.0", RTLD_LAZY | RTLD_LOCAL);
        if (!lib) return false;
        return find(lib, "pa_mainloop_new", &found.mainloopNew) &&
               find(lib, "pa_mainloop_get_api", &found.mainloopApi) &&
               find(lib, "pa_mainloop_prepare", &found.prepare) &&
               find(lib, "pa_mainloop_poll", &found.poll) &&
               find(lib, "pa_mainloop_dispatch", &found.dispatch) &&
               find(lib, "pa_mainloop_free", &found.mainloopFree) &&
               find(lib, "pa_context_new", &found.contextNew) &&
               find(lib, "pa_context_connect", &found.connect) &&
               find(lib, "pa_context_get_state", &found.state) &&
               find(lib, "pa_context_disconnect", &found.disconnect) &&
               find(lib, "pa_context_unref", &found.contextUnref) &&
               find(lib, "pa_context_get_server_info", &found.serverInfo) &&
               find(lib, "pa_operation_get_state", &found.operationState) &&
               find(lib, "pa_operation_cancel", &found.cancel) &&
               find(lib, "pa_operation_unref", &found.operationUnref) &&
               find(lib, "pa_context_errno", &found.error) && find(lib, "pa_strerror", &found.describe);
    }();
    return loaded ? &found : nullptr;
}

// One conversation with the server, over by `deadline` whatever it does.
class Asking {
public:
    Asking(const Pulse& pa, Clock::time_point deadline) : pa_(pa), deadline_(deadline) {
        loop_ = pa_.mainloopNew();
        if (loop_) context_ = pa_.contextNew(pa_.mainloopApi(loop_), "Carolime 3");
    }
    ~Asking() {
        if (context_) {
            pa_.disconnect(context_);
            pa_.contextUnref(context_);
        }
        if (loop_) pa_.mainloopFree(loop_);
    }

    // Why the conversation failed, in PulseAudio's words.
    const char* why() const { return context_ ? pa_.describe(pa_.error(context_)) : "no memory"; }

    // Connected to the server that the desktop's programs use (never one
    // started for the game).
    bool connect() {
        if (!context_ || pa_.connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            return false;
        }
        for (;;) {
            pa_context_state_t state = pa_.state(context_);
            if (state == PA_CONTEXT_READY) return true;
            if (!PA_CONTEXT_IS_GOOD(state) || !turn()) return false;
        }
    }

    // The server's name, and how long it took to say it.
    bool askName(char* name, size_t size, Clock::duration* took) {
        Reply reply{name, size, false};
        const auto asked = Clock::now();
        pa_operation* op = pa_.serverInfo(context_, onServerInfo, &reply);
        if (!op) return false;
        while (!reply.came && pa_.operationState(op) == PA_OPERATION_RUNNING && turn()) {
        }
        if (!reply.came) pa_.cancel(op);
        pa_.operationUnref(op);
        *took = Clock::now() - asked;
        return reply.came;
    }

private:
    struct Reply {
        char* name;
        size_t size;
        bool came;
    };

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* reply = static_cast<Reply*>(data);
        if (!info) return;
        std::strncpy(reply->name, info->server_name ? info->server_name : "", reply->size - 1);
        reply->name[reply->size - 1] = '\0';
        reply->came = true;
    }

    // One turn of the conversation, waiting no later than the deadline.
    bool turn() {
        const auto left = deadline_ - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        return pa_.prepare(loop_, static_cast<int>(us)) >= 0 && pa_.poll(loop_) >= 0 &&
               pa_.dispatch(loop_) >= 0;
    }

    const Pulse& pa_;
    Clock::time_point deadline_;
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
};

// What the desktop's PulseAudio server says of itself when asked, within
// the bound: whether it answers, whether it is PipeWire's PulseAudio
// interface, and its quickest answer's time; and, where the player named
// the server (PULSE_SERVER) and it cannot be reached, why, in words (null
// otherwise).
struct SoundServer {
    bool answers;
    bool isPipeWire;
    unsigned replyMs;
    const char* named;
};

SoundServer askSoundServer(unsigned boundMs) {
    SoundServer server{false, false, 0, nullptr};
    const Pulse* pa = pulse();
    if (!pa) return server;
    Asking asking(*pa, Clock::now() + std::chrono::milliseconds(boundMs));
    if (!asking.connect()) {
        // A server the player named that cannot be reached (a typing
        // error, a file, a folder, a server gone) is what keeps the sound
        // off, not the sound card that SDL tries next.
        if (const char* named = platformNamedSoundServer()) {
            static char words[512];
            std::snprintf(words, sizeof words, "%s names no sound server the game can reach (%s)", named,
                          asking.why());
            server.named = words;
        }
        return server;
    }
    Clock::duration quickest = Clock::duration::max();
    char name[128] = "";
    for (int ask = 0; ask < kAsks; ++ask) {
        Clock::duration took{};
        if (!asking.askName(name, sizeof name, &took)) break;
        server.answers = true;
        if (took < quickest) quickest = took;
    }
    if (!server.answers) return server;
    // PipeWire's PulseAudio interface calls itself "PulseAudio (on PipeWire
    // 0.3.65)"; PulseAudio itself "pulseaudio".
    server.isPipeWire = std::strstr(name, "PipeWire") != nullptr;
    server.replyMs =
        static_cast<unsigned>(std::chrono::duration_cast<std::chrono::microseconds>(quickest).count() /
                              1000);
    return server;
}

}  // namespace

// PulseAudio's library reads its cookie (what proves the player may use
// the server) at every connection, and where it cannot (another user's,
// a folder, no permission) says so at length each time: some ten lines at
// every note. The game says it once, before its sound starts, and sends
// the library's repetitions to the system's log instead of standard error
// (where the player did not send its words elsewhere).
void sayUnreadableCookie() {
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    if (chosen && *chosen && std::strcmp(chosen, "pulseaudio") != 0 && std::strcmp(chosen, "pulse") != 0 &&
        std::strcmp(chosen, "pipewire") != 0) {
        return;
    }
    std::string cookie;
    if (const char* named = std::getenv("PULSE_COOKIE"); named && *named) {
        cookie = named;
    } else if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        cookie = std::string(config) + "/pulse/cookie";
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        cookie = std::string(home) + "/.config/pulse/cookie";
    } else {
        return;
    }
    struct stat st;
    if (stat(cookie.c_str(), &st) != 0 && errno == ENOENT) return;  // the library makes one
    const char* why = nullptr;
    int fd = open(cookie.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
    } else {
        char byte;
        if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
            why = std::strerror(EISDIR);
        } else if (!S_ISREG(st.st_mode)) {
            why = "not a plain file";
        } else if (read(fd, &byte, 1) < 0) {
            why = std::strerror(errno);
        }
        close(fd);
    }
    if (!why) return;
    std::fprintf(stderr,
                 "carolime3: the PulseAudio cookie %s cannot be read (%s): a sound server that asks for it "
                 "will not play the game\n",
                 cookie.c_str(), why);
    // (To the system's log, where the desktop keeps such words.)
    if (!std::getenv("PULSE_LOG_FILE") && !std::getenv("PULSE_LOG_SYSLOG") && !std::getenv("PULSE_LOG_JOURNAL")) {
        static char toSystemLog[] = "PULSE_LOG_SYSLOG=1";
        SDL_putenv(toSystemLog);
    }
}

// SDL 1.2 as the desktop has it runs on SDL 2 (sdl12-compat, which calls
// itself 1.2.50 and later); classic SDL 1.2 (1.2.15) is SDL 1.2 itself. SDL
// 2 is loaded in both (SDL_mixer's own libraries bring it), but only the
// first plays through it.
void* sdl2() {
    static void* const library = SDL_Linked_Version()->patch >= 50
                                     ? dlopen("libSDL2-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD)
                                     : nullptr;
    return library;
}

void* sdl2Function(const char* name) { return sdl2() ? dlsym(sdl2(), name) : nullptr; }

}  // namespace platform

using namespace platform;

// ALSA's library writes every failure to standard error itself unless
// given a handler of its own; it is the same library that SDL loads.
static void saysNothing(const char*, int, const char*, int, const char*, ...) {}

void platformQuietSoundLibraries() {
    static bool done = false;
    if (done) return;
    done = true;
    using SetHandler = int (*)(decltype(&saysNothing));
    if (void* alsa = dlopen("libasound.so.2", RTLD_LAZY | RTLD_LOCAL)) {
        if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) {
            set(saysNothing);
        }
    }
}

// Longer than any silence inside a round (150 ms between two notes of a
// demonstration, the player's quick answers), so that a round plays on one
// stream; short enough that the output rests through "C'est à vous !",
// while the player thinks, and on the end screen. The desktop's sound
// server opens a new stream in a few milliseconds, its first note whole.
int platformSoundRestAfterMs() { return 1000; }

// The driver that reaches the server the desktop plays through. A PipeWire
// that plays has its PulseAudio interface answering for it: then SDL's own
// PipeWire driver reaches it sooner. Any other PulseAudio server is
// PulseAudio's, even with a PipeWire socket beside it (one that has no sink
// or no session manager, or hangs, plays nothing). Where the player chose
// a driver, or SDL is classic SDL 1.2 (whose own first choice is
// PulseAudio), SDL chooses; the server's reply time counts all the same.
PlatformSoundServer platformSoundServer(unsigned boundMs) {
    const char* chosen = std::getenv("SDL_AUDIODRIVER");
    const bool playerChose = chosen && *chosen;
    if (playerChose && std::strcmp(chosen, "pulseaudio") != 0 && std::strcmp(chosen, "pulse") != 0) {
        return {nullptr, 0, true, nullptr};
    }
    SoundServer server = askSoundServer(boundMs);
    if (!server.answers) return {nullptr, 0, false, server.named};
    if (playerChose || !sdl2()) return {nullptr, server.replyMs, true, nullptr};
    return {server.isPipeWire ? "pipewire" : "pulseaudio", server.replyMs, true, nullptr};
}

void platformSoundOff(const char* why) { std::fprintf(stderr, "carolime3: sound is off: %s\n", why); }

// Worded once, by whichever thread asks first (the sound thread or the
// game's): the environment is not changed once the game has started.
const char* platformNamedSoundServer() {
    static const std::string words = [] {
        const char* named = std::getenv("PULSE_SERVER");
        if (!named || !*named) return std::string();
        return "PULSE_SERVER=\"" + std::string(named).substr(0, 300) + "\"";
    }();
    return words.empty() ? nullptr : words.c_str();
}

// Told to SDL 2 as a hint, which the player's own SDL_AUDIODRIVER outranks
// (the environment is the game's thread's to read meanwhile, not to be
// changed under it).
void platformChooseSoundDriver(const char* driver) {
    using SetHint = int (*)(const char*, const char*);
    static const SetHint setHint =
        sdl2() ? reinterpret_cast<SetHint>(dlsym(sdl2(), "SDL_SetHint")) : nullptr;
    if (setHint) setHint("SDL_AUDIODRIVER", driver);
}

// SDL 2 knows when the output's server went away (the device is lost: it
// goes on taking sound, for no one) but the 1.2 calls go on saying it
// plays. SDL 2's own word on the output says it; where SDL 1.2 is classic
// SDL 1.2, nothing can be known.
bool platformSoundOutputLost() {
    using StatusCall = int (*)();
    static const StatusCall status =
        sdl2() ? reinterpret_cast<StatusCall>(dlsym(sdl2(), "SDL_GetAudioStatus")) : nullptr;
    const int stopped = 0;  // SDL_AUDIO_STOPPED, in SDL 2 as in 1.2
    return status && status() == stopped;
}

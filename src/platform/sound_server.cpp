// Which sound server really plays on this desktop, asked before the sound
// layer opens its output. A desktop may have a PipeWire that cannot play
// (Debian starts PipeWire's socket on desktops whose sound is PulseAudio:
// without its PulseAudio interface and a session manager it has no sink),
// a PulseAudio server across a network, or one that answers slowly. The
// PulseAudio server that the desktop's programs use is asked itself, with
// PulseAudio's own library, and within a bound: its name says whether it
// is PipeWire's (then PipeWire plays, and SDL's own PipeWire driver reaches
// it sooner), and the time its answers take says how much sound the output
// must hold to play on without a gap.
#include <dlfcn.h>
#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop.h>
#include <pulse/error.h>
#include <pulse/operation.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/wait.h"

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

}  // namespace

SoundServer askSoundServer(unsigned boundMs) {
    SoundServer server{false, false, 0, nullptr};
    const Pulse* pa = pulse();
    if (!pa) return server;
    Asking asking(*pa, Clock::now() + std::chrono::milliseconds(boundMs));
    if (!asking.connect()) {
        // A server the player named that cannot be reached (a typing
        // error, a file, a folder, a server gone) is what keeps the sound
        // off, not the sound card that SDL tries next.
        const char* named = std::getenv("PULSE_SERVER");
        if (named && *named) {
            static char words[512];
            std::snprintf(words, sizeof words,
                          "PULSE_SERVER=\"%.300s\" names no sound server the game can reach (%s)", named,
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

}  // namespace platform

// The game said aloud, for a player who hears it rather than sees it: each
// phase in a few French words, through the desktop's speech service
// (speech-dispatcher, as a screen reader speaks), where the desktop's
// screen reader is on (the accessibility bus says so: org.a11y.Status's
// ScreenReaderEnabled, which the desktop sets when its screen reader
// starts) or the player asked for it (--speak).
//
// None of it may hold the game up: a thread of its own asks the bus and
// speaks, and the game only hands it words. Both libraries are the
// desktop's own, found when the game starts: without them the game plays
// as it always did, and says so once where speech was asked for. A speech
// service that goes away (stopped, killed, restarted) is found again at the
// next phase; one that keeps the speech thread waiting is said once, and
// the game goes on without it.
#include <dbus/dbus.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// What the bus may take to say whether the screen reader is on (the speech
// thread's wait, never the game's: a machine kept busy may take most of a
// second to answer); words not said by this long after the screen they
// tell are not said at all (they would tell what is no longer shown).
const int kBusAnswerMs = 2000;
const std::chrono::milliseconds kStale(1000);
// How quickly the words go: a phase is told before the next screen.
const int kRate = 40;
// A speech service that has not answered the speech thread by then does
// not answer (it answers in a few ms), and is said so.
const std::chrono::milliseconds kNoAnswer(2000);
// Words waiting for a speech thread held up by its service: the newest
// few, the older ones stale by the time it is free.
const size_t kMostPending = 8;

// speech-dispatcher's client library (libspeechd), its few calls.
struct SpeechConnection;
struct Speech {
    SpeechConnection* (*open)(const char*, const char*, const char*, int, const void*, int, char**);
    int (*say)(SpeechConnection*, int, const char*);
    int (*cancel)(SpeechConnection*);
    int (*language)(SpeechConnection*, const char*);
    int (*rate)(SpeechConnection*, int);
    void (*close)(SpeechConnection*);
};
const int kSingleThreaded = 0;  // SPD_MODE_SINGLE: no thread of the library's own
const int kTextPriority = 3;    // SPD_TEXT: the next words take the place of these

template <typename Call>
bool find(void* library, const char* name, Call* call) {
    *call = reinterpret_cast<Call>(dlsym(library, name));
    return *call != nullptr;
}

bool loadSpeech(Speech* speech) {
    void* lib = dlopen("libspeechd.so.2", RTLD_LAZY | RTLD_LOCAL);
    return lib && find(lib, "spd_open2", &speech->open) && find(lib, "spd_say", &speech->say) &&
           find(lib, "spd_cancel", &speech->cancel) && find(lib, "spd_set_language", &speech->language) &&
           find(lib, "spd_set_voice_rate", &speech->rate) && find(lib, "spd_close", &speech->close);
}

// The session bus's address, as its clients find it: never one that would
// be started for the game (D-Bus's autolaunch).
std::string sessionBus() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        return std::strcmp(address, "disabled:") == 0 ? "" : address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st;
    const std::string path = runtime ? std::string(runtime) + "/bus" : "";
    return runtime && stat(path.c_str(), &st) == 0 ? "unix:path=" + path : "";
}

// Whether the desktop's screen reader is on, as the accessibility bus says:
// false if nothing says so within kBusAnswerMs.
bool screenReaderOn() {
    const std::string address = sessionBus();
    void* lib = address.empty() ? nullptr : dlopen("libdbus-1.so.3", RTLD_LAZY | RTLD_LOCAL);
    if (!lib) return false;
    decltype(&dbus_error_init) errorInit;
    decltype(&dbus_error_free) errorFree;
    decltype(&dbus_connection_open_private) open;
    decltype(&dbus_bus_register) registerOn;
    decltype(&dbus_message_new_method_call) newCall;
    decltype(&dbus_message_set_auto_start) autoStart;
    decltype(&dbus_message_append_args) appendArgs;
    decltype(&dbus_connection_send_with_reply_and_block) call;
    decltype(&dbus_message_iter_init) iterInit;
    decltype(&dbus_message_iter_get_arg_type) argType;
    decltype(&dbus_message_iter_recurse) recurse;
    decltype(&dbus_message_iter_get_basic) basic;
    decltype(&dbus_message_unref) unref;
    decltype(&dbus_connection_close) close;
    decltype(&dbus_connection_unref) connectionUnref;
    if (!find(lib, "dbus_error_init", &errorInit) || !find(lib, "dbus_error_free", &errorFree) ||
        !find(lib, "dbus_connection_open_private", &open) || !find(lib, "dbus_bus_register", &registerOn) ||
        !find(lib, "dbus_message_new_method_call", &newCall) ||
        !find(lib, "dbus_message_set_auto_start", &autoStart) ||
        !find(lib, "dbus_message_append_args", &appendArgs) ||
        !find(lib, "dbus_connection_send_with_reply_and_block", &call) ||
        !find(lib, "dbus_message_iter_init", &iterInit) ||
        !find(lib, "dbus_message_iter_get_arg_type", &argType) ||
        !find(lib, "dbus_message_iter_recurse", &recurse) ||
        !find(lib, "dbus_message_iter_get_basic", &basic) || !find(lib, "dbus_message_unref", &unref) ||
        !find(lib, "dbus_connection_close", &close) ||
        !find(lib, "dbus_connection_unref", &connectionUnref)) {
        return false;
    }
    DBusError error;
    errorInit(&error);
    DBusConnection* bus = open(address.c_str(), &error);
    bool on = false;
    if (bus && registerOn(bus, &error)) {
        DBusMessage* ask = newCall("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get");
        const char* interface = "org.a11y.Status";
        const char* property = "ScreenReaderEnabled";
        // Asked of the launcher if it runs, never started for the question:
        // a desktop whose screen reader is on runs it already.
        if (ask) autoStart(ask, FALSE);
        if (ask && appendArgs(ask, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                              DBUS_TYPE_INVALID)) {
            DBusMessage* reply = call(bus, ask, kBusAnswerMs, &error);
            // (A desktop without the accessibility bus says so at once; one
            // whose bus keeps the question waiting is said, since its screen
            // reader's player would otherwise hear nothing, unwarned.)
            if (!reply && error.name && (std::strcmp(error.name, DBUS_ERROR_NO_REPLY) == 0 ||
                                         std::strcmp(error.name, DBUS_ERROR_TIMEOUT) == 0)) {
                std::fprintf(stderr, "carolime3: speech is off: the accessibility bus did not answer\n");
            }
            if (reply) {
                DBusMessageIter it, value;
                if (iterInit(reply, &it) && argType(&it) == DBUS_TYPE_VARIANT) {
                    recurse(&it, &value);
                    if (argType(&value) == DBUS_TYPE_BOOLEAN) {
                        dbus_bool_t enabled = FALSE;
                        basic(&value, &enabled);
                        on = enabled;
                    }
                }
                unref(reply);
            }
        }
        if (ask) unref(ask);
    }
    if (bus) {
        close(bus);
        connectionUnref(bus);
    }
    errorFree(&error);
    return on;
}

// ---- Between the game's thread and the speech thread

struct Words {
    std::string text;  // empty: hush
    Clock::time_point at;
};

// Never destroyed: the speech thread, kept by a speech service that does
// not answer, may outlive the game's own end.
std::mutex& mutex = *new std::mutex;
std::condition_variable& changed = *new std::condition_variable;
std::deque<Words>& pending = *new std::deque<Words>;
bool asked = false;    // the player asked for speech (--speak)
bool started = false;  // the speech thread runs
bool silent = false;   // it found nothing to speak with, or no reason to

// When the speech thread began to wait for its service (a time since the
// clock's epoch; 0: it waits for nothing), and whether a service that does
// not answer was said.
std::atomic<Clock::rep> waitingSince{0};
std::atomic<bool> saidNoAnswer{false};

// A call to the speech service, timed so that the game can tell one that
// does not answer.
template <typename Call>
auto asking(Call call) {
    waitingSince = Clock::now().time_since_epoch().count();
    auto result = call();
    waitingSince = 0;
    return result;
}

SpeechConnection* connectTo(const Speech& speech) {
    char* why = nullptr;
    SpeechConnection* connection =
        asking([&] { return speech.open("carolime3", "main", nullptr, kSingleThreaded, nullptr, 1, &why); });
    std::free(why);  // (its own words run over many lines)
    if (connection) {
        asking([&] { return speech.language(connection, "fr") + speech.rate(connection, kRate); });
    }
    return connection;
}

void runSpeech() {
    const bool wanted = asked || screenReaderOn();
    Speech speech{};
    SpeechConnection* connection = nullptr;
    if (wanted && loadSpeech(&speech)) {
        connection = connectTo(speech);
        if (!connection && !saidNoAnswer.exchange(true)) {
            std::fprintf(stderr, "carolime3: speech is off: speech-dispatcher does not answer\n");
        }
    } else if (wanted) {
        std::fprintf(stderr, "carolime3: speech is off: speech-dispatcher is not installed\n");
    }
    std::unique_lock<std::mutex> lock(mutex);
    if (!connection) {
        silent = true;
        pending.clear();
        return;
    }
    bool lostSaid = false;
    for (;;) {
        changed.wait(lock, [] { return !pending.empty(); });
        Words words = pending.front();
        pending.pop_front();
        if (!words.text.empty() && Clock::now() - words.at > kStale) continue;
        lock.unlock();
        // Once more on a new connection where the service went away (a
        // speech-dispatcher stopped, killed or started again): found
        // again at the next phase at the latest.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!connection) connection = connectTo(speech);
            if (!connection) break;
            const int done = asking([&] {
                return words.text.empty() ? speech.cancel(connection)
                                          : speech.say(connection, kTextPriority, words.text.c_str());
            });
            if (done >= 0) break;
            asking([&] {
                speech.close(connection);
                return 0;
            });
            connection = nullptr;
            if (words.text.empty()) break;  // nothing is said to be stopped
        }
        if (connection) {
            lostSaid = false;
        } else if (!lostSaid && !words.text.empty()) {
            lostSaid = true;
            std::fprintf(stderr,
                         "carolime3: speech is off: speech-dispatcher went away; the game looks for it "
                         "again at each phase\n");
        }
        lock.lock();
    }
}

void hand(std::string text) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!started || silent) return;
    const Clock::rep since = waitingSince;
    if (since && Clock::now() - Clock::time_point(Clock::duration(since)) > kNoAnswer &&
        !saidNoAnswer.exchange(true)) {
        std::fprintf(stderr, "carolime3: speech is off: speech-dispatcher does not answer\n");
    }
    pending.push_back({std::move(text), Clock::now()});
    while (pending.size() > kMostPending) pending.pop_front();
    changed.notify_all();
}

}  // namespace

}  // namespace platform

using namespace platform;

// Speech starts once, asked for by the player (--speak) or not.
void platformOptions(int argc, char* argv[]) {
    bool playerAsked = false;
    for (int i = 1; i < argc; ++i) playerAsked = playerAsked || std::strcmp(argv[i], "--speak") == 0;
    std::lock_guard<std::mutex> hold(mutex);
    if (started) return;
    asked = playerAsked;
    started = true;
    // Nothing to ask where no session bus is there to say, and nothing
    // asked for: no thread at all.
    if (!asked && sessionBus().empty()) {
        silent = true;
        return;
    }
    std::thread(runSpeech).detach();
}

void platformSay(const char* words) { hand(words); }

void platformHush() { hand(""); }

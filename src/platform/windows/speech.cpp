// The game said aloud on Windows, for a player who hears it rather than
// sees it: each phase in a few French words through Windows' own speech
// (SAPI's voice, the one the player chose in Windows' settings), where a
// screen reader runs (NVDA, Narrator and JAWS say so to every program:
// SPI_GETSCREENREADER) or the player asked for it (--speak, the
// installer's "avec la voix" shortcut).
//
// None of it may hold the game up: a thread of its own makes the voice and
// hands it the words, which it speaks asynchronously, each in the place of
// what it is still saying; the game only hands the thread words. Where
// Windows' speech cannot be had, the game says so once and plays as ever.
#include <windows.h>
// (SAPI's class and interface ids, defined here: MinGW's libraries have
// none of them.)
#include <initguid.h>
#include <sapi.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

// Words kept for the voice at the most, while it is being made; the
// oldest go first (each new phase outdates them).
const size_t kMostKept = 8;

std::mutex& mutex = *new std::mutex;
std::condition_variable& given = *new std::condition_variable;
std::deque<std::wstring> kept;  // an empty one: what is said stopped
bool speaking = false;          // speech asked for, or a screen reader on

std::wstring wide(const char* utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (size <= 1) return std::wstring();
    std::wstring text(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, text.data(), size);
    text.resize(static_cast<size_t>(size - 1));
    return text;
}

void speakWhatComes() {
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {
        std::fprintf(stderr, "carolime3: speech is off: Windows' speech cannot be started here\n");
        return;
    }
    ISpVoice* voice = nullptr;
    const HRESULT made = CoCreateInstance(CLSID_SpVoice, nullptr, CLSCTX_ALL, IID_ISpVoice,
                                          reinterpret_cast<void**>(&voice));
    if (FAILED(made) || !voice) {
        std::fprintf(stderr, "carolime3: speech is off: Windows' speech (SAPI) has no voice here (0x%08lx)\n",
                     static_cast<unsigned long>(made));
        std::fflush(stderr);
        std::lock_guard<std::mutex> hold(mutex);
        speaking = false;
        kept.clear();
        return;
    }
    bool refusedSaid = false;
    for (;;) {
        std::wstring words;
        {
            std::unique_lock<std::mutex> hold(mutex);
            given.wait(hold, [] { return !kept.empty(); });
            words = std::move(kept.front());
            kept.pop_front();
        }
        // Asynchronous: the voice speaks on its own thread; what it was
        // saying is cut first. No words: only that.
        const HRESULT spoken = voice->Speak(words.empty() ? nullptr : words.c_str(),
                                            SPF_ASYNC | SPF_PURGEBEFORESPEAK | SPF_IS_NOT_XML, nullptr);
        if (FAILED(spoken) && !refusedSaid) {
            refusedSaid = true;
            std::fprintf(stderr, "carolime3: speech is off: Windows' speech does not speak (0x%08lx)\n",
                         static_cast<unsigned long>(spoken));
            std::fflush(stderr);
        }
    }
}

void hand(std::wstring words) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!speaking) return;
    if (kept.size() >= kMostKept) kept.pop_front();
    kept.push_back(std::move(words));
    given.notify_one();
}

}  // namespace

void platformOptions(int argc, char* argv[]) {
    bool asked = false;
    for (int i = 1; i < argc; ++i) asked = asked || std::strcmp(argv[i], "--speak") == 0;
    BOOL screenReader = FALSE;
    SystemParametersInfoW(SPI_GETSCREENREADER, 0, &screenReader, 0);
    if (!asked && !screenReader) return;
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (speaking) return;
        speaking = true;
    }
    std::thread(speakWhatComes).detach();
}

void platformSay(const char* words) { hand(wide(words)); }

void platformHush() { hand(std::wstring()); }

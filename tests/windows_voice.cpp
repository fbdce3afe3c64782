// A Windows voice for the tests, built with mingw-w64 into
// carolime_test_voice.dll: registered in the test's Wine prefix in the
// place of SAPI's own voice (Wine 8's says nothing: its Speak is not
// implemented), it says nothing either, but writes what it is asked to say
// into the file that CAROLIME_TEST_VOICE names, a line each: the flags in
// hexadecimal, a tab, the words in UTF-8 (none: what was being said
// stopped, and nothing more).
#include <windows.h>
#include <initguid.h>
#include <sapi.h>

#include <cstdio>
#include <string>

namespace {

// Count of Voice objects alive, raised by the constructor and lowered by the destructor. The
// factory is static and isn't counted, so DllCanUnloadNow looks at voices alone.
LONG objects = 0;

// Opens, appends and closes on each call, so the line has left the C library's buffer by the time
// Speak returns. Null words leave the text empty: flags of 2 then give "2", a tab and a line end.
void record(LPCWSTR words, DWORD flags) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"CAROLIME_TEST_VOICE", path, MAX_PATH);
    // Zero means that the variable is unset or empty. If the path doesn't fit, the call returns
    // the size it needs instead, terminator included, and the buffer can't be used.
    if (length == 0 || length >= MAX_PATH) return;
    std::string text;
    if (words) {
        // A length of -1 has the terminator converted and counted too: a lone "é" gives 3, two
        // bytes and the null, and the last resize cuts that to 2. If the conversion fails, the
        // size is taken as 1, so that the same cut leaves an empty string rather than wrapping
        // below zero.
        const int size = WideCharToMultiByte(CP_UTF8, 0, words, -1, nullptr, 0, nullptr, nullptr);
        text.resize(static_cast<size_t>(size > 0 ? size : 1));
        WideCharToMultiByte(CP_UTF8, 0, words, -1, text.data(), size, nullptr, nullptr);
        text.resize(text.size() - 1);
    }
    // Binary mode keeps the line end a single \n, where text mode on Windows would write \r\n.
    if (FILE* log = _wfopen(path, L"ab")) {
        std::fprintf(log, "%lx\t%s\n", static_cast<unsigned long>(flags), text.c_str());
        std::fclose(log);
    }
}

class Voice : public ISpVoice {
public:
    Voice() { InterlockedIncrement(&objects); }
    virtual ~Voice() { InterlockedDecrement(&objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // These four interfaces form a single chain of inheritance ending in ISpVoice, so one
        // pointer serves them all.
        if (iid == IID_IUnknown || iid == IID_ISpVoice || iid == IID_ISpEventSource || iid == IID_ISpNotifySource) {
            *out = static_cast<ISpVoice*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count is kept in a local because refs_ is gone once the object has deleted itself.
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    // The words are recorded before this returns, whatever the flags say. Stream numbers start at
    // 1 and advance only when the caller asks for one.
    HRESULT STDMETHODCALLTYPE Speak(LPCWSTR words, DWORD flags, ULONG* stream) override {
        record(words, flags);
        if (stream) *stream = ++streams_;
        return S_OK;
    }

    // From here on, methods that answer E_NOTIMPL leave their output parameters untouched.
    HRESULT STDMETHODCALLTYPE SetNotifySink(ISpNotifySink*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyWindowMessage(HWND, UINT, WPARAM, LPARAM) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetNotifyCallbackFunction(SPNOTIFYCALLBACK*, WPARAM, LPARAM) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyCallbackInterface(ISpNotifyCallback*, WPARAM, LPARAM) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetNotifyWin32Event() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE WaitForNotifyEvent(DWORD) override { return E_NOTIMPL; }
    HANDLE STDMETHODCALLTYPE GetNotifyEventHandle() override { return nullptr; }
    HRESULT STDMETHODCALLTYPE SetInterest(ULONGLONG, ULONGLONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetEvents(ULONG, SPEVENT*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetInfo(SPEVENTSOURCEINFO*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOutput(IUnknown*, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputObjectToken(ISpObjectToken**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetOutputStream(ISpStreamFormat**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Resume() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVoice(ISpObjectToken*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVoice(ISpObjectToken**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SpeakStream(IStream*, DWORD, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatus(SPVOICESTATUS*, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Skip(LPCWSTR, LONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPriority(SPVPRIORITY) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPriority(SPVPRIORITY*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetAlertBoundary(SPEVENTENUM) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAlertBoundary(SPEVENTENUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetRate(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRate(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetVolume(USHORT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVolume(USHORT*) override { return E_NOTIMPL; }
    // Succeeds at once, since Speak leaves nothing running behind it.
    HRESULT STDMETHODCALLTYPE WaitUntilDone(ULONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncSpeakTimeout(ULONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSyncSpeakTimeout(ULONG*) override { return E_NOTIMPL; }
    HANDLE STDMETHODCALLTYPE SpeakCompleteEvent() override { return nullptr; }
    HRESULT STDMETHODCALLTYPE IsUISupported(LPCWSTR, void*, ULONG, WINBOOL*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DisplayUI(HWND, LPCWSTR, LPCWSTR, void*, ULONG) override { return E_NOTIMPL; }

private:
    // Starts at 1 for the creator, which must release it: see CreateInstance.
    LONG refs_ = 1;
    ULONG streams_ = 0;
};

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static and never deleted, so the counts are fixed and QueryInterface needn't
    // call AddRef.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        Voice* voice = new Voice;
        const HRESULT found = voice->QueryInterface(iid, out);
        // Gives up the creator's reference. If the interface was found, the count has gone 1, 2, 1
        // and the caller holds the last one; if not, it drops to 0 and the voice is deleted here.
        voice->Release();
        return found;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory factory;

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    // Only SAPI's own voice class is answered for, which is how this library can stand in its
    // place.
    if (clsid != CLSID_SpVoice) {
        *out = nullptr;
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(iid, out);
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    // S_FALSE keeps COM from unloading the code while a voice still needs it.
    return objects == 0 ? S_OK : S_FALSE;
}

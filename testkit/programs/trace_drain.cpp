// trace_drain.exe [MILLISECONDS] [--suffix SUFFIX]: returns once the running trace viewer has taken every
// step line handed to it so far (for the sandbox: the viewer's file then holds every line of the run).
//
// A writer hands a line over while it holds the viewer's mutex, and the viewer makes its buffer ready again
// only after it has written that line out. So this program takes the mutex, which no writer then holds,
// waits until the buffer is ready, gives that readiness back for the next writer and lets the mutex go. It
// only opens the viewer's objects and never creates one. Each of the two waits lasts at most MILLISECONDS
// (default 10000). SUFFIX is appended to every object name, as the step trace's name seam does in tests.
//
// Exit status: 0 drained; 1 usage; 2 no viewer runs (its mutex or its buffer-ready event is missing); 3 the
// mutex stayed held past the bound; 4 the buffer did not become ready within the bound.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "qvn/win/step_trace.h"
#include "qvn/win/unique_handle.h"

namespace {

constexpr DWORD kDefaultBoundMs = 10000;
// Longer than any writer keeps the mutex and than any test or sandbox waits for a viewer.
constexpr DWORD kLongestBoundMs = 600000;

enum ExitStatus : int { kDrained = 0, kUsage = 1, kNoViewer = 2, kMutexHeld = 3, kBufferNotReady = 4 };

bool ParseBound(const wchar_t* text, DWORD& bound) {
    wchar_t* end = nullptr;
    const unsigned long value = std::wcstoul(text, &end, 10);
    if (end == text || *end != L'\0' || value == 0 || value > kLongestBoundMs) return false;
    bound = static_cast<DWORD>(value);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    DWORD bound = kDefaultBoundMs;
    std::wstring suffix;
    bool hasBound = false;
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], L"--suffix") == 0 && i + 1 < argc && suffix.empty() &&
            argv[i + 1][0] != L'\0') {
            suffix = argv[++i];
        } else if (!hasBound && ParseBound(argv[i], bound)) {
            hasBound = true;
        } else {
            std::fwprintf(stderr, L"usage: trace_drain [MILLISECONDS] [--suffix SUFFIX]\n");
            return kUsage;
        }
    }

    const qvn::UniqueHandle mutex{OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                                             (std::wstring(qvn::kTraceViewerMutexName) + suffix).c_str())};
    const qvn::UniqueHandle bufferReady{
        OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE,
                   (std::wstring(qvn::kTraceViewerBufferReadyName) + suffix).c_str())};
    if (!mutex || !bufferReady) return kNoViewer;

    // A writer that ended while holding the mutex leaves it abandoned; it is this program's all the same.
    const DWORD owned = WaitForSingleObject(mutex.get(), bound);
    if (owned != WAIT_OBJECT_0 && owned != WAIT_ABANDONED) return kMutexHeld;
    const bool ready = WaitForSingleObject(bufferReady.get(), bound) == WAIT_OBJECT_0;
    // The event resets when a wait takes it: set it again, or the next writer would find the viewer busy.
    if (ready) SetEvent(bufferReady.get());
    ReleaseMutex(mutex.get());
    return ready ? kDrained : kBufferNotReady;
}

/*
 * Starts a worker thread by putting the procedure and its parameter in a heap box, which the
 * runtime's thread start hands to ThreadEntry. The new thread copies the box, frees it and runs
 * the procedure. The creating side sets the priority while the thread is suspended, then resumes
 * it and closes the handle.
 */
#include "framework/thread.h"

#include <process.h>

#include <new>

namespace {

struct ThreadStart {
    AfxThreadProc procedure;
    LPVOID parameter;
};

unsigned __stdcall ThreadEntry(void* raw) {
    // The box is copied and freed before the procedure runs, so it is freed even when the
    // procedure throws or never returns.
    ThreadStart start = *static_cast<ThreadStart*>(raw);
    delete static_cast<ThreadStart*>(raw);
    try {
        return start.procedure(start.parameter);
    } catch (...) {
        return 1;
    }
}

}  // namespace

BOOL AfxBeginThread(AfxThreadProc procedure, LPVOID parameter, int priority, UINT stackSize,
                    LPSECURITY_ATTRIBUTES security) noexcept {
    if (procedure == nullptr) return FALSE;
    auto* start = new (std::nothrow) ThreadStart{procedure, parameter};
    if (start == nullptr) return FALSE;
    // Created suspended so that the priority is in place before the procedure runs.
    const uintptr_t handle =
        _beginthreadex(security, stackSize, ThreadEntry, start, CREATE_SUSPENDED, nullptr);
    // No thread was started, so the box was never handed over and is freed here.
    if (handle == 0) {
        delete start;
        return FALSE;
    }
    const auto thread = reinterpret_cast<HANDLE>(handle);
    SetThreadPriority(thread, priority);
    ResumeThread(thread);
    CloseHandle(thread);
    return TRUE;
}

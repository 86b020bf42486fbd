// Waiting in a test for something another process or thread brings about, never longer than a bound.
#pragma once

#include <windows.h>

namespace testsupport {

// Asks `done` until it answers true or `timeoutMs` has passed, pausing `pollMs` between questions; the
// last answer. The pause is short and only spaces out the questions: the wait ends as soon as `done` does.
template <typename Done>
bool WaitUntil(Done done, DWORD timeoutMs = 10000, DWORD pollMs = 10) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!done()) {
        if (GetTickCount64() >= deadline) return done();
        Sleep(pollMs);
    }
    return true;
}

}  // namespace testsupport

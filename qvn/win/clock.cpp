/*
 * Sends the tick count, plain pauses and object waits through a clock that tests can put in place
 * for the whole process. Each call reads the clock pointer once and uses the system function when
 * the clock or the member it needs is null.
 */
#include "qvn/win/clock.h"

#include <atomic>

namespace qvn {
namespace {

// Atomic, so a call made while a test swaps the clock reads either the old pointer or the new one,
// never a torn value; null stands for the system.
std::atomic<const Clock*> g_clock{nullptr};

}  // namespace

DWORD TickCount() noexcept {
    const Clock* clock = g_clock.load();
    return clock != nullptr && clock->tickCount != nullptr ? clock->tickCount() : GetTickCount();
}

void Pause(DWORD milliseconds) noexcept {
    const Clock* clock = g_clock.load();
    if (clock != nullptr && clock->pause != nullptr) {
        clock->pause(milliseconds);
    } else {
        Sleep(milliseconds);
    }
}

DWORD WaitForObject(HANDLE object, DWORD milliseconds) noexcept {
    const Clock* clock = g_clock.load();
    if (clock != nullptr && clock->waitForObject != nullptr) {
        return clock->waitForObject(object, milliseconds);
    }
    return WaitForSingleObject(object, milliseconds);
}

const Clock* SetClockForTesting(const Clock* clock) noexcept { return g_clock.exchange(clock); }

}  // namespace qvn

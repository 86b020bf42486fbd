// The clock and the pauses of the program: the tick count, a plain pause, and a pause that ends early when
// an object is signalled. Product code that waits or measures time goes through these, so that tests
// can replace them all at once.
#pragma once

#include <windows.h>

namespace qvn {

// Milliseconds since the system started (GetTickCount); it wraps every 49.7 days, and differences stay
// right across a wrap.
[[nodiscard]] DWORD TickCount() noexcept;
// Sleep.
void Pause(DWORD milliseconds) noexcept;
// WaitForSingleObject: the object's wait result (WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT or
// WAIT_FAILED) within the bound.
[[nodiscard]] DWORD WaitForObject(HANDLE object, DWORD milliseconds) noexcept;

// A stand-in for the three. A null member leaves that one to the system, so a test that only counts the
// pauses still waits on objects for real.
struct Clock {
    DWORD (*tickCount)() = nullptr;
    void (*pause)(DWORD milliseconds) = nullptr;
    DWORD (*waitForObject)(HANDLE object, DWORD milliseconds) = nullptr;
};
// Puts the clock in place for the whole process (null: the system's) and returns the one it replaces, so
// that a scope can change one member and put the earlier clock back. The clock must outlive its use.
// Call only while no other thread waits.
const Clock* SetClockForTesting(const Clock* clock) noexcept;

}  // namespace qvn

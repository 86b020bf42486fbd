// The single-instance guard: only one removal or install preparation runs at a time.
#pragma once

#include <windows.h>

namespace app {

// Nonzero when the caller may proceed; handle receives the created mutex or null.
int AcquireSingleInstance(HANDLE& handle) noexcept;
// Clears the recorded run name.
void ReleaseSingleInstance() noexcept;

}  // namespace app

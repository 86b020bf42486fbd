// The single-instance guard: only one removal or install preparation runs at a time.
//
// Each run that gets through makes a fresh mutex name from the product's base name and 16 random bytes,
// creates the mutex and records the name in the product's data configuration. A later run opens the
// recorded name; while that mutex exists, another run is active and the later one does nothing.
#pragma once

#include <windows.h>

#include <string>

#include "qvn/win/unique_handle.h"

namespace app {

// The data configuration key that holds the active run's name (never with the "Local\" prefix).
inline constexpr wchar_t kUninstallMutexNameKey[] = L"uninstallMutexName";

// Nonzero when the caller may proceed; guard is reset first (closing what it held) and then holds the
// created mutex, or nothing. The caller keeps the guard while its mode runs and resets it when the mode
// is over. anotherRunActive (when given) tells a refusal because another run holds the guard (logged)
// from one because the guard cannot be made.
int AcquireSingleInstance(qvn::UniqueHandle& guard, bool* anotherRunActive = nullptr) noexcept;
// Clears the recorded run name, unless the recorded mutex is still alive (another run holds it).
void ReleaseSingleInstance() noexcept;

// The run name: the base name followed by 16 bytes drawn from the C library's generator seeded with
// the tick, each as two upper-case hexadecimal digits. Empty when allocation fails.
[[nodiscard]] std::wstring MakeRunName(const std::wstring& baseName, DWORD tick) noexcept;

// The kernel object name of a run name: "Local\" in front on Windows 2000 or later.
[[nodiscard]] std::wstring MutexObjectName(const std::wstring& runName) noexcept;

// Seam for tests: the base name, when set, replaces the script data's "UNINSTALL_MUTEX_NAME" (null
// restores the product's own). The seed's tick comes from the clock (qvn/win/clock.h). Call only while no
// guard runs on another thread.
void SetGuardBaseNameForTesting(const wchar_t* baseName) noexcept;

}  // namespace app

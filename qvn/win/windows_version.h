// Process-wide facts about the Windows generation the program runs on, computed once.
#pragma once

#include <windows.h>

#include <cstdint>

#include "qvn/core/version_rules.h"

namespace qvn {

struct WindowsVersionFacts {
    std::uint32_t isNtPlatform = 0;
    std::uint32_t isWin2000OrLater = 0;
    std::uint32_t isWinXpOrLater = 0;
    std::uint32_t isVistaOrLater = 0;
    std::uint32_t signatureChecksUsable = 1;
    SYSTEM_INFO nativeSystemInfo{};
};

// Computes the facts unless they are known already. Safe from any thread: one thread computes while
// the others wait in 1 ms sleeps; afterwards the facts never change.
void EnsureWindowsVersion() noexcept;

// Calls EnsureWindowsVersion, then returns the facts.
[[nodiscard]] const WindowsVersionFacts& WindowsVersion() noexcept;

// Seams for tests, which present other Windows versions than the one they run on. The query stands in
// for GetVersionExW; the wait hook, when set, replaces the 1 ms sleep of a waiting thread. Reset forgets
// the facts; call it only while no thread is asking for them.
using VersionQuery = BOOL(WINAPI*)(LPOSVERSIONINFOW info);
void SetWindowsVersionSeamsForTesting(VersionQuery query, void (*waitHook)()) noexcept;
void ResetWindowsVersionForTesting() noexcept;

}  // namespace qvn

// The program's exit status, in the values that Windows Installer gives the same outcomes, so that a
// removal tool or a deployment script can tell a refused or failed removal from a finished one.
#pragma once

#include <string>
#include <vector>

namespace app {

// The product is removed.
inline constexpr int kExitRemoved = 0;
// The product is removed, and some of its items are deleted only at the next start of Windows.
inline constexpr int kExitRestartNeeded = 3010;
// The user declined: the confirmation was refused, or the user is not an administrator.
inline constexpr int kExitUserDeclined = 1602;
// Another removal or install preparation is running.
inline constexpr int kExitAnotherRunActive = 1618;
// Refused or failed: started outside the product folder or by a program that may not start it, an invalid
// token, the administrator lock, or a failure that kept the run from starting.
inline constexpr int kExitRefusedOrFailed = 1603;

// The status of a removal that ran to its end. The uninstaller's own file, its batch and the product folder
// always wait for the restart, while the program runs; any other path left to the restart means the
// product is gone only once Windows has restarted. Paths are compared in their canonical form, letters
// without case.
[[nodiscard]] int FinishedRemovalStatus(const std::vector<std::wstring>& leftToRestart,
                                        const std::wstring& programPath) noexcept;

// The same, for what this process has left to the restart and its own program path.
[[nodiscard]] int FinishedRemovalStatus() noexcept;

}  // namespace app

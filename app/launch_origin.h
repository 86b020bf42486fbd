// The launch-origin check: removal runs only when an allowed program started the uninstaller. Its entry
// point is CheckLaunchOrigin; the others are its parts, open to tests.
#pragma once

#include <windows.h>

#include <string>

#include "context/step_context.h"

namespace app {

// The launch-origin check made before an interactive or silent removal: true when the removal may run
// (the step observer of the context hears it as "CheckLaunchOrigin").
bool CheckLaunchOrigin(const engine::StepContext& context) noexcept;

// The early-launch driver's service key, removed on ARM machines in place of the parent check.
inline constexpr wchar_t kEarlyLaunchServiceKey[] = L"SYSTEM\\CurrentControlSet\\Services\\DrlElam";

// Nonzero when the parent check is to be skipped: on an ARM machine, after the early-launch service key
// is gone (or when it never existed). 0 on every other machine, and on ARM when the key could not be
// deleted.
int ArmExemption() noexcept;

// Reads a file's verified signer name; false when it has none.
using SignerNameReader = bool (*)(const std::wstring& path, std::wstring& signerName);

// Whether a program at parentPath may start a removal: one of Windows' uninstall launchers in the given
// system and Windows folders (letter case ignored), the product's removal tool signed by the maker, or
// any program signed by the maker. An empty folder matches nothing.
[[nodiscard]] bool IsAllowedLauncher(const std::wstring& parentPath, const std::wstring& windowsFolder,
                                     const std::wstring& systemFolder, SignerNameReader readSigner) noexcept;

// Seam for tests: stands in for IsWow64Process2 on the current process (same arguments and result).
// Null restores the system's function.
using Wow64Process2Query = BOOL (*)(USHORT* processMachine, USHORT* nativeMachine);
void SetWow64Process2ForTesting(Wow64Process2Query query) noexcept;

}  // namespace app

// The running program's own path and folder.
#pragma once

#include <windows.h>

#include <string>

#include "qvn/core/path_rules.h"

namespace qvn {

// The running program's full path as GetModuleFileNameW gives it in a buffer of `capacity` characters;
// empty when the call fails or the path does not fit, since a cut path names another file. Callers keep
// the capacity they were written for: it decides which long paths they see at all.
[[nodiscard]] std::wstring OwnProgramPath(DWORD capacity) noexcept;

// The folder of OwnProgramPath(capacity) as FolderOfPath gives it; empty when the path is.
[[nodiscard]] std::wstring OwnProgramFolder(DWORD capacity,
                                            DriveRootForm root = DriveRootForm::kBare) noexcept;

}  // namespace qvn

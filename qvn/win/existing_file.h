// Whether a path names an existing file, as the system's attribute query answers.
#pragma once

#include <string>

namespace qvn {

// True when the path names something that exists and is not a folder, by GetFileAttributesW on the path
// as written (no long-path prefix is added). An empty path names no file. Offline and virtual files and
// links count as files here; FileRemovalTool::IsPresentFile is the test that refuses them.
[[nodiscard]] bool IsExistingFile(const std::wstring& path) noexcept;

}  // namespace qvn

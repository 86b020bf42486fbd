// Files of the build tree, found from the running test program's own folder: under Wine the build tree is
// drive B:, at a place the program cannot know in advance.
#pragma once

#include <string>

namespace testsupport {

// The folder of the running test program.
std::wstring ProgramFolder();

// The full path of `relative` (a path from the program's folder, with '/' or '\\' separators, as
// qv_test_build_path gives it).
std::wstring BuildPath(const std::wstring& relative);

}  // namespace testsupport

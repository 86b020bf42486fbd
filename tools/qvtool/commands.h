// qvtool's commands, independent of how the program receives its arguments and streams.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace qvtool {

// Exit statuses: the operation succeeded; the operation itself failed; the command line was wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs one command line (without the program name). Output and errors are UTF-8 text.
int Run(const std::vector<std::wstring>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace qvtool

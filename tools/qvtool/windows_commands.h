// qvtool's commands that need Windows itself. Each returns the exit status.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qvtool {

// Dispatches the Windows-only commands; nullopt for a command that is not one of them.
std::optional<int> RunWindowsCommand(const std::vector<std::wstring>& args, std::istream& in,
                                     std::ostream& out, std::ostream& err);

// "signer FILE": the file's signer name and whether its signature verifies.
int RunSignerCommand(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err);

// "trace [--out FILE] [--count N] [--seconds S]": the step-trace viewer.
int RunTraceCommand(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err);

// "global get|set product-folder|trace-path [TEXT]": the product's global shared block.
int RunGlobalCommand(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err);

// "tracemask get|set|clear [BIT]": the trace mask that switches step tracing on.
int RunTraceMaskCommand(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err);

}  // namespace qvtool

/*
 * Routes the Windows-only commands by their first argument to the signer, trace, global and
 * tracemask handlers, returning nullopt for an empty argument list or any other word.
 */
#include "tools/qvtool/windows_commands.h"

namespace qvtool {

std::optional<int> RunWindowsCommand(const std::vector<std::wstring>& args, std::istream&, std::ostream& out,
                                     std::ostream& err) {
    if (args.empty()) return std::nullopt;
    if (args[0] == L"signer") return RunSignerCommand(args, out, err);
    if (args[0] == L"trace") return RunTraceCommand(args, out, err);
    if (args[0] == L"global") return RunGlobalCommand(args, out, err);
    if (args[0] == L"tracemask") return RunTraceMaskCommand(args, out, err);
    return std::nullopt;
}

}  // namespace qvtool

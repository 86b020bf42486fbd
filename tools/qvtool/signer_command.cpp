// Being written.
#include <ostream>

#include "tools/qvtool/commands.h"
#include "tools/qvtool/windows_commands.h"

namespace qvtool {

int RunSignerCommand(const std::vector<std::wstring>&, std::ostream&, std::ostream& err) {
    err << "qvtool: signer is not built yet\n";
    return kExitFailed;
}

}  // namespace qvtool

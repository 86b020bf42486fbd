// Being written.
#include "tools/qvtool/scriptmap_command.h"

#include <ostream>

namespace qvtool {

int RunScriptMapCommand(const std::vector<std::wstring>&, std::istream&, std::ostream&, std::ostream& err,
                        const Machine&) {
    err << "qvtool: scriptmap is not built yet\n";
    return kExitFailed;
}

}  // namespace qvtool

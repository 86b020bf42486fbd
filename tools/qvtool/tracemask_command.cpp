// Being written.
#include <ostream>

#include "tools/qvtool/commands.h"
#include "tools/qvtool/windows_commands.h"

namespace qvtool {

int RunTraceMaskCommand(const std::vector<std::wstring>&, std::ostream&, std::ostream& err) {
    err << "qvtool: tracemask is not built yet\n";
    return kExitFailed;
}

}  // namespace qvtool

// "scriptmap build SCD_FILE --out MAP_FILE" and "scriptmap dump MAP_FILE|--pid PID [--scd SCD_FILE]".
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "tools/qvtool/commands.h"

namespace qvtool {

int RunScriptMapCommand(const std::vector<std::wstring>& args, std::istream& in, std::ostream& out,
                        std::ostream& err, const Machine& machine);

}  // namespace qvtool

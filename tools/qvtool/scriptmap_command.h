// "scriptmap build SCD_FILE --out MAP_FILE" and "scriptmap dump MAP_FILE|--pid PID [--scd SCD_FILE]".
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "tools/qvtool/commands.h"

namespace qvtool {

int RunScriptMapCommand(const std::vector<std::wstring>& args, std::istream& in, std::ostream& out,
                        std::ostream& err, const Machine& machine);

#ifdef _WIN32
// The bytes of the process's published script map "QVScriptDataMap_<pid>" (no more than its mapping
// holds), or nullopt when it has none.
std::optional<std::vector<unsigned char>> ReadScriptMapOfProcess(unsigned long processId);
#endif

}  // namespace qvtool

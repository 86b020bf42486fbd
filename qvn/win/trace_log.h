// The diagnostic log: lines about failures that no caller reports further.
#pragma once

namespace qvn {

// Formats the message (printf style, wide) and reports it. Every message goes to the debugger output.
// Writing the diagnostic record by the product's report method (to the trace file below the product's
// log folder, to the standard output) is not built yet: it needs the product's script data and path
// module.
void TraceLog(const wchar_t* format, ...) noexcept;

}  // namespace qvn

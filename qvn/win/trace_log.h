// The diagnostic log: lines about failures that no caller reports further.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace qvn {

// The trace file is deleted and begun anew when a record finds it larger than this.
inline constexpr std::uint64_t kTraceFileRotationBytes = 4194304;

// Formats the message (printf style, wide; "%ls" for wide strings; cut to 510 characters, a formatting
// error gives the empty message), writes a diagnostic record by the product's report method, then hands
// the message alone to the debugger output, whatever the method. Never reports a failure.
//
// Report methods: 2 the debugger output, 3 the standard output, 4 appended to the trace file; every other
// value writes nothing.
void TraceLog(const wchar_t* format, ...) noexcept;

// The cached values: the trace file path is asked of its source (only when the method is 4) until it is
// known, the report method until it is non-zero.
[[nodiscard]] std::wstring GetTraceFilePath() noexcept;
[[nodiscard]] int GetReportMethod() noexcept;

// Where the two values come from. The layers above this library know them (the global shared block and
// the path module, the product's script data) and install them; without a source the value stays empty or
// 0. A source may itself trace: such nested records do not ask it again.
using TraceFilePathSource = std::wstring (*)();
using TraceReportMethodSource = int (*)();
void SetTraceFilePathSource(TraceFilePathSource source) noexcept;
void SetTraceReportMethodSource(TraceReportMethodSource source) noexcept;

// Seams for tests. The debugger output replaces OutputDebugStringW and the stream replaces the standard
// output (null puts them back). Reset forgets the cached path and method. Call only while no other thread
// traces.
using TraceDebugOutput = void (*)(const wchar_t* text);
void SetTraceLogOutputsForTesting(TraceDebugOutput debugOutput, std::FILE* standardOutput) noexcept;
void ResetTraceLogForTesting() noexcept;

}  // namespace qvn

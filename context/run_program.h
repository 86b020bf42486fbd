// Starting one of the product's programs with an argument and waiting for it, within a bound.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace engine {

// What became of a program that was run: whether it started, and its exit status when it ended within
// the wait. A program that is still running when the wait ends keeps running and has no status.
struct ProgramRun {
    bool started = false;
    std::optional<DWORD> exitCode;
};

// Starts the program (a full path, quoted or not) with the argument text, hidden when asked, and waits
// up to timeoutMs while the calling thread's window messages go on. Every wait is bounded: the program is
// outside this process and may never end.
ProgramRun RunProgramAndWait(const std::wstring& program, const std::wstring& argument, DWORD timeoutMs,
                             bool hidden) noexcept;
// The product's console host gets this long for each of its commands.
inline constexpr DWORD kConsoleHostWaitMs = 60000;

}  // namespace engine

// The uninstaller's own removal after a finished run.
//
// A running program cannot delete its own file. A small batch file beside the program keeps deleting it
// until that succeeds (the process has ended) and then deletes itself; the program's file and the batch
// are also scheduled for deletion at the next start of Windows, in case the batch never gets to run.
#pragma once

#include <windows.h>

#include <string>

class InstallControl;

namespace app {

// Writes the self-removal batch "unins000.bat" beside the program and starts it hidden, suspended and at
// idle priority, then raises this process's priority so that its remaining work comes first. Schedules
// the program's file and the batch for deletion at the next start. Failures are ignored.
void WriteAndStartSelfRemovalBatch(InstallControl& engine) noexcept;

// The batch text (ANSI, every line ended by CR LF): the delete loop over the program's file, then the
// deletion of the batch itself. A "%" in a path is doubled, so that the batch reads it as itself and not
// as the start of a variable.
[[nodiscard]] std::string SelfRemovalBatchText(const std::string& programPath, const std::string& batchPath);

// Test seams. The program path replaces GetModuleFileName's answer (null: the real one; the text must
// outlive its use). The starter replaces CreateProcessA for the batch: it gets the command line, the
// creation flags and the start-up information, and fills the process information like CreateProcessA
// (null: CreateProcessA).
using BatchStarter = BOOL (*)(char* commandLine, DWORD creationFlags, STARTUPINFOA* startup,
                              PROCESS_INFORMATION* process);
void SetSelfRemovalSeamsForTesting(const wchar_t* programPath, BatchStarter starter) noexcept;

}  // namespace app

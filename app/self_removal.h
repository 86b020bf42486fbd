// The uninstaller's own removal after a finished run.
//
// A running program cannot delete its own file. A small batch file beside the program keeps deleting it
// until that succeeds (the process has ended) and then deletes itself; the program's file and the batch
// are also scheduled for deletion at the next start of Windows, in case the batch never gets to run. The
// product folder, empty by then, follows them at that start.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

class InstallControl;

namespace app {

inline constexpr wchar_t kSelfRemovalBatchName[] = L"unins000.bat";

// Writes the self-removal batch "unins000.bat" beside the program and starts it through the system
// folder's command processor, hidden, suspended and at idle priority, then raises this process's priority
// so that its remaining work comes first. Schedules the program's file and the batch for deletion at the
// next start. A batch that cannot be written whole is deleted and not started; the program's file is then
// left to the restart alone. Failures are ignored.
void WriteAndStartSelfRemovalBatch(InstallControl& engine) noexcept;

// Deletes the program's file now or, while it runs, schedules it for deletion at the next start.
void DeleteOrScheduleProgramFile() noexcept;

// Leaves the product folder to the next start, after everything of the product still in it: only the
// folder that the product folder check accepted, and only where the restart-time deletion may be made
// there (file_removal.h). The path module's file, when it is still there, is scheduled before it.
void LeaveProductFolderToRestart() noexcept;

// The batch text (every line ended by CR LF): the delete loop over the program's file, then the deletion
// of the batch itself. A "%" in a path is doubled, so that the batch reads it as itself and not as the start
// of a variable. The paths are given in the code page the batch is written in.
[[nodiscard]] std::string SelfRemovalBatchText(const std::string& programPath, const std::string& batchPath);

// The path in the given code page, or nothing when a character has no exact form there: the replacement
// "?" is a wildcard to "del" and would let the batch delete other files.
[[nodiscard]] std::optional<std::string> ExactInCodePage(const std::wstring& path, UINT codePage);

// The program's full path (the test seam's when set); empty when it does not fit 512 characters.
[[nodiscard]] std::wstring SelfRemovalProgramPath();

// Test seams, each put back to the system's own by null (0 for the code page). The program path replaces
// GetModuleFileName's answer (the text must outlive its use). The starter replaces CreateProcessW for the
// batch: it gets the application name, the command line, the creation flags and the start-up information,
// and fills the process information like CreateProcessW. The writer replaces the write of the batch's
// bytes (true when all were written). The code page replaces GetOEMCP's answer.
using BatchStarter = BOOL (*)(const wchar_t* application, wchar_t* commandLine, DWORD creationFlags,
                              STARTUPINFOW* startup, PROCESS_INFORMATION* process);
using BatchWriter = bool (*)(HANDLE file, const std::string& text);
void SetSelfRemovalSeamsForTesting(const wchar_t* programPath, BatchStarter starter,
                                   BatchWriter writer = nullptr, UINT consoleCodePage = 0) noexcept;

}  // namespace app

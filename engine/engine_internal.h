// Helpers shared by the engine's step files (engine/ and cleanup/): the step observer, the pause seam,
// the step trace line and the script data names. Not for use outside the engine.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Tells the test observer (when one is set) that the named step operation starts.
void NoteStep(const wchar_t* stepName) noexcept;
// Sleep, or the test seam that replaces it.
void PauseMs(DWORD milliseconds) noexcept;
// One step trace line (category 26 with the step tag), written only while that category is on.
void StepLine(const wchar_t* format, ...) noexcept;
// "Success" for a non-zero result, "Fail" for zero.
const wchar_t* Outcome(std::uint32_t result) noexcept;
// Product types 4 and 5 are the managed installations, which keep their management agent.
bool IsAgentProductType(std::int32_t productType) noexcept;
// The value of a script data key (through the script module, or the test lookup); empty when missing.
// May throw std::bad_alloc.
std::wstring ScriptString(const wchar_t* section, const wchar_t* key);

// Starts the program (a full path, quoted or not) with the argument text, hidden when asked, and waits
// up to timeoutMs (INFINITE: for as long as it runs) while the calling thread's window messages go on.
// The exit status; nothing when the program did not start, or did not end in time (it keeps running).
std::optional<DWORD> RunProgramAndWait(const std::wstring& program, const std::wstring& argument,
                                       DWORD timeoutMs, bool hidden) noexcept;

// The Windows Firewall's service: "MpsSvc" from Windows Vista on, "SharedAccess" before; tests name a
// service of their own (null: the system's). The text must outlive its use.
std::wstring FirewallServiceName(bool vistaOrLater);
void SetFirewallServiceForTesting(const wchar_t* name) noexcept;

// The netsh argument texts for one program of the firewall entries, in the order they run: removing it
// from the allowed programs (before Vista), or deleting the product's rules by name alone or for the
// program; adding it as an allowed program, or as an inbound and an outbound rule, only when the program
// is an existing file. Nothing when the name or the program holds a quotation mark.
std::vector<std::wstring> FirewallCommands(bool add, bool byName, bool vistaOrLater, const std::wstring& name,
                                           const std::wstring& program);

// The running program's full path as GetModuleFileNameW gives it in a buffer of `capacity` characters;
// empty when it fails or does not fit, since a cut path names another file. The registry steps take
// their own folder from it.
std::wstring OwnModulePath(DWORD capacity) noexcept;
// Tests name the program path those steps see (null: the real one). The text must outlive its use.
void SetOwnModulePathForTesting(const wchar_t* path) noexcept;

// The drive queries of the ransomware-trap step: stand-ins for GetLogicalDrives and GetDriveTypeW, so
// that tests can present drives of every type (null: the system's). Call only while no step runs.
using LogicalDrivesQuery = DWORD (*)();
using DriveTypeQuery = UINT (*)(const wchar_t* root);
void SetDriveQueriesForTesting(LogicalDrivesQuery drives, DriveTypeQuery driveType) noexcept;

}  // namespace engine

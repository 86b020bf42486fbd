// Helpers shared by the engine's step files (engine/ and cleanup/, built into the engine library) and by
// app/launch_origin.cpp, which defines the engine's launch-origin step: the step observer, the pause
// that ends with a process, the step trace line and the script data names.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace engine {

// Tells the test observer (when one is set) that the named step operation starts.
void NoteStep(const wchar_t* stepName) noexcept;
// A pause that ends as soon as the process ends (it waits on the handle, which needs SYNCHRONIZE); true
// when the process has ended. Without a handle it is a plain pause. Both go through qvn's clock.
bool PauseUntilProcessEndsMs(HANDLE process, DWORD milliseconds) noexcept;
// One step trace line (category 26 with the step tag), written only while that category is on.
void StepLine(const wchar_t* format, ...) noexcept;
// "Success" for a non-zero result, "Fail" for zero.
const wchar_t* Outcome(std::uint32_t result) noexcept;
// The value of a script data key (through the script module, or the test lookup); empty when missing.
// May throw std::bad_alloc.
std::wstring ScriptString(const wchar_t* section, const wchar_t* key);

// Names from the product's data that select something outside the product are used only when they
// select the product's own; every refusal is logged with the use it was meant for.
//
// The product registry key lies at least one level below the maker's key (a build setting).
bool IsProductRegistryKey(const std::wstring& key) noexcept;
// True for a non-empty product registry key; logs the refusal of any other non-empty key.
bool UseProductRegistryKey(const std::wstring& key, const wchar_t* use) noexcept;

// A service or driver of the name is the product's when its image path names a file of the product's
// folders, or one of the product's driver files in the system's drivers folder (or the agent's program in
// a folder of the agent's folder name). Every other registration, and a name that cannot be a service's,
// is someone else's.
enum class ServiceOwnership { kProduct, kNotRegistered, kForeign };
ServiceOwnership ProductServiceOwnership(const std::wstring& name) noexcept;
// Seam for tests of the sequences: decides the ownership of every name in place of the registry and the
// path module (null restores the real check). Call only while no step runs.
using ServiceOwnershipLookup = ServiceOwnership (*)(const std::wstring& name);
void SetServiceOwnershipForTesting(ServiceOwnershipLookup lookup) noexcept;
// True when the service is the product's, or when it is not registered at all and allowUnregistered is
// set (a service the product is about to register). Empty names give false silently; every other refusal
// is logged.
bool UseProductService(const std::wstring& name, const wchar_t* use, bool allowUnregistered = false) noexcept;

// True for a rule name that netsh takes as a name (see qvn::IsNetshRuleName); logs a refusal.
bool UseNetshRuleName(const std::wstring& name, const wchar_t* use) noexcept;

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

// The Windows Firewall's service: "MpsSvc" from Windows Vista on, "SharedAccess" before; tests name a
// service of their own (null: the system's). The text must outlive its use.
std::wstring FirewallServiceName(bool vistaOrLater);
void SetFirewallServiceForTesting(const wchar_t* name) noexcept;

// The netsh argument texts for one program of the firewall entries, in the order they run: removing it
// from the allowed programs (before Vista), or deleting the product's rules by name alone or for the
// program; adding it as an allowed program, or as an inbound and an outbound rule, only when the program
// is an existing file. Nothing when the program holds a quotation mark, or when a command would carry a
// name that netsh does not take as a plain rule name (empty, "all", a quotation mark).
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

// Tests shorten the time the notification-area refresh gives each question to the shell's toolbar and
// the whole refresh (0: the program's own). Call only while no refresh runs.
void SetTrayQuestionTimesForTesting(UINT messageTimeoutMs, DWORD budgetMs) noexcept;

}  // namespace engine

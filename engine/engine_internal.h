// Helpers shared by the engine's step files (engine/ and cleanup/, built into the engine library) and by
// app/launch_origin.cpp, which defines the engine's launch-origin step: the firewall service and netsh
// commands, and the running program's path; with them the step context's own helpers.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "context/product_ownership.h"
#include "context/run_program.h"
#include "context/step_line.h"

namespace engine {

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
std::wstring OwnModulePath(const StepContext& context, DWORD capacity) noexcept;

}  // namespace engine

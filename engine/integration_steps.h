// The product's place in the system's security integrations: Security Center, the firewall control
// module, the early-launch and protected-service registration, and the Windows Firewall entries.
#pragma once

#include <string>
#include <vector>

#include "context/step_context.h"

namespace engine {

// Registers the product with Security Center (1) or withdraws it (0), through the console host.
void SecurityCenterRegistration(StepContext& context, int add) noexcept;
void DeleteSecurityCenterForInstall(StepContext& context) noexcept;
void UninstallFirewallModule(StepContext& context) noexcept;
void EarlyLaunchAndProtectedService(StepContext& context) noexcept;
// Adds (1) or removes (0) the firewall entries of the product's programs, by name alone or per program.
void WindowsFirewallEntries(StepContext& context, int add, int byName) noexcept;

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

}  // namespace engine

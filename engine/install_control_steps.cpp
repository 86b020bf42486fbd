// InstallControl's step operations: each forwards to its step, which lives with its kind (cleanup/ for
// what the product left on disk, in the registry and in the shell; engine/ for processes, services and
// the integrations) and works on the object's step context.
#include "engine/install_control.h"

#include <utility>

#include "cleanup/product_files.h"
#include "cleanup/product_registry.h"
#include "cleanup/product_state.h"
#include "cleanup/shell_integration.h"
#include "cleanup/shortcuts.h"
#include "cleanup/tray_refresh.h"
#include "engine/agent_settings.h"
#include "engine/firewall_rule.h"
#include "engine/integration_steps.h"
#include "engine/process_steps.h"
#include "engine/product_info.h"
#include "engine/service_steps.h"

// UnInstall calls this after TrayRefresh; the agent service's files are handled separately by
// DeleteAgentSrvFile.
void InstallControl::DeleteProductFile() noexcept { cleanup::DeleteProductFile(context); }
// UnInstall reaches this only for a product type that is not a managed installation; for managed
// types the agent's files stay and its firewall rules are put back instead.
void InstallControl::DeleteAgentSrvFile() noexcept { cleanup::DeleteAgentSrvFile(context); }
void InstallControl::DeleteRansomwareTrap() noexcept { cleanup::DeleteRansomwareTrap(context); }
void InstallControl::DeleteUpdateFolder() noexcept { cleanup::DeleteUpdateFolder(context); }
void InstallControl::PrepareDataFolders() noexcept { cleanup::PrepareDataFolders(context); }
// Static and without the step context, like CopyFolderTree and RemoveEmptyParentFolders. The
// folder is taken by value and moved into the step, so the caller's string is copied at most once.
bool InstallControl::FolderHasFiles(std::wstring folder) noexcept {
    return cleanup::FolderHasFiles(std::move(folder));
}
// Unlike the static folder utilities, this passes the step context along with the caller's vector
// and hands back whichever reference the step returns.
std::vector<std::wstring>& InstallControl::GetLocalDriveRoots(std::vector<std::wstring>& roots) noexcept {
    return cleanup::GetLocalDriveRoots(context, roots);
}
void InstallControl::CopyFolderTree(const std::wstring& source, const std::wstring& target,
                                    bool move) noexcept {
    cleanup::CopyFolderTree(source, target, move);
}
void InstallControl::RemoveEmptyParentFolders(const std::wstring& path) noexcept {
    cleanup::RemoveEmptyParentFolders(path);
}
void InstallControl::ControlPanelInfo(int create) noexcept { cleanup::ControlPanelInfo(context, create); }
void InstallControl::CompleteUninstallEntry() noexcept { cleanup::CompleteUninstallEntry(context); }
// One step serves both sequences: UnInstall passes 0 right after reporting, and PrepareInstall
// passes 1 after associating the extension.
void InstallControl::ProductKeyInfo(int create) noexcept { cleanup::ProductKeyInfo(context, create); }
void InstallControl::ProductRegistryInfo() noexcept { cleanup::ProductRegistryInfo(context); }
void InstallControl::DeleteRunInfo() noexcept { cleanup::DeleteRunInfo(context); }
void InstallControl::DeleteProductState() noexcept { cleanup::DeleteProductState(context); }
void InstallControl::LastUpdateInfo() noexcept { cleanup::LastUpdateInfo(context); }
void InstallControl::CurrentAccount() noexcept { cleanup::CurrentAccount(context); }
void InstallControl::VersionData() noexcept { cleanup::VersionData(context); }
void InstallControl::CheckAvStatus() noexcept { cleanup::CheckAvStatus(context); }
// Static, so it runs without the object's context, whereas RegisterComServer below hands the
// context to its step.
bool InstallControl::CallRegistrationEntry(const std::wstring& modulePath, int registerFlag) noexcept {
    return cleanup::CallRegistrationEntry(modulePath, registerFlag);
}
void InstallControl::RegisterComServer(const std::wstring& modulePath, int registerFlag) noexcept {
    cleanup::RegisterComServer(context, modulePath, registerFlag);
}
void InstallControl::UnregisterContextMenu() noexcept { cleanup::UnregisterContextMenu(context); }
void InstallControl::RegisterContextMenu() noexcept { cleanup::RegisterContextMenu(context); }
void InstallControl::AssociateExtension() noexcept { cleanup::AssociateExtension(context); }
void InstallControl::DisassociateExtension() noexcept { cleanup::DisassociateExtension(context); }
void InstallControl::SetBrowserEmulation() noexcept { cleanup::SetBrowserEmulation(context); }
void InstallControl::DeleteBrowserEmulation() noexcept { cleanup::DeleteBrowserEmulation(context); }
// UnInstall passes 0 to this, to the three shortcut steps after it and to ControlPanelInfo;
// PrepareInstall calls none of them.
void InstallControl::DesktopIcon(int create) noexcept { cleanup::DesktopIcon(context, create); }
void InstallControl::StartupIcon(int create) noexcept { cleanup::StartupIcon(context, create); }
void InstallControl::QuickLaunchIcon(int create) noexcept { cleanup::QuickLaunchIcon(context, create); }
void InstallControl::ProgramMenu(int create) noexcept { cleanup::ProgramMenu(context, create); }
void InstallControl::TrayRefresh() noexcept { cleanup::TrayRefresh(context); }

// Both agent-mode steps get PrepareInstall's command line unchanged, after the firewall rules and
// the Security Center registration.
void InstallControl::ServerSetting(const std::wstring& commandLine) noexcept {
    engine::ServerSetting(context, commandLine);
}
void InstallControl::DepartmentFetch(const std::wstring& address, std::uint32_t port) noexcept {
    engine::DepartmentFetch(context, address, port);
}
void InstallControl::AutoCollectSetting(const std::wstring& commandLine) noexcept {
    engine::AutoCollectSetting(context, commandLine);
}
// UnInstall passes 0 while the connection module is loaded; PrepareInstall passes 1 after
// CheckAvStatus.
void InstallControl::SecurityCenterRegistration(int add) noexcept {
    engine::SecurityCenterRegistration(context, add);
}
void InstallControl::DeleteSecurityCenterForInstall() noexcept {
    engine::DeleteSecurityCenterForInstall(context);
}
void InstallControl::UninstallFirewallModule() noexcept { engine::UninstallFirewallModule(context); }
void InstallControl::EarlyLaunchAndProtectedService() noexcept {
    engine::EarlyLaunchAndProtectedService(context);
}
// The sequences pair the flags as (0, 1) to remove and (1, 0) to add. PrepareInstall uses them
// only before Windows XP. UnInstall always removes, and adds back only for a managed product type
// before Windows XP.
void InstallControl::WindowsFirewallEntries(int add, int byName) noexcept {
    engine::WindowsFirewallEntries(context, add, byName);
}
// UnInstall passes 0 before loading the connection module and 1 once it is unloaded again.
void InstallControl::KillAllProcess(int all) noexcept { engine::KillAllProcess(context, all); }
// Fills moduleTypes and connection, the two members the three stop operations below read, so those
// must run between this and UnloadConnectionModule.
void InstallControl::LoadConnectionModule() noexcept {
    engine::LoadConnectionModule(context, moduleTypes, connection);
}
std::uint32_t InstallControl::StopAgentService(const std::wstring& name) noexcept {
    return engine::StopAgentService(context, moduleTypes, connection, name);
}
std::uint32_t InstallControl::StopUpdateService(const std::wstring& name) noexcept {
    return engine::StopUpdateService(context, moduleTypes, connection, name);
}
std::uint32_t InstallControl::StopRealTimeService(const std::wstring& name) noexcept {
    return engine::StopRealTimeService(context, moduleTypes, connection, name);
}
void InstallControl::EndRealTimePrograms() noexcept { engine::EndRealTimePrograms(context); }
// Takes neither moduleTypes nor connection, unlike the other stop operations, although UnInstall
// calls it while the connection module is loaded.
std::uint32_t InstallControl::StopSecurityCenterHelperService(const std::wstring& name) noexcept {
    return engine::StopSecurityCenterHelperService(context, name);
}
// Gets only the connection; moduleTypes keeps what LoadConnectionModule read.
void InstallControl::UnloadConnectionModule() noexcept {
    engine::UnloadConnectionModule(context, connection);
}
void InstallControl::DeleteBootExecute() noexcept { engine::DeleteBootExecute(context); }
void InstallControl::UnloadRealtimeDriver() noexcept { engine::UnloadRealtimeDriver(context); }
// UnInstall logs the returned value through Outcome and then calls RemoveSafeBoot with the same
// name.
std::uint32_t InstallControl::ServiceRemove(const std::wstring& name) noexcept {
    return engine::ServiceRemove(context, name);
}
void InstallControl::RemoveSafeBoot(const std::wstring& name) noexcept {
    engine::RemoveSafeBoot(context, name);
}
void InstallControl::UninstallDriver() noexcept { engine::UninstallDriver(context); }
// UnInstall passes 0 after UninstallDriver; PrepareInstall passes 1 after AdjustAgentService.
void InstallControl::RemoveSystem32Files(int create) noexcept {
    engine::RemoveSystem32Files(context, create);
}
void InstallControl::RegisterProductServices() noexcept { engine::RegisterProductServices(context); }
void InstallControl::AdjustAgentService() noexcept { engine::AdjustAgentService(context); }
// The caller supplies the rule object, so one object built from the product type and name serves
// both the removal and the re-adding. The operation's 0 or 1 is not passed back through here.
void InstallControl::WindowsFirewallRule(WindowsFirewallRuleObject& rules, int add) noexcept {
    engine::WindowsFirewallRule(context, rules, add);
}
void InstallControl::LoadProductInfo() noexcept { engine::LoadProductInfo(context); }
// UnInstall passes false at its start; PrepareInstall passes true near its end.
void InstallControl::ReportToReportModule(bool install) noexcept {
    engine::ReportToReportModule(context, install);
}
void InstallControl::CancelProductScheduledDelete() noexcept {
    engine::CancelProductScheduledDelete(context);
}
// UnInstall calls this after DeleteRunInfo, before building the firewall rule object from facts
// already read. PrepareInstall calls it just before unloading the path module.
void InstallControl::UnloadConfig() noexcept { engine::UnloadConfig(context); }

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
#include "engine/service_steps.h"

void InstallControl::DeleteProductFile() noexcept { cleanup::DeleteProductFile(*this); }
void InstallControl::DeleteAgentSrvFile() noexcept { cleanup::DeleteAgentSrvFile(*this); }
void InstallControl::DeleteRansomwareTrap() noexcept { cleanup::DeleteRansomwareTrap(*this); }
void InstallControl::DeleteUpdateFolder() noexcept { cleanup::DeleteUpdateFolder(*this); }
void InstallControl::PrepareDataFolders() noexcept { cleanup::PrepareDataFolders(*this); }
bool InstallControl::FolderHasFiles(std::wstring folder) noexcept {
    return cleanup::FolderHasFiles(std::move(folder));
}
std::vector<std::wstring>& InstallControl::GetLocalDriveRoots(std::vector<std::wstring>& roots) noexcept {
    return cleanup::GetLocalDriveRoots(*this, roots);
}
void InstallControl::CopyFolderTree(const std::wstring& source, const std::wstring& target,
                                    bool move) noexcept {
    cleanup::CopyFolderTree(source, target, move);
}
void InstallControl::RemoveEmptyParentFolders(const std::wstring& path) noexcept {
    cleanup::RemoveEmptyParentFolders(path);
}
void InstallControl::ControlPanelInfo(int create) noexcept { cleanup::ControlPanelInfo(*this, create); }
void InstallControl::CompleteUninstallEntry() noexcept { cleanup::CompleteUninstallEntry(*this); }
void InstallControl::ProductKeyInfo(int create) noexcept { cleanup::ProductKeyInfo(*this, create); }
void InstallControl::ProductRegistryInfo() noexcept { cleanup::ProductRegistryInfo(*this); }
void InstallControl::DeleteRunInfo() noexcept { cleanup::DeleteRunInfo(*this); }
void InstallControl::DeleteProductState() noexcept { cleanup::DeleteProductState(*this); }
void InstallControl::LastUpdateInfo() noexcept { cleanup::LastUpdateInfo(*this); }
void InstallControl::CurrentAccount() noexcept { cleanup::CurrentAccount(*this); }
void InstallControl::VersionData() noexcept { cleanup::VersionData(*this); }
void InstallControl::CheckAvStatus() noexcept { cleanup::CheckAvStatus(*this); }
bool InstallControl::CallRegistrationEntry(const std::wstring& modulePath, int registerFlag) noexcept {
    return cleanup::CallRegistrationEntry(modulePath, registerFlag);
}
void InstallControl::RegisterComServer(const std::wstring& modulePath, int registerFlag) noexcept {
    cleanup::RegisterComServer(*this, modulePath, registerFlag);
}
void InstallControl::UnregisterContextMenu() noexcept { cleanup::UnregisterContextMenu(*this); }
void InstallControl::RegisterContextMenu() noexcept { cleanup::RegisterContextMenu(*this); }
void InstallControl::AssociateExtension() noexcept { cleanup::AssociateExtension(*this); }
void InstallControl::DisassociateExtension() noexcept { cleanup::DisassociateExtension(*this); }
void InstallControl::SetBrowserEmulation() noexcept { cleanup::SetBrowserEmulation(*this); }
void InstallControl::DeleteBrowserEmulation() noexcept { cleanup::DeleteBrowserEmulation(*this); }
void InstallControl::DesktopIcon(int create) noexcept { cleanup::DesktopIcon(*this, create); }
void InstallControl::StartupIcon(int create) noexcept { cleanup::StartupIcon(*this, create); }
void InstallControl::QuickLaunchIcon(int create) noexcept { cleanup::QuickLaunchIcon(*this, create); }
void InstallControl::ProgramMenu(int create) noexcept { cleanup::ProgramMenu(*this, create); }
void InstallControl::TrayRefresh() noexcept { cleanup::TrayRefresh(*this); }

void InstallControl::ServerSetting(const std::wstring& commandLine) noexcept {
    engine::ServerSetting(*this, commandLine);
}
void InstallControl::DepartmentFetch(const std::wstring& address, std::uint32_t port) noexcept {
    engine::DepartmentFetch(*this, address, port);
}
void InstallControl::AutoCollectSetting(const std::wstring& commandLine) noexcept {
    engine::AutoCollectSetting(*this, commandLine);
}
void InstallControl::SecurityCenterRegistration(int add) noexcept {
    engine::SecurityCenterRegistration(*this, add);
}
void InstallControl::DeleteSecurityCenterForInstall() noexcept {
    engine::DeleteSecurityCenterForInstall(*this);
}
void InstallControl::UninstallFirewallModule() noexcept { engine::UninstallFirewallModule(*this); }
void InstallControl::EarlyLaunchAndProtectedService() noexcept {
    engine::EarlyLaunchAndProtectedService(*this);
}
void InstallControl::WindowsFirewallEntries(int add, int byName) noexcept {
    engine::WindowsFirewallEntries(*this, add, byName);
}
void InstallControl::KillAllProcess(int all) noexcept { engine::KillAllProcess(*this, all); }
void InstallControl::LoadConnectionModule() noexcept {
    engine::LoadConnectionModule(*this, moduleTypes, connection);
}
std::uint32_t InstallControl::StopAgentService(const std::wstring& name) noexcept {
    return engine::StopAgentService(*this, moduleTypes, connection, name);
}
std::uint32_t InstallControl::StopUpdateService(const std::wstring& name) noexcept {
    return engine::StopUpdateService(*this, moduleTypes, connection, name);
}
std::uint32_t InstallControl::StopRealTimeService(const std::wstring& name) noexcept {
    return engine::StopRealTimeService(*this, moduleTypes, connection, name);
}
void InstallControl::EndRealTimePrograms() noexcept { engine::EndRealTimePrograms(*this); }
std::uint32_t InstallControl::StopSecurityCenterHelperService(const std::wstring& name) noexcept {
    return engine::StopSecurityCenterHelperService(*this, name);
}
void InstallControl::UnloadConnectionModule() noexcept { engine::UnloadConnectionModule(*this, connection); }
void InstallControl::DeleteBootExecute() noexcept { engine::DeleteBootExecute(*this); }
void InstallControl::UnloadRealtimeDriver() noexcept { engine::UnloadRealtimeDriver(*this); }
std::uint32_t InstallControl::ServiceRemove(const std::wstring& name) noexcept {
    return engine::ServiceRemove(*this, name);
}
void InstallControl::RemoveSafeBoot(const std::wstring& name) noexcept {
    engine::RemoveSafeBoot(*this, name);
}
void InstallControl::UninstallDriver() noexcept { engine::UninstallDriver(*this); }
void InstallControl::RemoveSystem32Files(int create) noexcept { engine::RemoveSystem32Files(*this, create); }
void InstallControl::RegisterProductServices() noexcept { engine::RegisterProductServices(*this); }
void InstallControl::AdjustAgentService() noexcept { engine::AdjustAgentService(*this); }
void InstallControl::WindowsFirewallRule(WindowsFirewallRuleObject& rules, int add) noexcept {
    engine::WindowsFirewallRule(*this, rules, add);
}

// The uninstall engine: one object that owns the step context and the connectors of a run, runs the
// removal and install-preparation sequences in their fixed order, and offers every step as one of its
// operations. Each operation forwards to its step, a function over the context in the file of its kind
// (engine/*_steps.h, cleanup/*.h; README's "Where each step lives").
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "context/step_context.h"
#include "engine/process_steps.h"
#include "engine/product_info.h"
#include "modules/conn_connector.h"
#include "modules/pm_connector.h"

class WindowsFirewallRuleObject;

class InstallControl {
  public:
    InstallControl() noexcept;
    virtual ~InstallControl();

    InstallControl(const InstallControl&) = delete;
    InstallControl& operator=(const InstallControl&) = delete;

    // Removes the product. Never stops at a failed step; progress goes to context.percent.
    void UnInstall() noexcept;
    // Prepares the machine for an installation; commandLine is the program's whole command line.
    void PrepareInstall(const std::wstring& commandLine) noexcept;

    // The first step of both sequences: privileges, the configuration, the product's names.
    void LoadProductInfo() noexcept;

    // The create and delete entries of the command line: 1 creates, 0 deletes.
    void DesktopIcon(int create) noexcept;
    void StartupIcon(int create) noexcept;
    void QuickLaunchIcon(int create) noexcept;
    void ProgramMenu(int create) noexcept;
    void ControlPanelInfo(int create) noexcept;

    // The management-agent modes, each given the whole command line.
    void ServerSetting(const std::wstring& commandLine) noexcept;
    void AutoCollectSetting(const std::wstring& commandLine) noexcept;
    // The management server's department list, asked for over HTTP and recorded for the agent.
    void DepartmentFetch(const std::wstring& address, std::uint32_t port) noexcept;

    // COM self-registration of an in-process server (1 registers, 0 unregisters): in process, then with
    // the system folder as current folder, then left to a hidden "regsvr32.exe" whose outcome is not
    // observed. A module that is not on disk, or not signed by the maker, is not attempted in any of the
    // ways.
    void RegisterComServer(const std::wstring& modulePath, int registerFlag) noexcept;
    // One in-process attempt on a module signed by the maker: true only when the module's entry point ran
    // and reported success.
    static bool CallRegistrationEntry(const std::wstring& modulePath, int registerFlag) noexcept;

    // Folder utilities of the file removal steps.
    static bool FolderHasFiles(std::wstring folder) noexcept;
    std::vector<std::wstring>& GetLocalDriveRoots(std::vector<std::wstring>& roots) noexcept;
    static void CopyFolderTree(const std::wstring& source, const std::wstring& target, bool move) noexcept;
    static void RemoveEmptyParentFolders(const std::wstring& path) noexcept;

    // Steps of the uninstall sequence, in their order.
    void ReportToReportModule(bool install) noexcept;
    void ProductKeyInfo(int create) noexcept;
    void UnregisterContextMenu() noexcept;
    // Deletes the class key of the product's extension while it is still exactly what AssociateExtension
    // made; a key changed since then stays, and the log says so.
    void DisassociateExtension() noexcept;
    void DeleteBootExecute() noexcept;
    void DeleteBrowserEmulation() noexcept;
    void KillAllProcess(int all) noexcept;
    std::uint32_t StopAgentService(const std::wstring& name) noexcept;
    std::uint32_t StopUpdateService(const std::wstring& name) noexcept;
    std::uint32_t StopRealTimeService(const std::wstring& name) noexcept;
    // After the real-time service's stop message: waits for its program and for the local-host program
    // to end (killing either one that stays) and signals the real-time stop event.
    void EndRealTimePrograms() noexcept;
    void SecurityCenterRegistration(int add) noexcept;
    std::uint32_t StopSecurityCenterHelperService(const std::wstring& name) noexcept;
    void UnloadConnectionModule() noexcept;
    // Reads the module types and loads the connection module for the stop messages; a failed load
    // leaves every stop message without a receiver.
    void LoadConnectionModule() noexcept;
    void UninstallFirewallModule() noexcept;
    void DeleteRansomwareTrap() noexcept;
    void DeleteRunInfo() noexcept;
    void UnloadConfig() noexcept;
    void WindowsFirewallEntries(int add, int byName) noexcept;
    // The rule object's rule operation; one object serves a whole sequence.
    void WindowsFirewallRule(WindowsFirewallRuleObject& rules, int add) noexcept;
    void UnloadRealtimeDriver() noexcept;
    std::uint32_t ServiceRemove(const std::wstring& name) noexcept;
    void RemoveSafeBoot(const std::wstring& name) noexcept;
    void UninstallDriver() noexcept;
    void RemoveSystem32Files(int create) noexcept;
    void TrayRefresh() noexcept;
    void DeleteProductFile() noexcept;
    void DeleteAgentSrvFile() noexcept;
    void DeleteProductState() noexcept;

    // Steps of the install preparation, in their order.
    void CancelProductScheduledDelete() noexcept;
    void AssociateExtension() noexcept;
    void AdjustAgentService() noexcept;
    void RegisterProductServices() noexcept;
    void CompleteUninstallEntry() noexcept;
    void LastUpdateInfo() noexcept;
    void CurrentAccount() noexcept;
    void ProductRegistryInfo() noexcept;
    void VersionData() noexcept;
    void RegisterContextMenu() noexcept;
    void PrepareDataFolders() noexcept;
    void EarlyLaunchAndProtectedService() noexcept;
    void DeleteSecurityCenterForInstall() noexcept;
    void CheckAvStatus() noexcept;
    void DeleteUpdateFolder() noexcept;
    void SetBrowserEmulation() noexcept;

    // What every step shares: the product's facts, the configuration connector, the progress value (read
    // by the progress dialog's timer on another thread) and the seams tests set for the run.
    engine::StepContext context;

    // The stop messages' connection module and the module types they go to, loaded before the first
    // stop message and unloaded after the last one.
    engine::ModuleTypes moduleTypes;
    ConnModConnector connection;
};

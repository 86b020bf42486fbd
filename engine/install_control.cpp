// The two sequences: the removal and the install preparation, each step in its fixed order.
#include "engine/install_control.h"

#include <string>
#include <vector>

#include "context/product_ownership.h"
#include "context/step_line.h"
#include "engine/firewall_rule.h"
#include "modules/path_module.h"
#include "qvn/core/product_type.h"
#include "qvn/win/clock.h"
#include "qvn/win/windows_version.h"

using engine::Outcome;
using engine::ScriptString;
using engine::StepLine;

InstallControl::InstallControl() noexcept { PathModule::BindIfLoaded(); }

// The members go in the reverse order of their construction: the connection module, then the step
// context with its strings, its configuration connector and last its script data map.
InstallControl::~InstallControl() = default;

void InstallControl::UnInstall() noexcept {
    StepLine(L"UnInstall()");
    std::vector<std::wstring> serviceRemovalList;

    LoadProductInfo();
    context.percent = 10;

    ReportToReportModule(false);

    StepLine(L"Delete %ls Registry.", context.productRegKey.c_str());
    ProductKeyInfo(0);

    StepLine(L"Unregistry context menu.");
    UnregisterContextMenu();
    DisassociateExtension();

    StepLine(L"Delete boot execute");
    DeleteBootExecute();

    StepLine(L"Delete FeatureBrowserEmulation");
    DeleteBrowserEmulation();
    context.percent = 20;

    StepLine(L"KillAllProcess()");
    KillAllProcess(0);

    LoadConnectionModule();

    // A service step runs only for a service that the script data names and that is the product's (its
    // program lies in the product's folders): the names come from data, and the steps stop, disable and
    // delete what they name. The agent service stays on the machine for the agent product types, which
    // keep their management agent.
    try {
        const std::wstring agentName = ScriptString(context, L"AgentSrv", L"AGENT_SERVICE_NAME");
        if (engine::UseProductService(context, agentName, L"Stop AgentSrv")) {
            StepLine(L"Stop AgentSrv : %ls", agentName.c_str());
            StepLine(L"Stop AgentSrv Result : %ls", Outcome(StopAgentService(agentName)));
            if (!qvn::IsManagedInstallation(context.productType)) serviceRemovalList.push_back(agentName);
        }

        const std::wstring updateName = ScriptString(context, L"UpdateSrv", L"UPDATE_SERVICE_NAME");
        if (engine::UseProductService(context, updateName, L"Stop UpdateSrv")) {
            StepLine(L"Stop UpdateSrv : %ls", updateName.c_str());
            StepLine(L"Stop UpdateSrv : %ls", Outcome(StopUpdateService(updateName)));
            serviceRemovalList.push_back(updateName);
        }
        context.percent = 30;

        const std::wstring realTimeName = ScriptString(context, L"RealTimeSrv", L"REALTIME_SRV_REGIST_NAME");
        if (!realTimeName.empty()) {
            const bool productService = engine::UseProductService(context, realTimeName, L"Stop RealTimeSrv");
            if (productService) {
                StepLine(L"Stop RealTimeSrv : %ls", realTimeName.c_str());
                StepLine(L"Stop RealTimeSrv : %ls", Outcome(StopRealTimeService(realTimeName)));
            }
            EndRealTimePrograms();
            if (productService) serviceRemovalList.push_back(realTimeName);
        }

        StepLine(L"unInstallSecurityCenter");
        SecurityCenterRegistration(0);
        const std::wstring helperName = ScriptString(context, L"WSSrv", L"WS_SERVICE_NAME");
        if (engine::UseProductService(context, helperName, L"Stop WSSrv")) {
            StopSecurityCenterHelperService(helperName);
            serviceRemovalList.push_back(helperName);
        }
    } catch (...) {
        // Only a failed allocation gets here; the sequence goes on without the names it could not keep.
        context.percent = 30;
    }

    UnloadConnectionModule();

    StepLine(L"KillAllProcess(ALL)");
    KillAllProcess(1);

    StepLine(L"UninstallFW");
    UninstallFirewallModule();
    context.percent = 40;

    // The product's own spelling of this trace text, which its tools look for: keep it as it is.
    StepLine(L"DeleteRansomeware Trap");
    DeleteRansomwareTrap();

    StepLine(L"Delete DesktopIcon");
    DesktopIcon(0);
    StepLine(L"Delete StartupIcon");
    StartupIcon(0);
    StepLine(L"Delete QuickLaunchIcon");
    QuickLaunchIcon(0);
    StepLine(L"Delete ProgramMenu");
    ProgramMenu(0);
    context.percent = 50;

    StepLine(L"Delete ControlPanel Info(Registry)");
    ControlPanelInfo(0);

    StepLine(L"Delete QELVO Info(+Run Info)");
    DeleteRunInfo();
    UnloadConfig();
    context.percent = 60;

    // The rule object that gives a kept management agent its firewall rules back at the end is made now,
    // with the product type and name that LoadProductInfo read: by then the product's configuration and
    // script modules are deleted with its files.
    WindowsFirewallRuleObject firewallRules(context.productType, context.productName);

    StepLine(L"unInstallWinFirewall");
    WindowsFirewallEntries(0, 1);

    StepLine(L"UnloadRealtimeDriver");
    UnloadRealtimeDriver();

    StepLine(L"Remove Service");
    for (const std::wstring& name : serviceRemovalList) {
        const std::uint32_t removed = ServiceRemove(name);
        StepLine(L"ServiceRemove : %ls [%ls]", name.c_str(), Outcome(removed));
        RemoveSafeBoot(name);
    }

    StepLine(L"UninstallDriver");
    UninstallDriver();

    StepLine(L"Remove System32 Qelvo File");
    RemoveSystem32Files(0);

    StepLine(L"TrayRefresh");
    TrayRefresh();
    context.percent = 80;

    StepLine(L"DeleteProductFile");
    DeleteProductFile();

    // The agent product types keep their agent service: its files stay, and the firewall entries that
    // the removal took away for it are put back.
    StepLine(L"DeleteAgentSrvFile");
    if (!qvn::IsManagedInstallation(context.productType)) {
        DeleteAgentSrvFile();
    } else if (qvn::WindowsVersion().isWinXpOrLater != 0) {
        WindowsFirewallRule(firewallRules, 1);
    } else {
        WindowsFirewallEntries(1, 0);
    }

    DeleteProductState();
    context.percent = 100;
}

void InstallControl::PrepareInstall(const std::wstring& commandLine) noexcept {
    NoteStep(context, L"PathModuleInitialize");
    PathModule::Initialize(1, std::wstring());

    LoadProductInfo();

    // A restart-time deletion left by an earlier removal must not take the new installation's folder.
    CancelProductScheduledDelete();

    AssociateExtension();
    ProductKeyInfo(1);
    AdjustAgentService();
    RemoveSystem32Files(1);
    RegisterProductServices();
    CompleteUninstallEntry();
    LastUpdateInfo();
    CurrentAccount();
    ProductRegistryInfo();
    VersionData();
    RegisterContextMenu();
    PrepareDataFolders();

    // The rules are removed first and added again, so that a repair leaves exactly one set.
    if (qvn::WindowsVersion().isWinXpOrLater != 0) {
        WindowsFirewallRuleObject rules(context.productType, context.productName);
        WindowsFirewallRule(rules, 0);
        qvn::Pause(100);
        WindowsFirewallRule(rules, 1);
    } else {
        WindowsFirewallEntries(0, 1);
        qvn::Pause(100);
        WindowsFirewallEntries(1, 0);
    }

    EarlyLaunchAndProtectedService();
    DeleteSecurityCenterForInstall();
    CheckAvStatus();
    SecurityCenterRegistration(1);

    ServerSetting(commandLine);
    AutoCollectSetting(commandLine);

    DeleteUpdateFolder();
    SetBrowserEmulation();

    ReportToReportModule(true);

    UnloadConfig();
    NoteStep(context, L"PathModuleUnload");
    PathModule::Unload();
}

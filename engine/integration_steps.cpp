// The product's integration with Windows beyond its files and services: its registration with Security
// Center (through the product's console host), the early-launch driver and the Security Center helper's
// protected service (set up by the install preparation), its own firewall control module, and the
// Windows Firewall's allowed programs (through netsh).
#include "engine/integration_steps.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "context/product_ownership.h"
#include "context/run_program.h"
#include "context/step_line.h"
#include "engine/service_control.h"
#include "modules/elam_control_loader.h"
#include "modules/firewall_module_connector.h"
#include "modules/module_token.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "modules/wsc_helper_connector.h"
#include "qvn/core/product_ownership.h"
#include "qvn/core/product_type.h"
#include "qvn/win/clock.h"
#include "qvn/win/existing_file.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/windows_version.h"

namespace {

// A file of the product that exists; empty when the variable does not resolve or names no file.
std::wstring ExistingProductFile(const wchar_t* folderVariable, const wchar_t* fileVariable) {
    std::wstring path;
    if (!PathModule::GetFilePath(folderVariable, fileVariable, path, 1) || !qvn::IsExistingFile(path))
        return {};
    return path;
}

// Runs the console host hidden with the argument and waits for it to finish, up to its bound: a console
// host that never ends costs the wait, not the rest of the sequence. Such a host is left running.
void RunConsoleHost(const wchar_t* argument) {
    const std::wstring consoleHost = ExistingProductFile(L"PRODUCT_PATH", L"CON_HOST_EXE");
    if (consoleHost.empty()) return;
    const engine::ProgramRun run =
        engine::RunProgramAndWait(consoleHost, argument, engine::kConsoleHostWaitMs, true);
    if (run.started && !run.exitCode) {
        qvn::TraceLog(L"The console host did not end its command %ls within %lu ms; the sequence goes on",
                      argument, static_cast<unsigned long>(engine::kConsoleHostWaitMs));
    }
}

// The firewall service is waited for this many times, a second apart, after it was started.
constexpr int kFirewallStartAttempts = 60;
constexpr DWORD kNetshTimeoutMs = 5000;
constexpr DWORD kFirewallStopTimeoutMs = 30000;

std::atomic<const wchar_t*> g_firewallService{nullptr};

// Copies the WMI framework library from the system's file cache where an old system keeps it, so that
// netsh finds it in the system folder and in the WMI folder. Failures change nothing.
void CopyFrameworkLibrary(const std::wstring& systemFolder) {
    const std::wstring cached = systemFolder + L"\\dllcache\\framedyn.dll";
    if (!qvn::IsExistingFile(cached)) return;
    CopyFileW(cached.c_str(), (systemFolder + L"\\framedyn.dll").c_str(), FALSE);
    const std::wstring wmiFolder = systemFolder + L"\\wbem";
    CreateDirectoryW(wmiFolder.c_str(), nullptr);
    CopyFileW(cached.c_str(), (wmiFolder + L"\\framedyn.dll").c_str(), FALSE);
}

}  // namespace

namespace engine {

std::wstring FirewallServiceName(bool vistaOrLater) {
    if (const wchar_t* seam = g_firewallService.load(); seam != nullptr) return seam;
    return vistaOrLater ? L"MpsSvc" : L"SharedAccess";
}

void SetFirewallServiceForTesting(const wchar_t* name) noexcept { g_firewallService = name; }

std::vector<std::wstring> FirewallCommands(bool add, bool byName, bool vistaOrLater, const std::wstring& name,
                                           const std::wstring& program) {
    // A quotation mark of its own would end the quoting and let the text add arguments of its own; netsh
    // reads the rule name "all" as every rule. Only the removal before Vista goes without the name.
    if (program.find(L'"') != std::wstring::npos) return {};
    if ((add || vistaOrLater) && !qvn::IsNetshRuleName(name)) return {};
    const std::wstring quotedName = L"\"" + name + L"\"";
    const std::wstring quotedProgram = L"\"" + program + L"\"";
    if (!add) {
        if (!vistaOrLater) return {L"firewall delete allowedprogram " + quotedProgram};
        if (byName) return {L"advfirewall firewall delete rule name=" + quotedName};
        return {L"advfirewall firewall delete rule name=" + quotedName + L" program=" + quotedProgram};
    }
    // Only programs that are there are let through.
    if (!qvn::IsExistingFile(program)) return {};
    if (!vistaOrLater) return {L"firewall add allowedprogram " + quotedProgram + L" " + name};
    const std::wstring rule = L" action=allow name=" + quotedName + L" program=" + quotedProgram;
    return {L"advfirewall firewall add rule dir=in" + rule, L"advfirewall firewall add rule dir=out" + rule};
}

}  // namespace engine

namespace engine {

// Registers the product with Security Center (1) or withdraws it (0), through the console host.
void SecurityCenterRegistration(engine::StepContext& context, int add) noexcept {
    // A failed allocation ends the step; the registration stays as it was.
    RunStep(context, add != 0 ? L"SecurityCenterRegistration(1)" : L"SecurityCenterRegistration(0)", [&] {
        const bool noFirewall = qvn::IsFreeEdition(context.productType);
        if (add != 0) {
            RunConsoleHost(noFirewall ? L"/createWSCNoFW" : L"/createWSC");
        } else {
            RunConsoleHost(noFirewall ? L"/deleteWSCNoFW" : L"/deleteWSC");
        }
    });
}

// Before the install preparation registers the product, any registration an earlier installation left
// is withdrawn, the firewall part included.
void DeleteSecurityCenterForInstall(engine::StepContext& context) noexcept {
    RunStep(context, L"DeleteSecurityCenterForInstall", [&] { RunConsoleHost(L"/deleteWSC"); });
}

// The product's own firewall withdraws itself through its control module.
void UninstallFirewallModule(engine::StepContext& context) noexcept {
    RunStep(context, L"UninstallFirewallModule", [&] {
        FirewallModuleConnector firewall;
        if (firewall.Load() == 0) return;
        firewall.UninstInitialize(BuildModuleToken());
        firewall.UninstallFW();
        firewall.UninstUninitialize();
        firewall.Unload();
    });
}

// On Windows 10 and later: the early-launch driver is installed through its control library, and the
// Security Center helper's service is registered as a protected service.
void EarlyLaunchAndProtectedService(engine::StepContext& context) noexcept {
    NoteStep(context, L"EarlyLaunchAndProtectedService");
    if (context.isWindows10OrLater == 0) return;
    try {
        const std::wstring controlLibrary =
            ExistingProductFile(L"REALTIME_WATCH_FOLDER", L"FILE_ELAM_CONTROL");
        if (!controlLibrary.empty()) {
            ElamControlLoader loader;
            if (drl::ElamControlInterface* elam = loader.Load(controlLibrary); elam != nullptr) {
                const std::wstring driver = ExistingProductFile(L"REALTIME_WATCH_FOLDER", L"FILE_ELAM_SYS");
                if (!driver.empty()) elam->Install(BuildModuleToken().c_str(), driver.c_str());
            }
            loader.Unload();
        }
    } catch (...) {
    }
    try {
        std::wstring helperPath;
        if (!PathModule::GetFilePath(L"UTIL_FOLDER", L"WSCHELPER_V140_MODULE", helperPath, 1))
            helperPath.clear();
        WscHelperConnector helper;
        if (helper.Load(helperPath) != 1) return;
        const std::wstring serviceName = engine::ScriptString(context, L"WSSrv", L"WS_SERVICE_NAME");
        // The helper registers (or changes) the service of that name: never someone else's.
        if (engine::UseProductService(context, serviceName, L"EarlyLaunchAndProtectedService", true)) {
            std::wstring displayName;
            std::wstring description;
            if (!StringModule::GetText(L"IDS_WS_SERVICE_DISP", displayName)) displayName.clear();
            if (!StringModule::GetText(L"IDS_WS_SERVICE_DESC", description)) description.clear();
            std::wstring program;
            if (PathModule::GetFilePath(L"PRODUCT_PATH", L"WS_SERVICE_FILE", program, 1) &&
                !program.empty()) {
                helper.InstallProtectedService(serviceName, displayName, description, program);
            }
        }
        helper.Unload();
    } catch (...) {
    }
}

// The Windows Firewall's allowed programs, through netsh: the product's update service always, and for
// the managed installations the management agent and its remote-control programs as well. The firewall
// service must run for netsh to change anything: a disabled or stopped service is started for the
// operation and put back as it was afterwards.
void WindowsFirewallEntries(engine::StepContext& context, int add, int byName) noexcept {
    // A failed allocation ends the step; the firewall service may stay started.
    RunStep(context,
            add != 0 ? (byName != 0 ? L"WindowsFirewallEntries(1,1)" : L"WindowsFirewallEntries(1,0)")
                     : (byName != 0 ? L"WindowsFirewallEntries(0,1)" : L"WindowsFirewallEntries(0,0)"),
            [&] {
                std::vector<std::wstring> programs(1);
                if (!PathModule::GetFilePath(L"PRODUCT_PATH", L"UPDATE_SERVICE_FILE", programs[0], 1)) return;
                const bool allPrograms =
                    byName != 0 || (add != 0 && qvn::IsManagedInstallation(context.productType));
                if (allPrograms) {
                    std::wstring agent;
                    std::wstring agentFolder;
                    if (add != 0) {
                        if (!PathModule::GetFilePath2(L"PROGRAM_FILES", L"QSM_FOLDER", L"AGENT_SERVICE_FILE",
                                                      agent, 1) ||
                            !PathModule::GetFolderPath2(L"PROGRAM_FILES", L"QSM_FOLDER", agentFolder, 1)) {
                            return;
                        }
                    }
                    const std::wstring client = agentFolder + L"\\" + context.remoteClientFolder;
                    const std::wstring viewer = agentFolder + L"\\" + context.remoteViewerFolder;
                    programs.insert(programs.end(), {agent, client + L"\\rc40app.exe",
                                                     client + L"\\rcmgrmon.exe", client + L"\\rcmgrsvc.exe",
                                                     viewer + L"\\rclogmgr.exe", viewer + L"\\rcviewer.exe"});
                }

                const bool vistaOrLater = qvn::WindowsVersion().isVistaOrLater != 0;
                // The rule name is the product's name from its data; netsh gets it only as a plain name.
                if ((add != 0 || vistaOrLater) &&
                    !engine::UseNetshRuleName(context.productName, L"WindowsFirewallEntries"))
                    return;
                const std::wstring service = engine::FirewallServiceName(vistaOrLater);
                DWORD startType = 0;
                const bool wasDisabled =
                    ServiceQueryStartType(service, startType) != 0 && startType == SERVICE_DISABLED;
                if (wasDisabled) ServiceSetStartType(service, SERVICE_DEMAND_START);
                DWORD state = 0;
                const bool wasStopped = ServiceQueryState(service, state) != 0 && state == SERVICE_STOPPED;
                if (wasStopped) {
                    ServiceStart(service);
                    for (int attempt = 0; attempt < kFirewallStartAttempts; ++attempt) {
                        if (ServiceQueryState(service, state) != 0 && state == SERVICE_RUNNING) break;
                        qvn::Pause(1000);
                    }
                }

                const std::wstring systemFolder = PathModule::GetPathVariable(L"SYSTEM");
                const std::wstring netsh =
                    systemFolder.empty() ? std::wstring() : systemFolder + L"\\netsh.exe";
                if (qvn::IsExistingFile(netsh)) {
                    if (add != 0) CopyFrameworkLibrary(systemFolder);
                    for (const std::wstring& program : programs) {
                        const std::vector<std::wstring> commands = engine::FirewallCommands(
                            add != 0, byName != 0, vistaOrLater, context.productName, program);
                        for (const std::wstring& command : commands) {
                            (void)engine::RunProgramAndWait(netsh, command, kNetshTimeoutMs, true);
                        }
                        // One deletion by name takes every rule of the product.
                        if (add == 0 && byName != 0 && vistaOrLater) break;
                    }
                }

                if (wasStopped) ServiceStop(service, kFirewallStopTimeoutMs);
                if (wasDisabled) ServiceSetStartType(service, SERVICE_DISABLED);
            });
}

}  // namespace engine

// The product's integration with Windows beyond its files and services: its registration with Security
// Center (through the product's console host), the early-launch driver and the Security Center helper's
// protected service (set up by the install preparation), and its own firewall control module.
#include <windows.h>

#include <string>

#include "engine/engine_internal.h"
#include "engine/install_control.h"
#include "modules/elam_control_loader.h"
#include "modules/firewall_module_connector.h"
#include "modules/module_token.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "modules/wsc_helper_connector.h"

namespace {

using engine::NoteStep;

// The free edition has no firewall of its own: Security Center hears only of its anti-virus part.
constexpr std::int32_t kNoFirewallProductType = 1;

bool IsExistingFile(const std::wstring& path) noexcept {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A file of the product that exists; empty when the variable does not resolve or names no file.
std::wstring ExistingProductFile(const wchar_t* folderVariable, const wchar_t* fileVariable) {
    std::wstring path;
    if (!PathModule::GetFilePath(folderVariable, fileVariable, path, 1) || !IsExistingFile(path)) return {};
    return path;
}

// Runs the console host hidden with the argument and waits for it to finish, however long it takes.
void RunConsoleHost(const wchar_t* argument) {
    const std::wstring consoleHost = ExistingProductFile(L"PRODUCT_PATH", L"CON_HOST_EXE");
    if (consoleHost.empty()) return;
    (void)engine::RunProgramAndWait(consoleHost, argument, INFINITE, true);
}

}  // namespace

// Registers the product with Security Center (1) or withdraws it (0), through the console host.
void InstallControl::SecurityCenterRegistration(int add) noexcept {
    NoteStep(add != 0 ? L"SecurityCenterRegistration(1)" : L"SecurityCenterRegistration(0)");
    try {
        const bool noFirewall = productType == kNoFirewallProductType;
        if (add != 0) {
            RunConsoleHost(noFirewall ? L"/createWSCNoFW" : L"/createWSC");
        } else {
            RunConsoleHost(noFirewall ? L"/deleteWSCNoFW" : L"/deleteWSC");
        }
    } catch (...) {
        // Only a failed allocation gets here; the registration stays as it was.
    }
}

// Before the install preparation registers the product, any registration an earlier installation left
// is withdrawn, the firewall part included.
void InstallControl::DeleteSecurityCenterForInstall() noexcept {
    NoteStep(L"DeleteSecurityCenterForInstall");
    try {
        RunConsoleHost(L"/deleteWSC");
    } catch (...) {
    }
}

// The product's own firewall withdraws itself through its control module.
void InstallControl::UninstallFirewallModule() noexcept {
    NoteStep(L"UninstallFirewallModule");
    try {
        FirewallModuleConnector firewall;
        if (firewall.Load() == 0) return;
        firewall.UninstInitialize(BuildModuleToken());
        firewall.UninstallFW();
        firewall.UninstUninitialize();
        firewall.Unload();
    } catch (...) {
    }
}

// On Windows 10 and later: the early-launch driver is installed through its control library, and the
// Security Center helper's service is registered as a protected service.
void InstallControl::EarlyLaunchAndProtectedService() noexcept {
    NoteStep(L"EarlyLaunchAndProtectedService");
    if (isWindows10OrLater == 0) return;
    try {
        const std::wstring controlLibrary = ExistingProductFile(L"REALTIME_WATCH_FOLDER", L"FILE_ELAM_CONTROL");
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
        if (!PathModule::GetFilePath(L"UTIL_FOLDER", L"WSCHELPER_V140_MODULE", helperPath, 1)) helperPath.clear();
        WscHelperConnector helper;
        if (helper.Load(helperPath) != 1) return;
        const std::wstring serviceName = engine::ScriptString(L"WSSrv", L"WS_SERVICE_NAME");
        if (!serviceName.empty()) {
            std::wstring displayName;
            std::wstring description;
            if (!StringModule::GetText(L"IDS_WS_SERVICE_DISP", displayName)) displayName.clear();
            if (!StringModule::GetText(L"IDS_WS_SERVICE_DESC", description)) description.clear();
            std::wstring program;
            if (PathModule::GetFilePath(L"PRODUCT_PATH", L"WS_SERVICE_FILE", program, 1) && !program.empty()) {
                helper.InstallProtectedService(serviceName, displayName, description, program);
            }
        }
        helper.Unload();
    } catch (...) {
    }
}

// UNFINISHED: the Windows Firewall entries (netsh's allowed programs and rules for the product's programs,
// with the firewall service started and stopped around them) and the rule object for the managed
// installations (the firewall's COM policy). Until they are built, the steps are named in the sequences
// and change nothing.
void InstallControl::WindowsFirewallEntries(int add, int byName) noexcept {
    NoteStep(add != 0 ? (byName != 0 ? L"WindowsFirewallEntries(1,1)" : L"WindowsFirewallEntries(1,0)")
                      : (byName != 0 ? L"WindowsFirewallEntries(0,1)" : L"WindowsFirewallEntries(0,0)"));
}
void InstallControl::WindowsFirewallRule(int add) noexcept {
    NoteStep(add != 0 ? L"WindowsFirewallRule(1)" : L"WindowsFirewallRule(0)");
}

/*
 * Binds the Security Center helper module named by "WSCHELPER_V140_MODULE" in "UTIL_FOLDER"
 * through ModuleConnector and forwards two of its exports. Load takes a path the caller resolved,
 * gives back any module held before and marks the connector loaded; the two wrappers then call
 * their slots, each answering 0 while the slot is unbound.
 */
#include "modules/wsc_helper_connector.h"

#include "qvn/win/windows_version.h"

namespace {

constexpr const char* kWscExports[] = {
    "SetWSCCallback",
    "IsSupportSubStatusInterface",
    "InitWSC",
    "WSCUnInit",
    "WSCRegister",
    "WSCUnregister",
    "SetWSCAVStatus",
    "AVUpdateProtectionSubstatus",
    "AVUpdateScanSubstatus",
    "AVUpdateSettingsSubstatus",
    "SetWSCFWStatus",
    "FWUpdatePublicProfileSubstatus",
    "FWUpdatePrivateProfileSubstatus",
    "FWUpdateDomainProfileSubstatus",
    "InstallProtectedService",
    "ChangeProtectedService",
    "UninstallProtectedService",
    "IsSupportedOS",
};
// The values are positions in kWscExports and must move with it: "InstallProtectedService" is the
// 15th name (index 14) and "IsSupportedOS" the 18th (index 17).
enum WscSlot : std::size_t {
    kInstallProtectedService = 14,
    kIsSupportedOS = 17,
};
constexpr ConnectorDeclaration kWscModule{L"UTIL_FOLDER", L"WSCHELPER_V140_MODULE", kWscExports, true};

using IsSupportedOSFn = int(__cdecl*)();
using InstallProtectedServiceFn = int(__cdecl*)(const wchar_t* name, const wchar_t* displayName,
                                                const wchar_t* description, const wchar_t* programPath);

}  // namespace

WscHelperConnector::WscHelperConnector() noexcept : ModuleConnector(kWscModule) {}

WscHelperConnector::~WscHelperConnector() { UnloadModule(); }

int WscHelperConnector::Load(const std::wstring& path) noexcept {
    // Checked before anything is given back, so on older Windows a module held from an earlier
    // load stays held.
    if (qvn::WindowsVersion().isWinXpOrLater == 0) return 0;
    UnloadModule();
    if (!LoadModuleFromPath(path)) return 0;
    SetLoaded(true);
    return 1;
}

void WscHelperConnector::Unload() noexcept { UnloadModule(); }

int WscHelperConnector::IsSupportedOS() noexcept { return CallSlot<IsSupportedOSFn>(kIsSupportedOS, 0); }

int WscHelperConnector::InstallProtectedService(const std::wstring& name, const std::wstring& displayName,
                                                const std::wstring& description,
                                                const std::wstring& programPath) noexcept {
    return CallSlot<InstallProtectedServiceFn>(kInstallProtectedService, 0, name.c_str(), displayName.c_str(),
                                               description.c_str(), programPath.c_str());
}

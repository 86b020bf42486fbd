/*
 * Drives the install and uninstall report module. Load or LoadFromPath binds the exports, then
 * StartLoaded calls "Initialize" with a fresh module token, and only a non-zero answer sets the
 * loaded flag. Finish and the destructor call "Uninitialize"(0) before freeing the module; Unload
 * frees it but leaves the flag as it was.
 */
#include "modules/kt_connector.h"

#include "modules/module_token.h"

namespace {

constexpr const char* kKtExports[] = {
    "Initialize",          "Uninitialize",     "SendLogInfo",    "SendUninstallInfo", "SendSettingInfo",
    "GetHeaderParameters", "FreeKeyValueList", "FreeStringList", "SendInstallInfo",
};
// Each slot is an index into kKtExports; kSendInstallInfo = 8 is the ninth and last name.
enum KtSlot : std::size_t {
    kInitialize = 0,
    kUninitialize = 1,
    kSendUninstallInfo = 3,
    kSendInstallInfo = 8,
};
// The module runs inside the elevated process and is told what was installed and removed: only the
// maker's signed module is loaded.
constexpr ConnectorDeclaration kKtModule{L"UTIL_FOLDER", L"KT_MODULE", kKtExports, true};

using InitializeFn = int(__cdecl*)(const wchar_t* token, int, int);
using UninitializeFn = int(__cdecl*)(int);
using SendFn = int(__cdecl*)();

}  // namespace

KTConnector::KTConnector() noexcept : ModuleConnector(kKtModule) {}

KTConnector::~KTConnector() {
    if (IsLoaded()) {
        CallSlot<UninitializeFn>(kUninitialize, 0, 0);
        UnloadModule();
    }
}

int KTConnector::Load() noexcept {
    if (IsLoaded()) return 1;
    if (!LoadModule()) {
        // The module is unloaded even after a failed load, so that whatever the load left held is
        // released.
        UnloadModule();
        return 0;
    }
    return StartLoaded();
}

int KTConnector::LoadFromPath(const std::wstring& path) noexcept {
    if (IsLoaded()) return 1;
    if (!LoadModuleFromPath(path)) {
        UnloadModule();
        return 0;
    }
    return StartLoaded();
}

int KTConnector::StartLoaded() noexcept {
    const InitializeFn initialize = Slot<InitializeFn>(kInitialize);
    // The check short-circuits, so a missing "Initialize" is never called and counts as a refusal.
    if (initialize != nullptr && initialize(BuildModuleToken().c_str(), 0, 0) != 0) {
        SetLoaded(true);
        return 1;
    }
    UnloadModule();
    return 0;
}

void KTConnector::Unload() noexcept {
    // The loaded flag is left as it is: Finish and the destructor decide about it.
    const bool loaded = IsLoaded();
    UnloadModule();
    SetLoaded(loaded);
}

void KTConnector::Finish() noexcept {
    if (!IsLoaded()) return;
    CallSlot<UninitializeFn>(kUninitialize, 0, 0);
    UnloadModule();
    SetLoaded(false);
}

// The 0 passed to CallSlot is the answer given when the export is not bound.
int KTConnector::SendUninstallInfo() noexcept { return CallSlot<SendFn>(kSendUninstallInfo, 0); }

int KTConnector::SendInstallInfo() noexcept { return CallSlot<SendFn>(kSendInstallInfo, 0); }

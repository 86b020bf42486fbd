#include "modules/skin_ctl.h"

#include <cwchar>
#include <iterator>

#include "modules/module_token.h"
#include "modules/string_module.h"

namespace {

constexpr const char* kSkinExports[] = {
    "Initialize", "UnInitialize",   "Destroy",       "LoadFile",           "SetDialog",
    "ShowPopup",  "HidePopup",      "CloseDialog",   "SetCmdLine",         "GetWnd",
    "SetPopup",   "ProcessMessage", "SetShowScreen", "QVSTSExecuteAction", "GetString",
};
static_assert(std::size(kSkinExports) == SkinCtl::kSlotCount);

// The module runs in the elevated uninstaller and its answers decide whether the product is removed, so
// only the maker's signed module is loaded.
constexpr ConnectorDeclaration kSkinModule{L"UTIL_FOLDER", L"SKIN_MODULE", kSkinExports, true};

using InitializeFn = int(__cdecl*)(const wchar_t* token, HWND first, int second);
using UnInitializeFn = int(__cdecl*)();
using LoadFileFn = int(__cdecl*)(const wchar_t* skinFile, const wchar_t* skinFolder);
using ShowPopupFn = int(__cdecl*)(const wchar_t* name, int, int, int, int);

constexpr wchar_t kDataExtension[] = L".dat";
constexpr wchar_t kSkinExtension[] = L".skn";

}  // namespace

SkinCtl::SkinCtl() noexcept : ModuleConnector(kSkinModule) {}

SkinCtl::~SkinCtl() { UnloadModule(); }

bool SkinCtl::Load(HWND first, int second) noexcept {
    if (!LoadModule()) {
        UnloadModule();
        return false;
    }
    return Start(first, second);
}

bool SkinCtl::LoadFromPath(const std::wstring& path, HWND first, int second) noexcept {
    if (!LoadModuleFromPath(path)) {
        UnloadModule();
        return false;
    }
    return Start(first, second);
}

bool SkinCtl::Start(HWND first, int second) noexcept {
    SetLoaded(true);
    int started = 0;
    try {
        const InitializeFn initialize = Slot<InitializeFn>(kInitialize);
        if (initialize != nullptr) started = initialize(BuildModuleToken().c_str(), first, second);
    } catch (...) {
        // A token that could not be built is a refused start.
    }
    if (started != 0) return true;
    // A module that did not start is not kept: nobody would give it back.
    Unload();
    return false;
}

int SkinCtl::LoadFile(const std::wstring& skinFile, const std::wstring& skinFolder) noexcept {
    return CallSlot<LoadFileFn>(kLoadFile, 0, skinFile.c_str(), skinFolder.c_str());
}

int SkinCtl::ShowPopup(const std::wstring& name) noexcept {
    return CallSlot<ShowPopupFn>(kShowPopup, 0, name.c_str(), 0, 1, 1, 0);
}

void SkinCtl::Unload() noexcept {
    CallSlot<UnInitializeFn>(kUnInitialize, 0);
    UnloadModule();
}

bool SkinCtl::GetSkinFilePath(std::wstring& path) noexcept {
    if (!::GetSkinFilePath(path)) return false;
    try {
        // Only the extension changes: a folder whose name holds ".dat" stays as it is.
        constexpr std::size_t kLength = std::size(kDataExtension) - 1;
        if (path.size() >= kLength && _wcsicmp(path.c_str() + path.size() - kLength, kDataExtension) == 0) {
            path.replace(path.size() - kLength, kLength, kSkinExtension);
        }
        return true;
    } catch (...) {
        path.clear();
        return false;
    }
}

#include "modules/version_connector.h"

#include <cwchar>
#include <iterator>

#include "modules/module_token.h"

namespace {

constexpr const char* kVersionExports[] = {
    "Initialize",       "GetSpywareEngineVersion", "GetSpywareDBVersion",
    "GetSpywareDBDate", "GetBDEngineVersion",      "GetBDDBVersion",
    "GetBDDBDate",      "GetPHEngineVersion",      "GetPHDBVersion",
    "GetPHDBDate",      "GetYaraEngineVersion",    "GetYaraDBVersion",
    "GetYaraDBDate",
};
static_assert(std::size(kVersionExports) == VersionInfoConnector::kSlotCount);

// The versions it reports end up in the machine's registry and in the product's own data, so only the
// maker's signed module is loaded.
constexpr ConnectorDeclaration kVersionModule{L"UTIL_FOLDER", L"VERSION_MODULE", kVersionExports, true};

using InitializeFn = int(__cdecl*)(const wchar_t* token);
using GetTextFn = int(__cdecl*)(wchar_t* buffer);

}  // namespace

VersionInfoConnector::VersionInfoConnector() noexcept : ModuleConnector(kVersionModule) {}

VersionInfoConnector::~VersionInfoConnector() { UnloadModule(); }

bool VersionInfoConnector::Load() noexcept {
    if (IsLoaded()) return true;
    if (!LoadModule()) {
        UnloadModule();
        return false;
    }
    return Start();
}

bool VersionInfoConnector::LoadFromPath(const std::wstring& path) noexcept {
    if (IsLoaded()) return true;
    if (!LoadModuleFromPath(path)) {
        UnloadModule();
        return false;
    }
    return Start();
}

bool VersionInfoConnector::Start() noexcept {
    try {
        const InitializeFn initialize = Slot<InitializeFn>(kInitialize);
        if (initialize != nullptr && initialize(BuildModuleToken().c_str()) != 0) {
            SetLoaded(true);
            return true;
        }
    } catch (...) {
        // A token that could not be built is a refused start.
    }
    // A module that did not start is not kept: nobody would give it back.
    UnloadModule();
    return false;
}

void VersionInfoConnector::Unload() noexcept { UnloadModule(); }

int VersionInfoConnector::GetText(Entry entry, std::wstring& text) noexcept {
    const GetTextFn get = Slot<GetTextFn>(entry);
    if (get == nullptr) return 0;
    wchar_t buffer[kBufferLength] = {};
    const int result = get(buffer);
    if (result == 0) return result;
    // A module that filled the whole buffer without a terminator gives no more than the buffer holds.
    try {
        text.assign(buffer, wcsnlen(buffer, kBufferLength));
    } catch (...) {
        // A failed allocation leaves the caller's text as it was.
    }
    return result;
}

int VersionInfoConnector::GetSpywareEngineVersion(std::wstring& text) noexcept {
    return GetText(kGetSpywareEngineVersion, text);
}
int VersionInfoConnector::GetSpywareDBVersion(std::wstring& text) noexcept {
    return GetText(kGetSpywareDBVersion, text);
}
int VersionInfoConnector::GetSpywareDBDate(std::wstring& text) noexcept {
    return GetText(kGetSpywareDBDate, text);
}
int VersionInfoConnector::GetBDEngineVersion(std::wstring& text) noexcept {
    return GetText(kGetBDEngineVersion, text);
}
int VersionInfoConnector::GetBDDBVersion(std::wstring& text) noexcept {
    return GetText(kGetBDDBVersion, text);
}
int VersionInfoConnector::GetBDDBDate(std::wstring& text) noexcept { return GetText(kGetBDDBDate, text); }
int VersionInfoConnector::GetPHEngineVersion(std::wstring& text) noexcept {
    return GetText(kGetPHEngineVersion, text);
}
int VersionInfoConnector::GetPHDBVersion(std::wstring& text) noexcept {
    return GetText(kGetPHDBVersion, text);
}

/*
 * Binds a configuration module's exports by name into slots and wraps them in typed calls that
 * copy each key into a fixed buffer. Load or LoadFromPath binds the module, and Start then marks
 * it loaded and calls Initialize with a module token; a failed bind is unloaded at once. Unload
 * calls UnInitialize when it is there and always frees the module. Each key-based getter and
 * setter checks its slot and its key first, and calls nothing when the export is missing or the
 * key is empty. Text results are read back from a zeroed buffer of kBufferLength characters.
 */
#include "modules/config_connector.h"

#include <cwchar>
#include <iterator>

#include "modules/module_token.h"
#include "qvn/core/product_type.h"
#include "qvn/core/text_encoding.h"

namespace {

// Each name's position is taken as its slot, and the check below compares only the count with
// kSlotCount, so two swapped names still compile while every call to either slot reaches the wrong
// export.
constexpr const char* kConfigExports[] = {
    "Initialize",
    "UnInitialize",
    "LoadConfig",
    "SaveUserConfig",
    "SaveUserConfig2",
    "GetConfigTypeBool",
    "GetConfigTypeInt",
    "GetConfigTypeStr",
    "SetConfigTypeBool",
    "SetConfigTypeInt",
    "SetConfigTypeStr",
    "LoadDataConfig",
    "SaveDataConfig",
    "GetDataTypeBool",
    "GetDataTypeInt",
    "GetDataTypeStr",
    "SetDataTypeBool",
    "SetDataTypeInt",
    "SetDataTypeStr",
    "LoadUserInfo",
    "SaveUserInfo",
    "GetUserInfo",
    "SetUserInfo",
    "GetQelvoProductType",
    "LoadAgentInfo",
    "SaveAgentInfo",
    "GetAgentInfoTypeBool",
    "GetAgentInfoTypeInt",
    "GetAgentInfoTypeStr",
    "SetAgentInfoTypeBool",
    "SetAgentInfoTypeInt",
    "SetAgentInfoTypeStr",
    "SetConfigLock",
    "SetConfigUnlock",
    "SetConfigUserLock",
    "SetConfigUserUnlock",
    "SetAgentLock",
    "SetAgentUnlock",
    "CheckFileChange",
    "GetLoadedFileRevision",
    "GetAgentListToString",
    "GetAgentListSize",
    "GetAgentListByIndex",
    "FreeStringList",
    "GetScheduleWorkList",
    "FreeScheduleWorkList",
    "GetScheduleWorkListSize",
    "GetScheduleWorkListByIndex",
    "CheckConfigFile",
    "CloseConfig",
};
static_assert(std::size(kConfigExports) == ConfigConnector::kSlotCount);

constexpr ConnectorDeclaration kConfigModule{L"UTIL_FOLDER", L"CONFIG_MODULE", kConfigExports, true};

using InitializeFn = int(__cdecl*)(const wchar_t* token, int, int);
using UnInitializeFn = int(__cdecl*)(int);
using NoArgumentFn = int(__cdecl*)();
using IntArgumentFn = int(__cdecl*)(int);
using TextArgumentFn = int(__cdecl*)(const wchar_t*);
using GetIntFn = int(__cdecl*)(const wchar_t* key, int* value);
using GetTextFn = int(__cdecl*)(const wchar_t* key, wchar_t* buffer);
using SetIntFn = int(__cdecl*)(const wchar_t* key, int value);
using SetTextFn = int(__cdecl*)(const wchar_t* key, const wchar_t* text);

// A zeroed key buffer holding the key, cut to fit with its terminator.
struct KeyBuffer {
    explicit KeyBuffer(const std::wstring& key) noexcept {
        qvn::CopyCutToFit(text, ConfigConnector::kBufferLength, key);
    }
    wchar_t text[ConfigConnector::kBufferLength] = {};
};

// A zeroed buffer for a text result. Its size is not passed to the module; the copy stops at the first NUL
// or at the buffer's end, whichever comes first.
struct ValueBuffer {
    std::wstring Text() const { return std::wstring(text, wcsnlen(text, ConfigConnector::kBufferLength)); }
    wchar_t text[ConfigConnector::kBufferLength] = {};
};

}  // namespace

ConfigConnector::ConfigConnector() noexcept : ModuleConnector(kConfigModule) {}

int ConfigConnector::Load() noexcept {
    if (!LoadModule()) {
        // Nothing of an earlier load stays bound when this one fails.
        UnloadModule();
        return 0;
    }
    // The result is Initialize's own return value, so a module whose Initialize returns 0 reads as
    // a failed load to the caller although it stays bound and marked loaded; Unload is still
    // needed to free it.
    return Start();
}

int ConfigConnector::LoadFromPath(const std::wstring& path) noexcept {
    if (!LoadModuleFromPath(path)) {
        UnloadModule();
        return 0;
    }
    return Start();
}

int ConfigConnector::Start() noexcept {
    // The module is marked loaded before the Initialize slot is checked, so a module without that
    // export returns 0 yet stays loaded.
    SetLoaded(true);
    const InitializeFn initialize = Slot<InitializeFn>(kInitialize);
    if (initialize == nullptr) return 0;
    try {
        // An exception while building the token returns 0 before Initialize is ever called, and
        // the module stays bound.
        const std::wstring token = BuildModuleToken();
        return initialize(token.c_str(), 0, 0);
    } catch (...) {
        return 0;
    }
}

void ConfigConnector::Unload() noexcept {
    // Nothing is called when the module has no UnInitialize export.
    CallSlot<UnInitializeFn>(kUnInitialize, 0, 0);
    // The module is freed even when it has no "UnInitialize": keeping it would hold it in the process
    // for the rest of the run with no one left to free it.
    UnloadModule();
}

void ConfigConnector::GetConfigInt(const std::wstring& key, int& value) const noexcept {
    const GetIntFn fn = Slot<GetIntFn>(kGetConfigTypeInt);
    // On a missing export or an empty key the value is left untouched, so the caller's starting
    // value serves as the default.
    if (fn == nullptr || key.empty()) return;
    KeyBuffer keyBuffer(key);
    fn(keyBuffer.text, &value);
}

void ConfigConnector::GetConfigString(const std::wstring& key, std::wstring& text) const noexcept {
    const GetTextFn fn = Slot<GetTextFn>(kGetConfigTypeStr);
    if (fn == nullptr || key.empty()) return;
    KeyBuffer keyBuffer(key);
    ValueBuffer value;
    // A zero result from the module leaves the caller's text as it was, unlike ReadText below,
    // which always clears it first.
    if (fn(keyBuffer.text, value.text) == 0) return;
    try {
        // A failed allocation also leaves the caller's text unchanged.
        text = value.Text();
    } catch (...) {
    }
}

void ConfigConnector::SetConfigBool(const std::wstring& key, bool value) const noexcept {
    const SetIntFn fn = Slot<SetIntFn>(kSetConfigTypeBool);
    if (fn == nullptr || key.empty()) return;
    KeyBuffer keyBuffer(key);
    fn(keyBuffer.text, value ? 1 : 0);
}

int ConfigConnector::LoadDataConfig() const noexcept {
    return CallSlot<IntArgumentFn>(kLoadDataConfig, 0, 0);
}

namespace {

// The text reads whose result the caller always gets, an empty text when nothing was read.
void ReadText(GetTextFn fn, const std::wstring& key, std::wstring& text) noexcept {
    // Cleared first, so a missing export or an empty key yields an empty text. The module's return
    // value is not looked at, and a buffer the module did not write reads as empty because it
    // starts zeroed.
    text.clear();
    if (fn == nullptr || key.empty()) return;
    KeyBuffer keyBuffer(key);
    ValueBuffer value;
    fn(keyBuffer.text, value.text);
    try {
        text = value.Text();
    } catch (...) {
        text.clear();
    }
}

void WriteText(SetTextFn fn, const std::wstring& key, const std::wstring& text) noexcept {
    if (fn == nullptr || key.empty()) return;
    KeyBuffer keyBuffer(key);
    // Only the key is cut to the buffer; the text goes to the module as the caller's own string,
    // at whatever length it has.
    fn(keyBuffer.text, text.c_str());
}

}  // namespace

void ConfigConnector::GetDataString(const std::wstring& key, std::wstring& text) const noexcept {
    ReadText(Slot<GetTextFn>(kGetDataTypeStr), key, text);
}

void ConfigConnector::SetDataString(const std::wstring& key, const std::wstring& text) const noexcept {
    WriteText(Slot<SetTextFn>(kSetDataTypeStr), key, text);
}

void ConfigConnector::GetUserInfo(const std::wstring& key, std::wstring& text) const noexcept {
    ReadText(Slot<GetTextFn>(kGetUserInfo), key, text);
}

void ConfigConnector::SetUserInfo(const std::wstring& key, const std::wstring& text) const noexcept {
    WriteText(Slot<SetTextFn>(kSetUserInfo), key, text);
}

int ConfigConnector::LoadAgentInfo() const noexcept {
    // The product type is asked for before anything else, and its value alone decides whether the
    // agent information is loaded; a non-managed type returns 0 without calling LoadAgentInfo.
    const int productType = CallSlot<NoArgumentFn>(kGetQelvoProductType, 0);
    const NoArgumentFn load = Slot<NoArgumentFn>(kLoadAgentInfo);
    if (load == nullptr) return 0;
    return qvn::IsManagedInstallation(productType) ? load() : 0;
}

void ConfigConnector::GetAgentInt(const std::wstring& key, int& value) const noexcept {
    const GetIntFn fn = Slot<GetIntFn>(kGetAgentInfoTypeInt);
    // As with GetConfigInt, a missing export or an empty key leaves the value as the caller set
    // it.
    if (fn == nullptr || key.empty()) return;
    KeyBuffer keyBuffer(key);
    fn(keyBuffer.text, &value);
}

void ConfigConnector::SetAgentInt(const std::wstring& key, int value) const noexcept {
    const SetIntFn fn = Slot<SetIntFn>(kSetAgentInfoTypeInt);
    if (fn == nullptr || key.empty()) return;
    KeyBuffer keyBuffer(key);
    fn(keyBuffer.text, value);
}

void ConfigConnector::SetAgentString(const std::wstring& key, const std::wstring& text) const noexcept {
    WriteText(Slot<SetTextFn>(kSetAgentInfoTypeStr), key, text);
}

int ConfigConnector::CallLoadConfig(const std::wstring& argument) const noexcept {
    // The argument is passed as it stands, with no check for an empty text and no copy into a key
    // buffer.
    return CallSlot<TextArgumentFn>(kLoadConfig, 0, argument.c_str());
}

int ConfigConnector::CallSaveUserConfig() const noexcept {
    return CallSlot<NoArgumentFn>(kSaveUserConfig, 0);
}

int ConfigConnector::CallSaveDataConfig() const noexcept {
    return CallSlot<NoArgumentFn>(kSaveDataConfig, 0);
}

// These wrappers pass no key, so they make no empty-key check and only depend on whether the slot
// is bound.
int ConfigConnector::CallGetQelvoProductType() const noexcept {
    return CallSlot<NoArgumentFn>(kGetQelvoProductType, 0);
}

int ConfigConnector::CallLoadUserInfo() const noexcept { return CallSlot<NoArgumentFn>(kLoadUserInfo, 0); }

int ConfigConnector::CallSaveUserInfo() const noexcept { return CallSlot<NoArgumentFn>(kSaveUserInfo, 0); }

int ConfigConnector::CallLoadAgentInfo() const noexcept { return CallSlot<NoArgumentFn>(kLoadAgentInfo, 0); }

int ConfigConnector::CallSaveAgentInfo() const noexcept { return CallSlot<NoArgumentFn>(kSaveAgentInfo, 0); }

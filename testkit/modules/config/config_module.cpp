// The stand-in configuration module "qvconfig.qvm": four stores of named values, each kept in a file of
// its own in the product's configuration folder.
//
// "Initialize" and each load export read a store from its file, discarding what was set and not saved;
// the get and set exports work on the loaded values only; each save export writes its store's file. The
// file format is described in testkit/README.md. Every export appends its call to the journal.
#include <windows.h>

#include <cwchar>
#include <map>
#include <string>

#include "qvn/core/text_encoding.h"
#include "qvn/win/sync_object.h"
#include "qvn/win/unique_handle.h"
#include "testkit/common/fault_lists.h"
#include "testkit/common/name_value_lines.h"
#include "testkit/journal/journal.h"

namespace {

// Written as the module field of every journal line this module appends.
constexpr wchar_t kModule[] = L"qvconfig.qvm";
// Text results go into the caller's buffer of this many characters, terminator included.
constexpr std::size_t kValueLength = 512;

// Set in DllMain on process attach, so that OwnFolder gets this module's path and not the host
// program's.
HMODULE g_self = nullptr;

// Each id indexes both kStoreFiles and g_stores, and kStoreCount, the value after the last store,
// is their size; a new store needs its file name at the same position.
enum StoreId { kConfig, kData, kUserInfo, kAgentInfo, kStoreCount };
constexpr const wchar_t* kStoreFiles[kStoreCount] = {L"qvconfig_config.dat", L"qvconfig_data.dat",
                                                     L"qvconfig_userinfo.dat", L"qvconfig_agentinfo.dat"};

// loaded stays false until the store's file has been read once, which is how Loaded reads lazily.
// The map keeps names sorted and unique, so WriteStore writes them in name order.
struct Store {
    bool loaded = false;
    std::map<std::wstring, std::wstring> values;
};

// Shared by all exports; every read and change of it happens while Lock() is held.
Store g_stores[kStoreCount];

// Made when the module is loaded, before any export can run. A function-local static would be guarded by
// the runtime's once-lock, which gives the calling thread a record (a handle to the thread and an event)
// that the runtime never closes when the module is freed: every load and free would leave both behind.
qvn::SyncObjectEx g_lock;

qvn::SyncObjectEx& Lock() { return g_lock; }

// GetModuleFileNameW truncates at MAX_PATH characters. The folder is everything before the last
// backslash, so "C:\P\Util\qvconfig.qvm" gives "C:\P\Util", and a path without a backslash gives
// an empty string.
std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(g_self, path, MAX_PATH);
    std::wstring folder(path, length);
    const std::size_t slash = folder.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

// The path module's "CONFIG_FOLDER" when a started path module is in the process; otherwise the "Config"
// folder beside the module's own folder (the module lives in the product's "Util" folder).
std::wstring ConfigFolder() {
    using GetFolderPathFn = int(__cdecl*)(const wchar_t*, wchar_t*, int);
    // GetModuleHandleW only finds a path module that is already loaded and never loads one. This
    // lookup repeats on every store access, so a path module that arrives later changes where the
    // stores are read and written.
    if (HMODULE ptl = GetModuleHandleW(L"ptl.qvm"); ptl != nullptr) {
        const auto getFolder =
            reinterpret_cast<GetFolderPathFn>(reinterpret_cast<void*>(GetProcAddress(ptl, "GetFolderPath")));
        wchar_t folder[kValueLength] = {};
        // The path module's answer is used only when its call returns nonzero and fills in a
        // non-empty folder; anything else falls back.
        if (getFolder != nullptr && getFolder(L"CONFIG_FOLDER", folder, kValueLength) != 0 &&
            folder[0] != 0) {
            return folder;
        }
    }
    // Goes one level up from the module's own folder, so "C:\P\Util" becomes "C:\P\Config"; an
    // empty own folder gives "\Config".
    const std::wstring own = OwnFolder();
    const std::size_t slash = own.find_last_of(L'\\');
    return (slash == std::wstring::npos ? own : own.substr(0, slash)) + L"\\Config";
}

std::wstring StorePath(StoreId id) { return ConfigFolder() + L"\\" + kStoreFiles[id]; }

// Only '%', CR and LF are escaped. CR and LF would break a NAME=VALUE line, and '%' must be
// escaped for the codes to be unambiguous. Tabs and '=' inside values are written as they are.
std::wstring Escape(const std::wstring& text) {
    std::wstring out;
    for (wchar_t c : text) {
        if (c == L'%') {
            out += L"%25";
        } else if (c == L'\r') {
            out += L"%0D";
        } else if (c == L'\n') {
            out += L"%0A";
        } else {
            out += c;
        }
    }
    return out;
}

// Accepts exactly the three codes that Escape writes; "%41", or a '%' in the last two positions,
// is copied unchanged.
std::wstring Unescape(const std::wstring& text) {
    std::wstring out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'%' && i + 2 < text.size()) {
            const std::wstring code = text.substr(i + 1, 2);
            if (code == L"25" || code == L"0D" || code == L"0A") {
                out += code == L"25" ? L'%' : (code == L"0D" ? L'\r' : L'\n');
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Reads the store's file; a missing file is an empty store. Returns 1 when the file was read or is absent.
int ReadStore(StoreId id) {
    // The store is emptied and marked loaded before the file is opened. A failed read therefore
    // leaves an empty loaded store instead of the old values, and unsaved changes are discarded in
    // every case.
    Store& store = g_stores[id];
    store.values.clear();
    store.loaded = true;
    qvn::UniqueFile file{CreateFileW(StorePath(id).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    // When the file or its folder is missing, the store is empty and the read succeeds. Any other
    // open failure returns 0, for example a sharing violation while WriteStore holds the file with
    // share mode 0.
    if (!file)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND ? 1 : 0;
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
    // Each pair from the line reader is unescaped into the map; a name that appears again
    // overwrites the value stored before it.
    testkit::ForEachNameValueLine(bytes, [&store](std::wstring name, const std::wstring& value) {
        store.values[std::move(name)] = Unescape(value);
    });
    return 1;
}

int WriteStore(StoreId id) {
    // The file is rebuilt from the map alone, so only the loaded names and values survive a save.
    // Nothing else from the old file is kept.
    std::wstring text = L"; qvconfig.qvm store (UTF-8, NAME=VALUE)\r\n";
    for (const auto& [name, value] : g_stores[id].values) text += name + L"=" + Escape(value) + L"\r\n";
    const std::string bytes = qvn::WideToUtf8(text);
    // Creates only the last folder level. The error it gives when the folder exists or cannot be
    // made is ignored, and the open below decides the result.
    CreateDirectoryW(ConfigFolder().c_str(), nullptr);
    // CREATE_ALWAYS truncates an existing file, and share mode 0 keeps readers out until the
    // handle closes.
    qvn::UniqueFile file{CreateFileW(StorePath(id).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return 0;
    DWORD written = 0;
    // Returns 1 only when the whole UTF-8 text was written.
    return WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                   written == bytes.size()
               ? 1
               : 0;
}

// The result of the read is ignored: an unreadable file acts as an empty store. It is not retried
// later, because ReadStore has already set loaded.
Store& Loaded(StoreId id) {
    if (!g_stores[id].loaded) ReadStore(id);
    return g_stores[id];
}

// A null key is a miss and leaves the store untouched; otherwise the first lookup in a store reads
// its file.
bool Find(StoreId id, const wchar_t* key, std::wstring& value) {
    if (key == nullptr) return false;
    Store& store = Loaded(id);
    const auto found = store.values.find(key);
    if (found == store.values.end()) return false;
    value = found->second;
    return true;
}

// wcstol parses a leading base-10 number: "42" gives 42, "12abc" gives 12, and text without digits
// gives 0 while still returning 1. On a miss, *value is left unchanged.
int GetInt(StoreId id, const wchar_t* key, int* value) {
    std::wstring text;
    if (value == nullptr || !Find(id, key, text)) return 0;
    *value = static_cast<int>(std::wcstol(text.c_str(), nullptr, 10));
    return 1;
}

int GetText(StoreId id, const wchar_t* key, wchar_t* buffer) {
    std::wstring text;
    if (buffer == nullptr || !Find(id, key, text)) return 0;
    // The caller's buffer is taken to hold kValueLength characters. _TRUNCATE keeps the first 511
    // characters plus the terminator, and the call still returns 1 when the value was cut.
    wcsncpy_s(buffer, kValueLength, text.c_str(), _TRUNCATE);
    return 1;
}

int SetText(StoreId id, const wchar_t* key, const wchar_t* text) {
    // A null or empty key is refused, but an empty text is stored. The value lives only in memory
    // until a save export writes the store.
    if (key == nullptr || key[0] == 0 || text == nullptr) return 0;
    Loaded(id).values[key] = text;
    return 1;
}

int SetInt(StoreId id, const wchar_t* key, int value) {
    // Numbers are stored as decimal text, so SetInt with -5 stores "-5" and GetInt reads back -5.
    return SetText(id, key, std::to_wstring(value).c_str());
}

std::wstring Text(const wchar_t* text) { return testkit::JournalText(text); }

// The journalled body shared by the typed get and set exports.
#define QV_STORE_EXPORTS(Suffix, id)                                                                 \
    int __cdecl Cfg##Get##Suffix##Bool(const wchar_t* key, int* value) {                             \
        testkit::JournalAppend(kModule, L"Get" #Suffix "Bool", {Text(key)});                         \
        qvn::SyncLock hold(Lock());                                                                  \
        return GetInt(id, key, value);                                                               \
    }                                                                                                \
    int __cdecl Cfg##Get##Suffix##Int(const wchar_t* key, int* value) {                              \
        testkit::JournalAppend(kModule, L"Get" #Suffix "Int", {Text(key)});                          \
        qvn::SyncLock hold(Lock());                                                                  \
        return GetInt(id, key, value);                                                               \
    }                                                                                                \
    int __cdecl Cfg##Get##Suffix##Str(const wchar_t* key, wchar_t* buffer) {                         \
        testkit::JournalAppend(kModule, L"Get" #Suffix "Str", {Text(key)});                          \
        qvn::SyncLock hold(Lock());                                                                  \
        return GetText(id, key, buffer);                                                             \
    }                                                                                                \
    int __cdecl Cfg##Set##Suffix##Bool(const wchar_t* key, int value) {                              \
        testkit::JournalAppend(kModule, L"Set" #Suffix "Bool", {Text(key), std::to_wstring(value)}); \
        qvn::SyncLock hold(Lock());                                                                  \
        return SetInt(id, key, value != 0 ? 1 : 0);                                                  \
    }                                                                                                \
    int __cdecl Cfg##Set##Suffix##Int(const wchar_t* key, int value) {                               \
        testkit::JournalAppend(kModule, L"Set" #Suffix "Int", {Text(key), std::to_wstring(value)});  \
        qvn::SyncLock hold(Lock());                                                                  \
        return SetInt(id, key, value);                                                               \
    }                                                                                                \
    int __cdecl Cfg##Set##Suffix##Str(const wchar_t* key, const wchar_t* text) {                     \
        testkit::JournalAppend(kModule, L"Set" #Suffix "Str", {Text(key), Text(text)});              \
        qvn::SyncLock hold(Lock());                                                                  \
        return SetText(id, key, text);                                                               \
    }

// Serves exports whose only effect is the journal line; result is the fixed value such an export
// reports.
int Journalled(const wchar_t* exportName, int result) {
    testkit::JournalAppend(kModule, exportName, {});
    return result;
}

// Rereading the file discards every value set since the last save.
int LoadStore(const wchar_t* exportName, StoreId id) {
    testkit::JournalAppend(kModule, exportName, {});
    qvn::SyncLock hold(Lock());
    return ReadStore(id);
}

int SaveStore(const wchar_t* exportName, StoreId id) {
    testkit::JournalAppend(kModule, exportName, {});
    qvn::SyncLock hold(Lock());
    // Reads the store first when it has never been loaded, so a save with no earlier load or set
    // rewrites the file from its own contents instead of an empty store.
    Loaded(id);
    return WriteStore(id);
}

}  // namespace

extern "C" {

// Only the token's length of 36 characters is checked. first and second are journalled and
// otherwise unused. The journal line comes before every check, so refused calls appear in the
// journal too.
int __cdecl CfgInitialize(const wchar_t* token, int first, int second) {
    testkit::JournalAppend(kModule, L"Initialize",
                           {Text(token), std::to_wstring(first), std::to_wstring(second)});
    if (token == nullptr || std::wcslen(token) != 36) return 0;
    if (testkit::InitialisationRefused(kModule)) return 0;
    qvn::SyncLock hold(Lock());
    // All four stores are reread and unsaved values are dropped. The read results are ignored, so
    // the call returns 1 even when a file could not be read.
    for (int id = 0; id < kStoreCount; ++id) ReadStore(static_cast<StoreId>(id));
    return 1;
}

int __cdecl CfgUnInitialize(int reserved) {
    testkit::JournalAppend(kModule, L"UnInitialize", {std::to_wstring(reserved)});
    qvn::SyncLock hold(Lock());
    // Assigning a default Store clears loaded, so the next access reads the files again and every
    // unsaved value is lost.
    for (Store& store : g_stores) store = Store();
    return 1;
}

// The argument is only journalled; the call rereads the kConfig store.
int __cdecl CfgLoadConfig(const wchar_t* argument) {
    testkit::JournalAppend(kModule, L"LoadConfig", {Text(argument)});
    qvn::SyncLock hold(Lock());
    return ReadStore(kConfig);
}

// Both of these save exports write the same kConfig store.
int __cdecl CfgSaveUserConfig() { return SaveStore(L"SaveUserConfig", kConfig); }
int __cdecl CfgSaveUserConfig2() { return SaveStore(L"SaveUserConfig2", kConfig); }

// The argument is only journalled; the call rereads the kData store.
int __cdecl CfgLoadDataConfig(int argument) {
    testkit::JournalAppend(kModule, L"LoadDataConfig", {std::to_wstring(argument)});
    qvn::SyncLock hold(Lock());
    return ReadStore(kData);
}

int __cdecl CfgSaveDataConfig() { return SaveStore(L"SaveDataConfig", kData); }
int __cdecl CfgLoadUserInfo() { return LoadStore(L"LoadUserInfo", kUserInfo); }
int __cdecl CfgSaveUserInfo() { return SaveStore(L"SaveUserInfo", kUserInfo); }
int __cdecl CfgLoadAgentInfo() { return LoadStore(L"LoadAgentInfo", kAgentInfo); }
int __cdecl CfgSaveAgentInfo() { return SaveStore(L"SaveAgentInfo", kAgentInfo); }

// Three of the stores get the full set of typed exports, for example CfgGetConfigTypeInt, which is
// journalled as "GetConfigTypeInt"; the user information store has only the text pair below. The
// Bool setters store any nonzero value as 1.
QV_STORE_EXPORTS(ConfigType, kConfig)
QV_STORE_EXPORTS(DataType, kData)
QV_STORE_EXPORTS(AgentInfoType, kAgentInfo)

int __cdecl CfgGetUserInfo(const wchar_t* key, wchar_t* buffer) {
    testkit::JournalAppend(kModule, L"GetUserInfo", {Text(key)});
    qvn::SyncLock hold(Lock());
    // Follows the same path as the typed Str getters, including the kValueLength buffer and
    // truncation.
    return GetText(kUserInfo, key, buffer);
}

int __cdecl CfgSetUserInfo(const wchar_t* key, const wchar_t* text) {
    testkit::JournalAppend(kModule, L"SetUserInfo", {Text(key), Text(text)});
    qvn::SyncLock hold(Lock());
    return SetText(kUserInfo, key, text);
}

// The product type is the user configuration's "qelvoProductType"; 0 when it is not set.
int __cdecl CfgGetQelvoProductType() {
    testkit::JournalAppend(kModule, L"GetQelvoProductType", {});
    qvn::SyncLock hold(Lock());
    int type = 0;
    // GetInt's result is ignored: a missing key leaves type at 0, and a stored value that is not a
    // number also reads as 0.
    GetInt(kConfig, L"qelvoProductType", &type);
    return type;
}

// The lock exports and the lists have no meaning for the uninstaller; they are journalled only. The lock
// values it reads ("lockAdminOptionUse", "lockAdminItems") are ordinary agent information values.
int __cdecl CfgSetConfigLock() { return Journalled(L"SetConfigLock", 1); }
int __cdecl CfgSetConfigUnlock() { return Journalled(L"SetConfigUnlock", 1); }
int __cdecl CfgSetConfigUserLock() { return Journalled(L"SetConfigUserLock", 1); }
int __cdecl CfgSetConfigUserUnlock() { return Journalled(L"SetConfigUserUnlock", 1); }
int __cdecl CfgSetAgentLock() { return Journalled(L"SetAgentLock", 1); }
int __cdecl CfgSetAgentUnlock() { return Journalled(L"SetAgentUnlock", 1); }
// The change and revision queries and the list exports take no arguments here and report 0 without
// filling anything in.
int __cdecl CfgCheckFileChange() { return Journalled(L"CheckFileChange", 0); }
int __cdecl CfgGetLoadedFileRevision() { return Journalled(L"GetLoadedFileRevision", 0); }
int __cdecl CfgGetAgentListToString() { return Journalled(L"GetAgentListToString", 0); }
int __cdecl CfgGetAgentListSize() { return Journalled(L"GetAgentListSize", 0); }
int __cdecl CfgGetAgentListByIndex() { return Journalled(L"GetAgentListByIndex", 0); }
int __cdecl CfgFreeStringList() { return Journalled(L"FreeStringList", 0); }
int __cdecl CfgGetScheduleWorkList() { return Journalled(L"GetScheduleWorkList", 0); }
int __cdecl CfgFreeScheduleWorkList() { return Journalled(L"FreeScheduleWorkList", 0); }
int __cdecl CfgGetScheduleWorkListSize() { return Journalled(L"GetScheduleWorkListSize", 0); }
int __cdecl CfgGetScheduleWorkListByIndex() { return Journalled(L"GetScheduleWorkListByIndex", 0); }
int __cdecl CfgCheckConfigFile() { return Journalled(L"CheckConfigFile", 1); }
// CloseConfig leaves the loaded stores as they are; only UnInitialize clears them.
int __cdecl CfgCloseConfig() { return Journalled(L"CloseConfig", 1); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    // Only process attach is handled, to record the handle that OwnFolder needs; every other
    // reason returns TRUE without doing anything.
    if (reason == DLL_PROCESS_ATTACH) g_self = instance;
    return TRUE;
}

}  // extern "C"

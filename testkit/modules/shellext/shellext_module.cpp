// The stand-in context-menu module "qvshellext.dll": a valid in-process COM server that serves no class.
// Its self-registration writes its class (InprocServer32 = its own path, apartment-threaded) and the
// Explorer handler key whose default value names that class; its unregistration removes both. Its load
// appends "DllMain" "attach" to the journal, and every export appends its call with the process's current
// folder, so that tests see where the caller stood when it called. A data file beside the module can make
// either entry fail (shellext_names.h).
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <map>
#include <string>

#include "qvn/win/unique_handle.h"
#include "testkit/common/name_value_lines.h"
#include "testkit/journal/journal.h"
#include "testkit/modules/shellext/shellext_names.h"

namespace {

HMODULE g_self = nullptr;

std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(g_self, path, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}

std::wstring CurrentFolder() {
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// True when the data file beside the module says that the entry fails. Read at every call, so that tests
// can change it between calls.
bool EntryFails(const wchar_t* exportName) {
    std::wstring path = OwnPath();
    path.resize(path.find_last_of(L'\\') + 1);
    qvn::UniqueFile file{CreateFileW((path + testkit::kShellExtDataFile).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                     nullptr)};
    if (!file) return false;
    std::string bytes;
    char chunk[1024];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
    bool fails = false;
    testkit::ForEachNameValueLine(bytes, [&](const std::wstring& name, const std::wstring& value) {
        if (name == exportName && value == L"fail") fails = true;
    });
    return fails;
}

bool SetDefaultValue(const std::wstring& subKey, const std::wstring& valueName, const std::wstring& text) {
    qvn::UniqueHKey key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, subKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.Put(),
                        nullptr) != ERROR_SUCCESS) {
        return false;
    }
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), valueName.empty() ? nullptr : valueName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
}

bool DeleteTree(const std::wstring& subKey) {
    // With a sub-key named, the key itself goes with everything below it.
    const LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, subKey.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::wstring ClassKey() { return std::wstring(L"CLSID\\") + testkit::kShellExtClassId; }

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = instance;
        DisableThreadLibraryCalls(instance);
        // Tests tell a module that was loaded but not called from one that was never loaded.
        testkit::JournalAppend(testkit::kShellExtModule, L"DllMain", {L"attach"});
    }
    return TRUE;
}

STDAPI DllRegisterServer() {
    testkit::JournalAppend(testkit::kShellExtModule, L"DllRegisterServer", {CurrentFolder()});
    if (EntryFails(L"DllRegisterServer")) return SELFREG_E_CLASS;
    const std::wstring path = OwnPath();
    if (path.empty()) return SELFREG_E_CLASS;
    const bool written = SetDefaultValue(ClassKey(), L"", L"Qelvo context menu (stand-in)") &&
                         SetDefaultValue(ClassKey() + L"\\InprocServer32", L"", path) &&
                         SetDefaultValue(ClassKey() + L"\\InprocServer32", L"ThreadingModel", L"Apartment") &&
                         SetDefaultValue(testkit::kShellExtHandlerKey, L"", testkit::kShellExtClassId);
    return written ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllUnregisterServer() {
    testkit::JournalAppend(testkit::kShellExtModule, L"DllUnregisterServer", {CurrentFolder()});
    if (EntryFails(L"DllUnregisterServer")) return SELFREG_E_CLASS;
    const bool removed = DeleteTree(testkit::kShellExtHandlerKey) && DeleteTree(ClassKey());
    return removed ? S_OK : SELFREG_E_CLASS;
}

STDAPI DllGetClassObject(REFCLSID, REFIID, LPVOID* object) {
    testkit::JournalAppend(testkit::kShellExtModule, L"DllGetClassObject", {CurrentFolder()});
    if (object != nullptr) *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow() {
    testkit::JournalAppend(testkit::kShellExtModule, L"DllCanUnloadNow", {CurrentFolder()});
    return S_FALSE;
}

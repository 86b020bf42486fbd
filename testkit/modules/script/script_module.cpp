// The stand-in for the product's script module "script.dll". It reads "script.scd" (the format is in
// testkit/README.md) and hands the script data over in both of the product's styles: one pair at a time
// after a section is run, or all sections at once as the process's shared script data map, with the
// values enciphered as the product does. Every export writes its call to the journal.
#include <windows.h>

#include <sddl.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "qvn/core/script_map.h"
#include "qvn/core/text_encoding.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"script.dll";
constexpr std::size_t kBufferChars = 512;

// The module's state; the uninstaller brackets every use with Lock and UnLock, and so does this module.
CRITICAL_SECTION g_lock;
std::vector<qvn::ScriptSection> g_script;
std::vector<std::pair<std::wstring, std::wstring>> g_setValues;
std::size_t g_nextValue = 0;
// The published map stays until UnInitialize_All; whoever mapped it keeps it alive after that.
HANDLE g_mapping = nullptr;

bool ValidToken(const wchar_t* token) { return token != nullptr && std::wcslen(token) == 36; }

bool ReadScript(const wchar_t* path, std::vector<qvn::ScriptSection>& sections) {
    if (path == nullptr) return false;
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::string text;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) text.append(buffer, read);
    CloseHandle(file);
    std::size_t errorLine = 0;
    return qvn::ParseScriptSource(text, sections, errorLine);
}

// Test knobs of the shared-map style, read from the environment at each publication:
//   QV_SCRIPT_MAP_BYTES  a file whose bytes are published as they are, in place of the script's map
//   QV_SCRIPT_MAP_OWNER  an SDDL trustee ("BU", "S-1-5-32-545") made the owner of the published map, as
//                        when another account created the name first and the module wrote into its map
std::wstring Environment(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, 1024);
    return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

bool ReadBytes(const std::wstring& path, qvn::Bytes& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    std::uint8_t buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
        bytes.insert(bytes.end(), buffer, buffer + read);
    CloseHandle(file);
    return true;
}

bool Publish(const qvn::Bytes& map, const wchar_t* name) {
    const std::wstring owner = Environment(L"QV_SCRIPT_MAP_OWNER");
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!owner.empty() &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW((L"O:" + owner + L"D:(A;;GA;;;WD)").c_str(),
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
        return false;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // A mapping holds at least one byte; an empty map is published as one zero byte.
    const DWORD size = map.empty() ? 1 : static_cast<DWORD>(map.size());
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, descriptor != nullptr ? &attributes : nullptr,
                                        PAGE_READWRITE, 0, size, name);
    if (descriptor != nullptr) LocalFree(descriptor);
    if (mapping == nullptr) return false;
    void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, map.size());
    if (view == nullptr) {
        CloseHandle(mapping);
        return false;
    }
    std::memcpy(view, map.data(), map.size());
    UnmapViewOfFile(view);
    if (g_mapping != nullptr) CloseHandle(g_mapping);
    g_mapping = mapping;
    return true;
}

void CopyOut(const std::wstring& text, wchar_t* buffer) {
    if (buffer == nullptr) return;
    const std::size_t length = text.size() < kBufferChars - 1 ? text.size() : kBufferChars - 1;
    text.copy(buffer, length);
    buffer[length] = L'\0';
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_lock);
    if (reason == DLL_PROCESS_DETACH) {
        if (g_mapping != nullptr) CloseHandle(g_mapping);
        g_mapping = nullptr;
        DeleteCriticalSection(&g_lock);
    }
    return TRUE;
}

extern "C" {

int __cdecl ScriptLock() {
    EnterCriticalSection(&g_lock);
    testkit::JournalAppend(kModule, L"Lock", {});
    return 1;
}

int __cdecl ScriptUnLock() {
    testkit::JournalAppend(kModule, L"UnLock", {});
    LeaveCriticalSection(&g_lock);
    return 1;
}

// Shared-map style.

int __cdecl ScriptInitializeAll(const wchar_t* token) {
    testkit::JournalAppend(kModule, L"Initialize_All", {testkit::JournalText(token)});
    return ValidToken(token) ? 1 : 0;
}

int __cdecl ScriptUnInitializeAll() {
    testkit::JournalAppend(kModule, L"UnInitialize_All", {});
    if (g_mapping != nullptr) CloseHandle(g_mapping);
    g_mapping = nullptr;
    return 1;
}

int __cdecl ScriptGetScriptBufferAll(const wchar_t* scriptPath, const wchar_t* mapName) {
    testkit::JournalAppend(kModule, L"GetScriptBuffer_All",
                           {testkit::JournalText(scriptPath), testkit::JournalText(mapName)});
    if (mapName == nullptr) return 0;
    if (const std::wstring bytesFile = Environment(L"QV_SCRIPT_MAP_BYTES"); !bytesFile.empty()) {
        qvn::Bytes bytes;
        return ReadBytes(bytesFile, bytes) && Publish(bytes, mapName) ? 1 : 0;
    }
    std::vector<qvn::ScriptSection> sections;
    if (!ReadScript(scriptPath, sections)) return 0;
    return Publish(qvn::BuildScriptMap(sections), mapName) ? 1 : 0;
}

// Own-pairs style; the plain export names lead to the same functions.

int __cdecl ScriptInitialize(const wchar_t* token, int a, int b, int c) {
    testkit::JournalAppend(
        kModule, L"Initialize",
        {testkit::JournalText(token), std::to_wstring(a), std::to_wstring(b), std::to_wstring(c)});
    g_script.clear();
    g_setValues.clear();
    g_nextValue = 0;
    return ValidToken(token) ? 1 : 0;
}

int __cdecl ScriptUnInitialize() {
    testkit::JournalAppend(kModule, L"UnInitialize", {});
    g_script.clear();
    g_setValues.clear();
    g_nextValue = 0;
    return 1;
}

int __cdecl ScriptLoadScript(const wchar_t* path) {
    testkit::JournalAppend(kModule, L"LoadScript", {testkit::JournalText(path)});
    return ReadScript(path, g_script) ? 1 : 0;
}

// Sets the pairs of every section with the name (ignoring letter case), in script order.
int __cdecl ScriptRunScript(const wchar_t* section, int mode) {
    testkit::JournalAppend(kModule, L"RunScript", {testkit::JournalText(section), std::to_wstring(mode)});
    g_setValues.clear();
    g_nextValue = 0;
    bool found = false;
    for (const qvn::ScriptSection& candidate : g_script) {
        if (section == nullptr || !qvn::EqualsIgnoreAsciiCase(candidate.name, section)) continue;
        found = true;
        g_setValues.insert(g_setValues.end(), candidate.values.begin(), candidate.values.end());
    }
    return found ? 1 : 0;
}

int __cdecl ScriptResetSetValue() {
    g_nextValue = 0;
    return 1;
}

int __cdecl ScriptHasMoreSetValue() { return g_nextValue < g_setValues.size() ? 1 : 0; }

int __cdecl ScriptGetNextSetValue(wchar_t* key, wchar_t* value) {
    if (g_nextValue >= g_setValues.size()) return 0;
    CopyOut(g_setValues[g_nextValue].first, key);
    CopyOut(g_setValues[g_nextValue].second, value);
    ++g_nextValue;
    return 1;
}

}  // extern "C"

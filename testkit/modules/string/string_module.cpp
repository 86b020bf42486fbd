// The stand-in for the product's string module "qvstring.qvm". "Initialize_V2" reads the skin string table
// it is given (the format is in testkit/README.md) and publishes its texts as a named string buffer in the
// product's layout (the core's qvn::BuildStringBuffer), with the texts enciphered as the product does;
// "GetSkinBufferName" hands out the buffer's name. The buffer's handle stays open for the life of the
// process, since the uninstaller frees the module as soon as it knows the name. Every export is journalled.
//
// For tests, the environment variable QV_STRING_BUFFER_NAME makes "GetSkinBufferName" hand out that name
// instead, so that a test can offer a buffer of its own making.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvn/core/string_buffer.h"
#include "testkit/common/fault_lists.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"qvstring.qvm";
constexpr wchar_t kBufferNameVariable[] = L"QV_STRING_BUFFER_NAME";
constexpr std::size_t kNameChars = 260;
constexpr std::size_t kTokenLength = 36;

CRITICAL_SECTION g_lock;
std::wstring g_bufferName;

bool ReadSkinStrings(const wchar_t* path, std::vector<qvn::SkinString>& strings) {
    if (path == nullptr || *path == L'\0') return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t errorLine = 0;
    return qvn::ParseSkinStrings(text, strings, errorLine);
}

// Publishes the buffer under a name no earlier load of this module in the process has used: the handles
// of earlier buffers stay open, and their views may still be in use.
bool Publish(const qvn::Bytes& buffer) {
    static LONG counter = 0;
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::wstring name = L"QvTestStringBuffer_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                                  std::to_wstring(InterlockedIncrement(&counter)) + L"_" +
                                  std::to_wstring(GetTickCount());
        HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            static_cast<DWORD>(buffer.size()), name.c_str());
        if (mapping == nullptr) return false;
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            CloseHandle(mapping);
            continue;
        }
        void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, buffer.size());
        if (view == nullptr) {
            CloseHandle(mapping);
            return false;
        }
        std::memcpy(view, buffer.data(), buffer.size());
        UnmapViewOfFile(view);
        // The handle is deliberately never closed: the buffer lives as long as the process.
        g_bufferName = name;
        return true;
    }
    return false;
}

std::wstring EnvironmentText(const wchar_t* name) {
    wchar_t value[kNameChars] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, static_cast<DWORD>(kNameChars));
    return length > 0 && length < kNameChars ? std::wstring(value, length) : std::wstring();
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) InitializeCriticalSection(&g_lock);
    if (reason == DLL_PROCESS_DETACH) DeleteCriticalSection(&g_lock);
    return TRUE;
}

extern "C" {

int __cdecl StringLock() {
    EnterCriticalSection(&g_lock);
    testkit::JournalAppend(kModule, L"Lock", {});
    return 1;
}

int __cdecl StringUnlock() {
    testkit::JournalAppend(kModule, L"Unlock", {});
    LeaveCriticalSection(&g_lock);
    return 1;
}

int __cdecl StringInitializeV2(const wchar_t* token, const wchar_t* skinFile) {
    testkit::JournalAppend(kModule, L"Initialize_V2",
                           {testkit::JournalText(token), testkit::JournalText(skinFile)});
    g_bufferName.clear();
    if (token == nullptr || std::wcslen(token) != kTokenLength) return 0;
    if (testkit::InitialisationRefused(kModule)) return 0;
    std::vector<qvn::SkinString> strings;
    if (!ReadSkinStrings(skinFile, strings)) return 0;
    return Publish(qvn::BuildStringBuffer(strings)) ? 1 : 0;
}

int __cdecl StringGetSkinBufferName(wchar_t* name) {
    const std::wstring given = EnvironmentText(kBufferNameVariable);
    const std::wstring& answer = given.empty() ? g_bufferName : given;
    testkit::JournalAppend(kModule, L"GetSkinBufferName", {answer});
    if (name == nullptr || answer.empty() || answer.size() >= kNameChars) return 0;
    answer.copy(name, answer.size());
    name[answer.size()] = L'\0';
    return 1;
}

}  // extern "C"

// The stand-in HTTP module "qvhttp.qvm": the product's client for its management server. It opens no
// connection: "GetStringFromServer" answers from "qvhttp.dat" beside the module (one NAME=VALUE a line,
// split at the first '=', so that an answer may hold markup), keyed by the request's path. The same file
// makes "Initialize" fail with "Initialize=0". The file is read at every call, so that tests can change the
// answers between calls.
//
// Every export appends its call with its arguments to the journal. The exports that the uninstaller does
// not use journal their name only and answer 0.
#include <windows.h>

#include <cwchar>
#include <map>
#include <new>
#include <optional>
#include <string>

#include "qvn/win/unique_handle.h"
#include "testkit/common/module_data_file.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"qvhttp.qvm";
constexpr wchar_t kDataFile[] = L"qvhttp.dat";

HMODULE g_self = nullptr;

// The one connection that "Initialize" hands out. Its address is the handle; the other exports accept no
// other, so that a caller passing a wrong or stale pointer gets a failure rather than an answer.
struct Connection {
    int unused = 0;
};
Connection g_connection;

bool IsOurHandle(const void* handle) { return handle == &g_connection; }

std::optional<std::map<std::wstring, std::wstring>> ReadDataFile() {
    return testkit::ReadModuleDataFile(g_self, kDataFile);
}

// The value that the data file gives the name; nullopt when the file or the entry is missing.
std::optional<std::wstring> DataFileValue(const wchar_t* name) {
    const auto entries = ReadDataFile();
    if (!entries.has_value()) return std::nullopt;
    const auto found = entries->find(name);
    if (found == entries->end()) return std::nullopt;
    return found->second;
}

// A heap copy of the text, terminated, for the caller to give back through "DeleteString"; null when
// memory runs out.
wchar_t* CopyForCaller(const std::wstring& text) {
    wchar_t* copy = new (std::nothrow) wchar_t[text.size() + 1];
    if (copy != nullptr) wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

int Unused(const wchar_t* exportName) {
    testkit::JournalAppend(kModule, exportName, {});
    return 0;
}

}  // namespace

extern "C" {

void* __cdecl HttpInitialize(const wchar_t* moduleToken, int reserved) {
    testkit::JournalAppend(kModule, L"Initialize",
                           {testkit::JournalText(moduleToken), std::to_wstring(reserved)});
    try {
        const auto answer = DataFileValue(L"Initialize");
        if (answer.has_value() && *answer == L"0") return nullptr;
    } catch (...) {
        return nullptr;
    }
    return &g_connection;
}

int __cdecl HttpUnInitialize(void*) {
    testkit::JournalAppend(kModule, L"UnInitialize", {});
    return 1;
}

int __cdecl HttpSetConnectFlag(int a, int b, int c, int d, int e, int timeoutMs, int g, void*) {
    testkit::JournalAppend(kModule, L"SetConnectFlag",
                           {std::to_wstring(a), std::to_wstring(b), std::to_wstring(c), std::to_wstring(d),
                            std::to_wstring(e), std::to_wstring(timeoutMs), std::to_wstring(g)});
    return 1;
}

int __cdecl HttpSetParameter(const wchar_t* method, const wchar_t* format, int flag, void*) {
    testkit::JournalAppend(
        kModule, L"SetParameter",
        {testkit::JournalText(method), testkit::JournalText(format), std::to_wstring(flag)});
    return 1;
}

int __cdecl HttpGetStringFromServer(const wchar_t* host, const wchar_t* path, int port, wchar_t** text,
                                    int* length, int a, int b, int c, int d, int e, int f, void* handle) {
    testkit::JournalAppend(
        kModule, L"GetStringFromServer",
        {testkit::JournalText(host), testkit::JournalText(path), std::to_wstring(port), std::to_wstring(a),
         std::to_wstring(b), std::to_wstring(c), std::to_wstring(d), std::to_wstring(e), std::to_wstring(f)});
    if (text != nullptr) *text = nullptr;
    if (length != nullptr) *length = 0;
    if (text == nullptr || length == nullptr || path == nullptr || !IsOurHandle(handle)) return 0;
    try {
        const auto answer = DataFileValue(path);
        if (!answer.has_value()) return 0;
        wchar_t* copy = CopyForCaller(*answer);
        if (copy == nullptr) return 0;
        *text = copy;
        *length = static_cast<int>(answer->size());
        return 1;
    } catch (...) {
        return 0;
    }
}

int __cdecl HttpDeleteString(wchar_t* text) {
    testkit::JournalAppend(kModule, L"DeleteString", {text == nullptr ? testkit::kNullArgument : L"text"});
    delete[] text;
    return 1;
}

int __cdecl HttpCloseConnection() { return Unused(L"CloseConnection"); }
int __cdecl HttpSetProductName() { return Unused(L"SetProductName"); }
int __cdecl HttpSetUniqueKey() { return Unused(L"SetUniqueKey"); }
int __cdecl HttpSetHeaderParameter() { return Unused(L"SetHeaderParameter"); }
int __cdecl HttpSetFileRecvStatusCallback() { return Unused(L"SetFileRecvStatusCallback"); }
int __cdecl HttpGetFileSizeFromServer() { return Unused(L"GetFileSizeFromServer"); }
int __cdecl HttpGetFileFromServer() { return Unused(L"GetFileFromServer"); }
int __cdecl HttpGetBytesFromServer() { return Unused(L"GetBytesFromServer"); }
int __cdecl HttpSetProxyOption() { return Unused(L"SetProxyOption"); }
int __cdecl HttpSetAutoConfigURL() { return Unused(L"SetAutoConfigURL"); }
int __cdecl HttpSetLimitBandWidth() { return Unused(L"SetLimitBandWidth"); }
int __cdecl HttpSendFileToServer() { return Unused(L"SendFileToServer"); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_self = instance;
    return TRUE;
}

}  // extern "C"

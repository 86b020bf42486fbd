// A stand-in report module: it remembers how it was called, and its "Initialize" answers what the
// environment variable QV_KT_FIXTURE_INIT says (1 unless it is "0"). Its load appends "DllMain" "attach"
// to the journal under its own file name.
#include <windows.h>

#include <cwchar>
#include <string>

#include "testkit/journal/journal.h"

namespace {

struct KtFixtureCalls {
    int initialize = 0;
    int uninitialize = 0;
    int uninitializeArgument = -1;
    int sendUninstallInfo = 0;
    int sendInstallInfo = 0;
    wchar_t token[64] = {};
    int tokenLength = -1;
};
KtFixtureCalls g_calls;

}  // namespace

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH] = {};
        const DWORD length = GetModuleFileNameW(instance, path, MAX_PATH);
        const std::wstring file(path, length);
        testkit::JournalAppend(file.substr(file.find_last_of(L'\\') + 1), L"DllMain", {L"attach"});
    }
    return TRUE;
}

extern "C" {

int __cdecl Initialize(const wchar_t* token, int, int) {
    ++g_calls.initialize;
    if (token != nullptr) {
        g_calls.tokenLength = static_cast<int>(wcslen(token));
        wcsncpy(g_calls.token, token, 63);
    }
    wchar_t answer[8] = {};
    if (GetEnvironmentVariableW(L"QV_KT_FIXTURE_INIT", answer, 8) > 0 && answer[0] == L'0') return 0;
    return 1;
}
int __cdecl Uninitialize(int argument) {
    ++g_calls.uninitialize;
    g_calls.uninitializeArgument = argument;
    return 1;
}
int __cdecl SendUninstallInfo() { return ++g_calls.sendUninstallInfo; }
int __cdecl SendInstallInfo() { return ++g_calls.sendInstallInfo; }
KtFixtureCalls* __cdecl FixtureCalls() { return &g_calls; }

}  // extern "C"

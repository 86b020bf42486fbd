// The stand-in report module "qvkt.qvm": the product's reporter of installs and removals. It sends
// nothing anywhere; it only journals what it is asked.
//
// The uninstaller and the installer use four of its exports, and the stand-in holds them to the calls
// they make: "Initialize"(module token of 36 characters, 0, 0), then the argument-less "SendUninstallInfo"
// or "SendInstallInfo", then "Uninitialize"(0). A call out of that order or with other arguments is
// journalled as "Refused" with the reason and answers 0; so does "Initialize" when the module file is named
// in the refused-initialisation list. The other five exports journal their name and answer 0.
#include <windows.h>

#include <cwchar>
#include <string>

#include "testkit/common/fault_lists.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"qvkt.qvm";
constexpr std::size_t kTokenLength = 36;

// Set by an accepted "Initialize", cleared by "Uninitialize".
bool g_started = false;

int Refuse(const wchar_t* exportName, const wchar_t* reason) {
    testkit::JournalAppend(kModule, L"Refused", {exportName, reason});
    return 0;
}

int Send(const wchar_t* exportName) {
    testkit::JournalAppend(kModule, exportName, {});
    if (!g_started) return Refuse(exportName, L"not initialised");
    return 1;
}

int Unused(const wchar_t* exportName) {
    testkit::JournalAppend(kModule, exportName, {});
    return 0;
}

}  // namespace

extern "C" {

int __cdecl KtInitialize(const wchar_t* token, int first, int second) {
    testkit::JournalAppend(kModule, L"Initialize",
                           {testkit::JournalText(token), std::to_wstring(first), std::to_wstring(second)});
    if (g_started) return Refuse(L"Initialize", L"already initialised");
    if (token == nullptr || std::wcslen(token) != kTokenLength) {
        return Refuse(L"Initialize", L"the module token is not 36 characters");
    }
    if (first != 0 || second != 0) return Refuse(L"Initialize", L"an argument after the token is not 0");
    if (testkit::InitialisationRefused(kModule)) return Refuse(L"Initialize", L"listed as refusing");
    g_started = true;
    return 1;
}

int __cdecl KtUninitialize(int argument) {
    testkit::JournalAppend(kModule, L"Uninitialize", {std::to_wstring(argument)});
    if (argument != 0) return Refuse(L"Uninitialize", L"the argument is not 0");
    if (!g_started) return Refuse(L"Uninitialize", L"not initialised");
    g_started = false;
    return 1;
}

int __cdecl KtSendUninstallInfo() { return Send(L"SendUninstallInfo"); }
int __cdecl KtSendInstallInfo() { return Send(L"SendInstallInfo"); }

// Bound by the product's connector but never called by it.
int __cdecl KtSendLogInfo() { return Unused(L"SendLogInfo"); }
int __cdecl KtSendSettingInfo() { return Unused(L"SendSettingInfo"); }
int __cdecl KtGetHeaderParameters() { return Unused(L"GetHeaderParameters"); }
int __cdecl KtFreeKeyValueList() { return Unused(L"FreeKeyValueList"); }
int __cdecl KtFreeStringList() { return Unused(L"FreeStringList"); }

}  // extern "C"

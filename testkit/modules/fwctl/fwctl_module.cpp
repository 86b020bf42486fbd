// The stand-in firewall control module "qvfwctl.qvm": the product's own firewall set-up (its rules and its
// configuration). It changes nothing on the machine: every export appends its call to the journal, the
// initialisations with the module token they were given, and answers 1, so that tests see what the
// uninstaller asked for and in which order.
#include <windows.h>

#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"qvfwctl.qvm";

int Journalled(const wchar_t* exportName) {
    testkit::JournalAppend(kModule, exportName, {});
    return 1;
}

int JournalledWithToken(const wchar_t* exportName, const wchar_t* moduleToken) {
    testkit::JournalAppend(kModule, exportName, {testkit::JournalText(moduleToken)});
    return 1;
}

}  // namespace

extern "C" {

int __cdecl FwUninstInitialize(const wchar_t* moduleToken) {
    return JournalledWithToken(L"UninstInitialize", moduleToken);
}
int __cdecl FwUninstUninitialize() { return Journalled(L"UninstUninitialize"); }
int __cdecl FwInitialize(const wchar_t* moduleToken) {
    return JournalledWithToken(L"Initialize", moduleToken);
}
int __cdecl FwUninitialize() { return Journalled(L"Uninitialize"); }
int __cdecl FwUpdateConfig() { return Journalled(L"UpdateConfig"); }
int __cdecl FwInstallFW() { return Journalled(L"InstallFW"); }
int __cdecl FwUninstallFW() { return Journalled(L"UninstallFW"); }

}  // extern "C"

// The stand-in Security Center helper module "qvwsc140.qvm": the product's link to the Windows Security
// Center (its registration as the machine's anti-virus and firewall, their states) and to the protected
// anti-malware service. It changes nothing on the machine: every export appends its call with its
// arguments to the journal and answers 1, so that tests see what the uninstaller asked for and in which
// order.
//
// "IsSupportedOS" answers the decimal number in the environment variable QV_WSC_SUPPORTED_OS when that is
// set (a text that is not a decimal number answers 0): tests make the system look unsupported with it.
// Otherwise it answers as the helper does on the machine: 1 from Windows Vista on, 0 before, where
// Security Center has no interface for a product to register with.
#include <windows.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <iterator>
#include <string>

#include "testkit/common/machine_version.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"qvwsc140.qvm";
constexpr wchar_t kSupportedOsVariable[] = L"QV_WSC_SUPPORTED_OS";
// Longer texts are no decimal number of an int anyway.
constexpr DWORD kVariableLength = 64;

int Journalled(const wchar_t* exportName) {
    testkit::JournalAppend(kModule, exportName, {});
    return 1;
}

int JournalledStatus(const wchar_t* exportName, int status) {
    testkit::JournalAppend(kModule, exportName, {std::to_wstring(status)});
    return 1;
}

// A pointer argument as text: its address, so that tests can tell a callback from none.
std::wstring PointerText(const void* pointer) {
    if (pointer == nullptr) return testkit::kNullArgument;
    wchar_t text[2 + 2 * sizeof(void*) + 1] = {};
    std::swprintf(text, std::size(text), L"0x%llX",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
    return text;
}

// Whether the machine presents Windows Vista or later (taken as so when its version cannot be read).
bool MachineIsVistaOrLater() {
    const DWORD major = testkit::MachineVersion().dwMajorVersion;
    return major == 0 || major >= 6;
}

// What "IsSupportedOS" answers: the variable's number, 0 for a text that is no number, without it whether
// the machine is Vista or later.
int SupportedOsAnswer() {
    wchar_t text[kVariableLength] = {};
    SetLastError(ERROR_SUCCESS);
    const DWORD length = GetEnvironmentVariableW(kSupportedOsVariable, text, kVariableLength);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return MachineIsVistaOrLater() ? 1 : 0;
    if (length == 0 || length >= kVariableLength) return 0;
    wchar_t* end = nullptr;
    errno = 0;
    const long value = std::wcstol(text, &end, 10);
    if (end == text || *end != L'\0' || errno == ERANGE || value < INT_MIN || value > INT_MAX) return 0;
    return static_cast<int>(value);
}

}  // namespace

extern "C" {

int __cdecl WscSetWSCCallback(void* callback) {
    testkit::JournalAppend(kModule, L"SetWSCCallback", {PointerText(callback)});
    return 1;
}

int __cdecl WscIsSupportSubStatusInterface() { return Journalled(L"IsSupportSubStatusInterface"); }
int __cdecl WscInitWSC() { return Journalled(L"InitWSC"); }
int __cdecl WscWSCUnInit() { return Journalled(L"WSCUnInit"); }
int __cdecl WscWSCRegister() { return Journalled(L"WSCRegister"); }
int __cdecl WscWSCUnregister() { return Journalled(L"WSCUnregister"); }

int __cdecl WscSetWSCAVStatus(int status) { return JournalledStatus(L"SetWSCAVStatus", status); }
int __cdecl WscAVUpdateProtectionSubstatus(int status) {
    return JournalledStatus(L"AVUpdateProtectionSubstatus", status);
}
int __cdecl WscAVUpdateScanSubstatus(int status) {
    return JournalledStatus(L"AVUpdateScanSubstatus", status);
}
int __cdecl WscAVUpdateSettingsSubstatus(int status) {
    return JournalledStatus(L"AVUpdateSettingsSubstatus", status);
}

int __cdecl WscSetWSCFWStatus(int status) { return JournalledStatus(L"SetWSCFWStatus", status); }
int __cdecl WscFWUpdatePublicProfileSubstatus(int status) {
    return JournalledStatus(L"FWUpdatePublicProfileSubstatus", status);
}
int __cdecl WscFWUpdatePrivateProfileSubstatus(int status) {
    return JournalledStatus(L"FWUpdatePrivateProfileSubstatus", status);
}
int __cdecl WscFWUpdateDomainProfileSubstatus(int status) {
    return JournalledStatus(L"FWUpdateDomainProfileSubstatus", status);
}

int __cdecl WscInstallProtectedService(const wchar_t* serviceName, const wchar_t* displayName,
                                       const wchar_t* description, const wchar_t* programPath) {
    testkit::JournalAppend(kModule, L"InstallProtectedService",
                           {testkit::JournalText(serviceName), testkit::JournalText(displayName),
                            testkit::JournalText(description), testkit::JournalText(programPath)});
    return 1;
}

int __cdecl WscChangeProtectedService(const wchar_t* serviceName, int setting) {
    testkit::JournalAppend(kModule, L"ChangeProtectedService",
                           {testkit::JournalText(serviceName), std::to_wstring(setting)});
    return 1;
}

int __cdecl WscUninstallProtectedService(const wchar_t* serviceName) {
    testkit::JournalAppend(kModule, L"UninstallProtectedService", {testkit::JournalText(serviceName)});
    return 1;
}

int __cdecl WscIsSupportedOS() {
    testkit::JournalAppend(kModule, L"IsSupportedOS", {});
    return SupportedOsAnswer();
}

}  // extern "C"

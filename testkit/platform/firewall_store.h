// The Windows Firewall's configuration as the sandbox's stand-ins keep it: where Windows keeps it, in the
// registry below the firewall policy key of the SharedAccess service.
//
//   FirewallRules                               one value per rule (Windows Vista and later), named by the
//                                               rule's id ("{GUID}"), data in Windows' rule text form
//                                               "v2.10|Action=Allow|Active=TRUE|Dir=In|App=...|Name=...|"
//   StandardProfile\AuthorizedApplications\List one value per authorised application (Windows XP), named
//                                               by its program path, data "PATH:*:Enabled:NAME"
//
// The stand-in netsh.exe and the stand-in firewall COM server share this store, and both answer only while
// the machine's firewall service runs, as the real firewall does.
//
// Test seams (environment): QV_FIREWALL_POLICY_KEY puts the policy key below HKEY_CURRENT_USER at that
// path instead; QV_FIREWALL_SERVICE names the service that must run in place of the firewall's own.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace testkit::firewall {

inline constexpr wchar_t kPolicyKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";
inline constexpr wchar_t kRulesSubkey[] = L"FirewallRules";
// A machine outside a domain uses the standard profile; it is the current profile of the XP firewall.
inline constexpr wchar_t kAuthorizedSubkey[] = L"StandardProfile\\AuthorizedApplications\\List";

inline constexpr long kDirectionIn = 1;
inline constexpr long kDirectionOut = 2;
inline constexpr long kProtocolAny = 256;
inline constexpr long kAllProfiles = 0x7FFFFFFF;

// What a call gets when the firewall service does not run (the firewall's RPC endpoint is missing).
inline constexpr HRESULT kServiceNotRunning = HRESULT_FROM_WIN32(EPT_S_NOT_REGISTERED);

struct Rule {
    std::wstring id;  // the registry value's name
    std::wstring name;
    std::wstring description;
    std::wstring application;
    std::wstring grouping;
    bool allow = true;
    bool active = true;
    long direction = kDirectionIn;
    long protocol = kProtocolAny;
    long profiles = kAllProfiles;
    // Fields of the text form that the stand-ins do not interpret, kept as written ("LPort=80").
    std::vector<std::wstring> otherFields;
};

struct AuthorizedApplication {
    std::wstring image;  // the program's path: the registry value's name
    std::wstring name;
    std::wstring scope = L"*";
    bool enabled = true;
};

// The version that the firewall of this Windows writes in front of a rule ("v2.10" on Windows 7).
std::wstring RuleFormatVersion();
// A rule in Windows' text form. Empty when a text field holds '|', which the form cannot carry.
std::wstring RuleText(const Rule& rule);
// The rule of a text; nothing when the text is not a rule of the form (no "v2." version, a field without
// '=', a value that is not one of the form's).
std::optional<Rule> ParseRuleText(std::wstring_view text);

// "PATH:SCOPE:Enabled|Disabled:NAME".
std::wstring AuthorizedText(const AuthorizedApplication& application);
std::optional<AuthorizedApplication> ParseAuthorizedText(const std::wstring& image, std::wstring_view text);

// Paths are compared as the firewall compares them: without regard to letter case.
bool SamePath(const std::wstring& left, const std::wstring& right) noexcept;

// True from Windows Vista on (the version the machine presents, whatever the program's manifest says).
bool IsVistaOrLater() noexcept;
// The firewall's service: "MpsSvc" from Vista on, "SharedAccess" before (or QV_FIREWALL_SERVICE).
std::wstring ServiceName();
bool IsServiceRunning() noexcept;

// The registry store. Every operation answers a Win32 error code (ERROR_SUCCESS on success).
class Store {
  public:
    // Every rule whose value reads as a rule, in the registry's order.
    static LONG ReadRules(std::vector<Rule>& rules);
    // Writes the rule under a new id, which it sets.
    static LONG AddRule(Rule& rule);
    static LONG DeleteRule(const std::wstring& id);

    static LONG ReadAuthorized(std::vector<AuthorizedApplication>& applications);
    // Adds the application, or replaces the one of the same path.
    static LONG PutAuthorized(const AuthorizedApplication& application);
    // ERROR_FILE_NOT_FOUND when no application has the path.
    static LONG DeleteAuthorized(const std::wstring& image);

    // The place of the store, for messages: "HKLM\SYSTEM\...\FirewallPolicy".
    static std::wstring Describe();
};

}  // namespace testkit::firewall

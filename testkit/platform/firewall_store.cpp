/*
 * Keeps firewall rules and authorized-application entries as registry string values under a policy
 * key. The key is the machine's under HKEY_LOCAL_MACHINE, or a test location under
 * HKEY_CURRENT_USER when an environment variable names one. Each Store call resolves that root
 * afresh through PolicyRoot and opens its subkey with OpenPlace. It then converts between the Rule
 * and AuthorizedApplication structures and their stored text: pipe-separated fields for rules,
 * colon-separated fields for authorized applications. The rule text's version tag and the service
 * queried both follow the machine's reported Windows version. No state is kept between calls.
 */
#include "testkit/platform/firewall_store.h"

#include <objbase.h>

#include <cstdlib>
#include <cwchar>

#include "qvn/win/unique_handle.h"
#include "testkit/common/machine_version.h"

namespace testkit::firewall {
namespace {

// The version the machine presents; Windows 10 when it cannot be read.
OSVERSIONINFOW MachineVersion() noexcept {
    OSVERSIONINFOW version = testkit::MachineVersion();
    // A zero major version counts as unreadable; making it 10 sends RuleFormatVersion to v2.30 and
    // makes IsVistaOrLater true.
    if (version.dwMajorVersion == 0) version.dwMajorVersion = 10;
    return version;
}

// The process's environment as it is now (the C runtime's copy is taken once and misses later changes,
// which the tests make for the COM server loaded into their own process).
std::wstring Environment(const wchar_t* name) {
    // GetEnvironmentVariableW returns the needed size including the terminator when the buffer is
    // too small, and the length without it on success. For a 300-character value the first call
    // returns 301, the buffer grows to 301, and the second call returns 300. A missing variable
    // returns 0 and gives an empty string; a value that grows again between the calls also gives
    // an empty string.
    std::wstring value(256, L'\0');
    DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length >= value.size()) {
        value.resize(length);
        length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length >= value.size()) return L"";
    }
    value.resize(length);
    return value;
}

// The policy key: the machine's, or the test location below HKEY_CURRENT_USER.
HKEY PolicyRoot(std::wstring& path) {
    // An unset or empty variable selects the machine key; a set one is a path below
    // HKEY_CURRENT_USER.
    path = Environment(L"QV_FIREWALL_POLICY_KEY");
    if (!path.empty()) return HKEY_CURRENT_USER;
    path = kPolicyKey;
    return HKEY_LOCAL_MACHINE;
}

// Writing creates the subkey path when it is absent; reading only opens it and reports
// ERROR_FILE_NOT_FOUND when it is missing.
LONG OpenPlace(const wchar_t* subkey, bool write, qvn::UniqueHKey& key) {
    std::wstring path;
    const HKEY root = PolicyRoot(path);
    path += L"\\";
    path += subkey;
    if (write) {
        return RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.Put(),
                               nullptr);
    }
    return RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.Put());
}

struct TextValue {
    std::wstring name;
    std::wstring data;
};

// Every string value of the key; other types are not the firewall's and are passed over.
LONG ReadTextValues(HKEY key, std::vector<TextValue>& values) {
    values.clear();
    DWORD count = 0;
    DWORD longestName = 0;
    DWORD longestData = 0;
    LONG status = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                                   &longestName, &longestData, nullptr, nullptr);
    if (status != ERROR_SUCCESS) return status;
    // The key's longest name is given in characters without its terminator and the longest data in
    // bytes, so both buffers get slack; one wide character of the data buffer is withheld from
    // every read.
    std::vector<wchar_t> name(longestName + 2);
    std::vector<BYTE> data(longestData + 2 * sizeof(wchar_t));
    for (DWORD index = 0; index < count; ++index) {
        // Both sizes are in/out arguments that RegEnumValueW overwrites with the lengths read, so
        // they are reset to the capacities on every pass.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataSize = static_cast<DWORD>(data.size() - sizeof(wchar_t));
        DWORD type = 0;
        status = RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataSize);
        // Values removed after the count was taken end the enumeration early instead of failing
        // it.
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) return status;
        if (type != REG_SZ && type != REG_EXPAND_SZ) continue;
        // The text is built from the byte count, so it does not depend on a terminator. An odd
        // byte count loses its last byte, and the stored terminators are stripped afterwards.
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), dataSize / sizeof(wchar_t));
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        values.push_back({std::wstring(name.data(), nameLength), text});
    }
    return ERROR_SUCCESS;
}

// The string values of a place of the store; a place that does not exist yet holds none.
LONG ReadPlace(const wchar_t* subkey, std::vector<TextValue>& values) {
    values.clear();
    qvn::UniqueHKey key;
    const LONG status = OpenPlace(subkey, false, key);
    // A missing subkey reads as an empty list with success, so callers need not create it first.
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;
    if (status != ERROR_SUCCESS) return status;
    return ReadTextValues(key.get(), values);
}

LONG WriteText(HKEY key, const std::wstring& name, const std::wstring& text) {
    // The size is in bytes and includes the terminator: "ab" is written as 6 bytes.
    return RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// A braced GUID string is 38 characters, so 40 leaves room for the terminator. Failure gives an
// empty id, which AddRule reports as ERROR_NOT_ENOUGH_MEMORY.
std::wstring NewRuleId() {
    GUID guid{};
    if (FAILED(CoCreateGuid(&guid))) return {};
    wchar_t text[40] = {};
    if (StringFromGUID2(guid, text, 40) == 0) return {};
    return text;
}

struct ProfileName {
    long bit;
    const wchar_t* name;
};
// The bits are 1, 2 and 4, so the mask 7 used by RuleText means all three profiles.
constexpr ProfileName kProfiles[] = {{1, L"Domain"}, {2, L"Private"}, {4, L"Public"}};

}  // namespace

std::wstring RuleFormatVersion() {
    const OSVERSIONINFOW version = MachineVersion();
    // Any other version, for example 6.3 or 5.1, falls through to v2.22.
    if (version.dwMajorVersion >= 10) return L"v2.30";
    if (version.dwMajorVersion == 6 && version.dwMinorVersion == 0) return L"v2.0";
    if (version.dwMajorVersion == 6 && version.dwMinorVersion == 1) return L"v2.10";
    if (version.dwMajorVersion == 6 && version.dwMinorVersion == 2) return L"v2.20";
    return L"v2.22";
}

std::wstring RuleText(const Rule& rule) {
    // A pipe in any of these free-text fields would split it into extra fields when parsed. The
    // rule is refused with empty text, which AddRule turns into ERROR_INVALID_DATA. otherFields
    // are not checked.
    for (const std::wstring* field : {&rule.name, &rule.description, &rule.application, &rule.grouping}) {
        if (field->find(L'|') != std::wstring::npos) return {};
    }
    std::wstring text = RuleFormatVersion();
    text += rule.allow ? L"|Action=Allow" : L"|Action=Block";
    text += rule.active ? L"|Active=TRUE" : L"|Active=FALSE";
    text += rule.direction == kDirectionOut ? L"|Dir=Out" : L"|Dir=In";
    if (rule.protocol != kProtocolAny) text += L"|Protocol=" + std::to_wstring(rule.protocol);
    // A rule of every profile names none.
    if ((rule.profiles & 7) != 7) {
        // Profiles 5 emit "|Profile=Domain|Profile=Public"; profiles 0 emit no Profile field
        // either.
        for (const ProfileName& profile : kProfiles) {
            if ((rule.profiles & profile.bit) != 0) text += std::wstring(L"|Profile=") + profile.name;
        }
    }
    // Fields this code does not interpret are written back verbatim in the order they were parsed.
    // A full example is "v2.30|Action=Allow|Active=TRUE|Dir=Out|Protocol=6|Name=X|".
    for (const std::wstring& field : rule.otherFields) text += L"|" + field;
    if (!rule.application.empty()) text += L"|App=" + rule.application;
    if (!rule.name.empty()) text += L"|Name=" + rule.name;
    if (!rule.description.empty()) text += L"|Desc=" + rule.description;
    if (!rule.grouping.empty()) text += L"|EmbedCtxt=" + rule.grouping;
    text += L"|";
    return text;
}

std::optional<Rule> ParseRuleText(std::wstring_view text) {
    // Only the "v2." prefix is checked; the rest of the version up to the first pipe is not.
    if (text.substr(0, 3) != L"v2.") return std::nullopt;
    Rule rule;
    bool profileNamed = false;
    long profiles = 0;
    std::size_t start = text.find(L'|');
    if (start == std::wstring_view::npos) return std::nullopt;
    ++start;
    // Empty fields, such as the trailing one after the final pipe, are skipped. A field without
    // "=" rejects the whole rule, and only the first "=" splits, so a value may contain more.
    while (start < text.size()) {
        std::size_t end = text.find(L'|', start);
        if (end == std::wstring_view::npos) end = text.size();
        const std::wstring_view field = text.substr(start, end - start);
        start = end + 1;
        if (field.empty()) continue;
        const std::size_t equals = field.find(L'=');
        if (equals == std::wstring_view::npos) return std::nullopt;
        const std::wstring_view key = field.substr(0, equals);
        const std::wstring value(field.substr(equals + 1));
        if (key == L"Action") {
            if (value != L"Allow" && value != L"Block") return std::nullopt;
            rule.allow = value == L"Allow";
        } else if (key == L"Active") {
            if (value != L"TRUE" && value != L"FALSE") return std::nullopt;
            rule.active = value == L"TRUE";
        } else if (key == L"Dir") {
            if (value != L"In" && value != L"Out") return std::nullopt;
            rule.direction = value == L"In" ? kDirectionIn : kDirectionOut;
        } else if (key == L"Protocol") {
            wchar_t* rest = nullptr;
            const long number = std::wcstol(value.c_str(), &rest, 10);
            // "17" is accepted. "6x", "-1" and "256" are rejected. wcstol also accepts leading
            // whitespace.
            if (value.empty() || *rest != L'\0' || number < 0 || number > 255) return std::nullopt;
            rule.protocol = number;
        } else if (key == L"Profile") {
            const ProfileName* known = nullptr;
            for (const ProfileName& profile : kProfiles) {
                // An unknown profile name rejects the rule; repeated Profile fields are ORed
                // together.
                if (value == profile.name) known = &profile;
            }
            if (known == nullptr) return std::nullopt;
            profileNamed = true;
            profiles |= known->bit;
        } else if (key == L"App") {
            rule.application = value;
        } else if (key == L"Name") {
            rule.name = value;
        } else if (key == L"Desc") {
            rule.description = value;
        } else if (key == L"EmbedCtxt") {
            rule.grouping = value;
        } else {
            // Unrecognized fields are kept whole, key included, so RuleText can re-emit them.
            rule.otherFields.emplace_back(field);
        }
    }
    // Without any Profile field the Rule keeps its default profiles value.
    if (profileNamed) rule.profiles = profiles;
    return rule;
}

std::wstring AuthorizedText(const AuthorizedApplication& application) {
    // The result reads image:scope:Enabled|Disabled:name, for example "C:\a.exe:*:Enabled:Tool".
    return application.image + L":" + application.scope +
           (application.enabled ? L":Enabled:" : L":Disabled:") + application.name;
}

std::optional<AuthorizedApplication> ParseAuthorizedText(const std::wstring& image, std::wstring_view text) {
    // The path itself holds a colon after its drive letter: the fields follow it.
    if (text.size() <= image.size() || !SamePath(std::wstring(text.substr(0, image.size())), image) ||
        text[image.size()] != L':') {
        return std::nullopt;
    }
    // The scope runs to the next colon and the state to the one after; the name is everything
    // left, colons included. With image "C:\a.exe", the text
    // "c:\A.EXE:LocalSubNet:Disabled:Tool:x" gives scope LocalSubNet, disabled, name "Tool:x",
    // with the image spelled as the value name.
    const std::wstring_view rest = text.substr(image.size() + 1);
    const std::size_t scopeEnd = rest.find(L':');
    if (scopeEnd == std::wstring_view::npos) return std::nullopt;
    const std::size_t stateEnd = rest.find(L':', scopeEnd + 1);
    if (stateEnd == std::wstring_view::npos) return std::nullopt;
    const std::wstring_view state = rest.substr(scopeEnd + 1, stateEnd - scopeEnd - 1);
    if (state != L"Enabled" && state != L"Disabled") return std::nullopt;
    AuthorizedApplication application;
    application.image = image;
    application.scope = std::wstring(rest.substr(0, scopeEnd));
    application.enabled = state == L"Enabled";
    application.name = std::wstring(rest.substr(stateEnd + 1));
    return application;
}

bool SamePath(const std::wstring& left, const std::wstring& right) noexcept {
    // The comparison is ordinal and ignores case, with no locale rules.
    return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(),
                                static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

// Major version 6 or above passes; an unreadable version counts as 10.
bool IsVistaOrLater() noexcept { return MachineVersion().dwMajorVersion >= 6; }

std::wstring ServiceName() {
    const std::wstring seam = Environment(L"QV_FIREWALL_SERVICE");
    if (!seam.empty()) return seam;
    // The environment variable overrides the name the machine's version would choose.
    return IsVistaOrLater() ? L"MpsSvc" : L"SharedAccess";
}

bool IsServiceRunning() noexcept {
    // ServiceName builds strings that can throw inside this noexcept function. Any exception or
    // failed step reports the service as not running.
    try {
        const qvn::UniqueScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
        if (!manager) return false;
        const qvn::UniqueScHandle service{
            OpenServiceW(manager.get(), ServiceName().c_str(), SERVICE_QUERY_STATUS)};
        SERVICE_STATUS status{};
        return service && QueryServiceStatus(service.get(), &status) &&
               status.dwCurrentState == SERVICE_RUNNING;
    } catch (...) {
        return false;
    }
}

LONG Store::ReadRules(std::vector<Rule>& rules) {
    rules.clear();
    std::vector<TextValue> values;
    const LONG status = ReadPlace(kRulesSubkey, values);
    if (status != ERROR_SUCCESS) return status;
    for (const TextValue& value : values) {
        // Values that fail to parse are skipped without error; the value name becomes the rule's
        // id.
        if (std::optional<Rule> rule = ParseRuleText(value.data)) {
            rule->id = value.name;
            rules.push_back(std::move(*rule));
        }
    }
    return ERROR_SUCCESS;
}

LONG Store::AddRule(Rule& rule) {
    const std::wstring text = RuleText(rule);
    if (text.empty()) return ERROR_INVALID_DATA;
    // Each call draws a new GUID, so adding the same rule twice stores two values. rule.id is set
    // before the key is opened, so it holds the new id even when the write fails.
    rule.id = NewRuleId();
    if (rule.id.empty()) return ERROR_NOT_ENOUGH_MEMORY;
    qvn::UniqueHKey key;
    const LONG status = OpenPlace(kRulesSubkey, true, key);
    if (status != ERROR_SUCCESS) return status;
    return WriteText(key.get(), rule.id, text);
}

LONG Store::DeleteRule(const std::wstring& id) {
    qvn::UniqueHKey key;
    const LONG status = OpenPlace(kRulesSubkey, true, key);
    if (status != ERROR_SUCCESS) return status;
    // Opening for write creates the subkey if needed. A missing id comes back from RegDeleteValueW
    // as its error status.
    return RegDeleteValueW(key.get(), id.c_str());
}

LONG Store::ReadAuthorized(std::vector<AuthorizedApplication>& applications) {
    applications.clear();
    std::vector<TextValue> values;
    const LONG status = ReadPlace(kAuthorizedSubkey, values);
    if (status != ERROR_SUCCESS) return status;
    for (const TextValue& value : values) {
        // The value name is the image path; entries whose text does not start with it are skipped.
        if (std::optional<AuthorizedApplication> application = ParseAuthorizedText(value.name, value.data)) {
            applications.push_back(std::move(*application));
        }
    }
    return ERROR_SUCCESS;
}

LONG Store::PutAuthorized(const AuthorizedApplication& application) {
    if (application.image.empty() || application.name.empty()) return ERROR_INVALID_PARAMETER;
    qvn::UniqueHKey key;
    LONG status = OpenPlace(kAuthorizedSubkey, true, key);
    if (status != ERROR_SUCCESS) return status;
    // The value of the same path in another letter case is the same application.
    std::vector<TextValue> values;
    status = ReadTextValues(key.get(), values);
    if (status != ERROR_SUCCESS) return status;
    for (const TextValue& value : values) {
        // Differently cased duplicates are deleted first, ignoring failures; a value with exactly
        // the same name is overwritten by WriteText.
        if (SamePath(value.name, application.image) && value.name != application.image) {
            RegDeleteValueW(key.get(), value.name.c_str());
        }
    }
    return WriteText(key.get(), application.image, AuthorizedText(application));
}

LONG Store::DeleteAuthorized(const std::wstring& image) {
    qvn::UniqueHKey key;
    LONG status = OpenPlace(kAuthorizedSubkey, true, key);
    if (status != ERROR_SUCCESS) return status;
    std::vector<TextValue> values;
    status = ReadTextValues(key.get(), values);
    if (status != ERROR_SUCCESS) return status;
    // With no matching value the result is ERROR_FILE_NOT_FOUND. Every case variant is deleted,
    // and the result is the status of the last deletion.
    LONG result = ERROR_FILE_NOT_FOUND;
    for (const TextValue& value : values) {
        if (SamePath(value.name, image)) result = RegDeleteValueW(key.get(), value.name.c_str());
    }
    return result;
}

std::wstring Store::Describe() {
    std::wstring path;
    const HKEY root = PolicyRoot(path);
    // A policy variable of "Software\Test" describes as "HKCU\Software\Test"; without one the
    // result is "HKLM\" followed by kPolicyKey.
    return (root == HKEY_CURRENT_USER ? L"HKCU\\" : L"HKLM\\") + path;
}

}  // namespace testkit::firewall

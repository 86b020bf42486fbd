// Windows Firewall entries of the product. The firewall keeps its rules and its authorised-application
// lists in the registry of its service; an entry is the product's when it names the product (the rule and
// group name) or one of its program folders.
#include <windows.h>

#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"
#include "testkit/inventory/collectors.h"
#include "testkit/inventory/registry_reader.h"

namespace inventory {
namespace {

constexpr wchar_t kPolicyKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

struct FirewallEntry {
    std::wstring program;
    std::wstring name;
    std::wstring group;
};

// A rule is "v2.10|Action=Allow|Dir=In|App=C:\dir\program.exe|Name=...|EmbedCtxt=...|"; an authorised
// application is the value named by its program path with the data "path:*:Enabled:name". Matching whole
// fields keeps a neighbour such as "C:\Program Files\Qelvo Canary" or "Qelvo 2" out.
FirewallEntry ReadEntry(const std::wstring& valueName, const std::wstring& data) {
    FirewallEntry entry;
    if (data.rfind(L"v2.", 0) == 0) {
        std::size_t start = 0;
        while (start < data.size()) {
            std::size_t end = data.find(L'|', start);
            if (end == std::wstring::npos) end = data.size();
            const std::wstring field = data.substr(start, end - start);
            start = end + 1;
            const std::size_t equals = field.find(L'=');
            if (equals == std::wstring::npos) continue;
            const std::wstring name = field.substr(0, equals);
            const std::wstring text = field.substr(equals + 1);
            if (name == L"App")
                entry.program = text;
            else if (name == L"Name")
                entry.name = text;
            else if (name == L"EmbedCtxt")
                entry.group = text;
        }
        return entry;
    }
    entry.program = valueName;
    const std::size_t colon = data.rfind(L':');
    if (colon != std::wstring::npos) entry.name = data.substr(colon + 1);
    return entry;
}

}  // namespace

ItemList CollectFirewall(const ProductFacts& facts) {
    ItemList items;
    RegistryReader reader(items);
    const std::wstring agentFolder = facts.Subfolder(L"PROGRAM_FILES", L"QSM_FOLDER");
    std::vector<std::wstring> places{std::wstring(kPolicyKey) + L"\\FirewallRules"};
    for (const wchar_t* profile : {L"StandardProfile", L"DomainProfile", L"PublicProfile"}) {
        places.push_back(std::wstring(kPolicyKey) + L"\\" + profile + L"\\AuthorizedApplications\\List");
    }
    for (const std::wstring& place : places) {
        qvn::UniqueHKey key;
        if (!reader.Open(HKEY_LOCAL_MACHINE, L"HKLM", place, key.Put())) continue;
        for (const RegistryValue& value : reader.Values(key.get())) {
            const FirewallEntry entry = ReadEntry(value.name, RegistryDataText(value));
            const bool agent = StartsWithFolder(entry.program, agentFolder);
            const bool ours = agent || StartsWithFolder(entry.program, facts.productFolder) ||
                              (!facts.scriptProductName.empty() &&
                               (qvn::EqualsIgnoreAsciiCase(entry.name, facts.scriptProductName) ||
                                qvn::EqualsIgnoreAsciiCase(entry.group, facts.scriptProductName)));
            if (!ours) continue;
            JsonObject item;
            item.Text("name", value.name)
                .Text("place", L"HKLM\\" + place)
                .Raw("data", RegistryDataJson(value))
                .Text("owner", L"integration");
            if (agent) item.Boolean("managed", true);
            items.push_back(item.Json());
        }
    }
    return items;
}

}  // namespace inventory

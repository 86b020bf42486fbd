// Registry keys and values of the product: its product key, the company key with "RootDir", the
// uninstall entry and the Run value, its services' and drivers' keys with their safe-boot and boot-execute
// entries, the context-menu handler and its COM class, the file association and the browser-emulation
// values.
#include <windows.h>

#include <set>

#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"
#include "testkit/inventory/collectors.h"
#include "testkit/inventory/registry_reader.h"

namespace inventory {
namespace {

// Root names paired with each handle given to the reader; they form the text of a key, as in
// "HKLM\SOFTWARE\...", when an item is written.
constexpr wchar_t kHklm[] = L"HKLM";
constexpr wchar_t kHkcr[] = L"HKCR";
constexpr wchar_t kHkcu[] = L"HKCU";
constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Ends in a backslash because a service name is appended straight to it, as in kServicesKey +
// service.name.
constexpr wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kBrowserEmulationKey[] =
    L"SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";

// The product's context-menu handler, and the keys of the earlier handlers that an installation removes.
constexpr const wchar_t* kContextMenuKeys[] = {
    L"*\\shellex\\ContextMenuHandlers\\Qelvo2_Free",
    L"*\\shellex\\ContextMenuHandlers\\Qelvo",
    L"Qelvo.Ctm",
    L"Qelvo.Ctm1",
    L"CLSID\\{22C7B543-DCDE-48F6-A226-524D67C4428D}",
    L"Folder\\ShellEx\\ContextMenuHandlers\\Qelvo",
    L"*\\shellex\\ContextMenuHandlers\\Qelvo2",
    L"Qelvo2.Ctm",
    L"Qelvo2.Ctm1",
    L"CLSID\\{740DA071-B692-47CE-8388-57A991F9821A}",
    L"Folder\\ShellEx\\ContextMenuHandlers\\Qelvo2",
};

// Values of the product key that hold the product's version and status data; the rest is its registry
// data proper.
bool IsStateValue(const std::wstring& name) {
    // Built once, on the first call; membership is by exact, case-sensitive name, so a value
    // written "Sever" would count as registry data, not state.
    static const std::set<std::wstring> kStateValues{L"sever",
                                                     L"sdver",
                                                     L"vever",
                                                     L"vdver",
                                                     L"pever",
                                                     L"pdver",
                                                     L"Product",
                                                     L"updateDate",
                                                     L"dbUpdateDate",
                                                     L"WscAVStatus",
                                                     L"realtimeMonitorUse",
                                                     L"updateRiskStatus"};
    return kStateValues.count(name) != 0;
}

// A 32-bit program writes its SOFTWARE keys into the 32-bit view; the inventory looks in both.
std::vector<std::wstring> BothViews(const std::wstring& softwarePath) {
    std::vector<std::wstring> paths{softwarePath};
    const std::wstring prefix = L"SOFTWARE\\";
    // The prefix test ignores ASCII case and needs at least one character after it: "software\X\Y"
    // also gains "SOFTWARE\WOW6432Node\X\Y", while a path under SYSTEM, or "SOFTWARE\" alone,
    // stays a single entry.
    if (softwarePath.size() > prefix.size() &&
        qvn::EqualsIgnoreAsciiCase(std::wstring_view(softwarePath).substr(0, prefix.size()), prefix)) {
        paths.push_back(L"SOFTWARE\\WOW6432Node\\" + softwarePath.substr(prefix.size()));
    }
    return paths;
}

// One service or driver to inventory. driver picks the LEGACY_ enumeration key over the safe-boot
// keys. managed is handed to the reader for the keys of a service that a managed installation
// keeps.
struct ServiceName {
    std::wstring name;
    bool driver;
    bool managed;
};

std::vector<ServiceName> ServiceNames(const ProductFacts& facts) {
    std::vector<ServiceName> names;
    // A name the script data lacks comes back empty and is skipped, so the list holds only the
    // services the script names, in the order below.
    auto add = [&](const wchar_t* section, const wchar_t* key, bool driver, bool managed) {
        const std::wstring name = facts.Script(section, key);
        if (!name.empty()) names.push_back({name, driver, managed});
    };
    add(L"AgentSrv", L"AGENT_SERVICE_NAME", false, true);
    add(L"UpdateSrv", L"UPDATE_SERVICE_NAME", false, false);
    add(L"RealTimeSrv", L"REALTIME_SRV_REGIST_NAME", false, false);
    add(L"WSSrv", L"WS_SERVICE_NAME", false, false);
    for (const wchar_t* key :
         {L"REALTIME_DRV_NAME", L"FIREWALL_DRV_NAME", L"FIREWALLN_DRV_NAME", L"FIREWALLNMP_DRV_NAME",
          L"PROCESS_DRV_NAME", L"FIREWALLWFP_DRV_NAME", L"CONSTANT_DRV_NAME", L"REALTIME_TEMP_DRV_NAME"}) {
        add(L"RealTimeSrv", key, true, false);
    }
    return names;
}

// Uninstall entries and Run values that point into the product folder, whatever name they were made with.
void AddEntriesPointingAtProduct(const ProductFacts& facts, RegistryReader& reader) {
    // Without a folder, the Run test below would look for a lone backslash, which most command
    // lines contain, so nothing is scanned.
    if (facts.productFolder.empty()) return;
    for (const std::wstring& uninstall : BothViews(kUninstallKey)) {
        qvn::UniqueHKey list;
        if (!reader.Open(HKEY_LOCAL_MACHINE, kHklm, uninstall, list.Put())) continue;
        for (const std::wstring& entry : reader.SubKeys(list.get())) {
            qvn::UniqueHKey key;
            if (!reader.Open(list.get(), kHklm, entry, key.Put())) continue;
            bool ours = false;
            for (const wchar_t* name : {L"InstallLocation", L"UninstallString", L"DisplayIcon"}) {
                RegistryValue value;
                if (reader.Value(key.get(), name, value)) {
                    std::wstring text = RegistryDataText(value);
                    if (!text.empty() && text.front() == L'"') text.erase(0, 1);
                    // Any one of the three values pointing into the folder is enough to list the
                    // whole entry.
                    ours = ours || StartsWithFolder(text, facts.productFolder);
                }
            }
            if (ours) reader.AddKeyTree(HKEY_LOCAL_MACHINE, kHklm, uninstall + L"\\" + entry, L"registry");
        }
    }
    for (const std::wstring& run : BothViews(kRunKey)) {
        qvn::UniqueHKey key;
        if (!reader.Open(HKEY_LOCAL_MACHINE, kHklm, run, key.Put())) continue;
        for (const RegistryValue& value : reader.Values(key.get())) {
            // The folder is matched with a trailing backslash. For folder C:\P\Q, the command
            // "C:\P\Q\a.exe" /start matches and C:\P\Qx\a.exe does not. Each matching value is
            // listed alone, not the whole Run key.
            if (ContainsIgnoreCase(RegistryDataText(value), facts.productFolder + L"\\")) {
                reader.AddValueItem(std::wstring(kHklm) + L"\\" + run, value, L"registry", false);
            }
        }
    }
}

// COM classes whose in-process server is the product's context-menu module or lies in the product folder.
void AddProductComClasses(const ProductFacts& facts, RegistryReader& reader) {
    const std::wstring moduleName = facts.FileName(L"CONTEXT_MENU_MODULE");
    qvn::UniqueHKey classes;
    if (!reader.Open(HKEY_CLASSES_ROOT, kHkcr, L"CLSID", classes.Put())) return;
    for (const std::wstring& clsid : reader.SubKeys(classes.get())) {
        qvn::UniqueHKey server;
        // Opened directly in the 64-bit view rather than through the reader; a class without an
        // InprocServer32 subkey is skipped.
        if (RegOpenKeyExW(classes.get(), (clsid + L"\\InprocServer32").c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                          server.Put()) != ERROR_SUCCESS) {
            continue;
        }
        RegistryValue value;
        // The empty name reads the key's default value, which holds the server module's path.
        if (!reader.Value(server.get(), L"", value)) continue;
        std::wstring path = RegistryDataText(value);
        if (!path.empty() && path.front() == L'"') path.erase(0, 1);
        const bool ours =
            StartsWithFolder(path, facts.productFolder) ||
            (!moduleName.empty() && qvn::EqualsIgnoreAsciiCase(LastComponent(path), moduleName));
        if (ours) reader.AddKeyTree(HKEY_CLASSES_ROOT, kHkcr, L"CLSID\\" + clsid, L"shell");
    }
}

void AddBootExecute(const ProductFacts& facts, RegistryReader& reader, ItemList& items) {
    // Both sides are lowered to ASCII lower case, so the match below ignores ASCII case. An empty
    // name would be found in every entry, hence the return.
    const std::wstring native = qvn::AsciiLowerCase(facts.FileName(L"NATIVE_APPLICATION"));
    if (native.empty()) return;
    qvn::UniqueHKey key;
    if (!reader.Open(HKEY_LOCAL_MACHINE, kHklm, kSessionManagerKey, key.Put())) return;
    RegistryValue value;
    if (!reader.Value(key.get(), L"BootExecute", value)) return;
    // One item per entry that starts the product's native application; the system's own entries are not
    // the product's.
    std::wstring text = RegistryDataText(value);
    std::size_t start = 0;
    while (start < text.size()) {
        // Entries are cut at each '\n'. For "a\nb", the loop yields "a" (start 0, end 1), then "b"
        // (start 2 to the end), then stops at start 4. A trailing '\n' adds no empty entry, and an
        // empty piece never contains the non-empty name.
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring entry = text.substr(start, end - start);
        start = end + 1;
        if (qvn::AsciiLowerCase(entry).find(native) == std::wstring::npos) continue;
        // These items go straight into the list rather than through the reader, each naming the
        // single matching entry as its data.
        items.push_back(JsonObject()
                            .Text("key", std::wstring(kHklm) + L"\\" + kSessionManagerKey)
                            .Text("value", L"BootExecute")
                            .Text("type", RegistryTypeName(value.type))
                            .Text("data", entry)
                            .Text("owner", L"services")
                            .Json());
    }
}

}  // namespace

ItemList CollectRegistry(const ProductFacts& facts) {
    ItemList items;
    RegistryReader reader(items);
    // Unlike the services collector, a missing script only adds an error item. The fixed key, the
    // uninstall and Run entries by product name and folder, and the context-menu keys are still
    // collected.
    if (!facts.HaveScript()) {
        items.push_back(
            ErrorItem(L"the script data is missing: the product key, services and file association "
                      L"are not known"));
    }

    const std::wstring productKey = facts.Script(L"CommonData", L"PRODUCT_REGKEY");
    if (!productKey.empty()) {
        for (const std::wstring& path : BothViews(productKey)) {
            // Both views of the product key are listed whole. The classifier gives each version or
            // status value the owner "state" and every other value "registry".
            reader.AddKeyTree(HKEY_LOCAL_MACHINE, kHklm, path, L"registry", false, true,
                              [](const std::wstring& name) {
                                  return std::wstring(IsStateValue(name) ? L"state" : L"registry");
                              });
        }
    }
    // The product folder's key, read by the uninstaller at start-up; in the product it is the product key
    // itself, and then it is listed once.
    if (_wcsicmp(productKey.c_str(), L"SOFTWARE\\Vantorr\\Qelvo") != 0) {
        for (const std::wstring& path : BothViews(L"SOFTWARE\\Vantorr\\Qelvo")) {
            reader.AddKeyTree(HKEY_LOCAL_MACHINE, kHklm, path, L"registry");
        }
    }
    if (!facts.productName.empty()) {
        for (const std::wstring& path :
             BothViews(std::wstring(kUninstallKey) + L"\\" + facts.productName + L"_is1")) {
            reader.AddKeyTree(HKEY_LOCAL_MACHINE, kHklm, path, L"registry");
        }
        for (const std::wstring& path : BothViews(kRunKey)) {
            reader.AddValue(HKEY_LOCAL_MACHINE, kHklm, path, facts.productName, L"registry");
        }
    }
    AddEntriesPointingAtProduct(facts, reader);

    for (const ServiceName& service : ServiceNames(facts)) {
        // Of a service's key, the values the product itself writes; the rest is the service manager's.
        reader.AddKeyTree(HKEY_LOCAL_MACHINE, kHklm, kServicesKey + service.name, L"services",
                          service.managed, false, [](const std::wstring& name) {
                              // ImagePath and Description are matched case-sensitively; any other
                              // value gets an empty owner.
                              const bool ours = name == L"ImagePath" || name == L"Description";
                              return std::wstring(ours ? L"services" : L"");
                          });
        // A driver is looked up under its LEGACY_ enumeration key. A service is looked up under
        // SafeBoot\Minimal\S and SafeBoot\Network\S, where S is its name.
        if (service.driver) {
            reader.AddKeyTree(HKEY_LOCAL_MACHINE, kHklm,
                              L"SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_" + service.name, L"services");
        } else {
            for (const wchar_t* mode : {L"Minimal", L"Network"}) {
                reader.AddKeyTree(HKEY_LOCAL_MACHINE, kHklm,
                                  std::wstring(L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\") + mode +
                                      L"\\" + service.name,
                                  L"services", service.managed);
            }
        }
    }
    AddBootExecute(facts, reader, items);

    for (const wchar_t* key : kContextMenuKeys) reader.AddKeyTree(HKEY_CLASSES_ROOT, kHkcr, key, L"shell");
    AddProductComClasses(facts, reader);

    const std::wstring extension = facts.Script(L"CommonData", L"EXT_NAME");
    if (!extension.empty()) {
        // With extension "abc", the keys are ".abc", "abcfile" and "abc_auto_file" under HKCR,
        // plus the user's Explorer FileExts\.abc key. The script's value is expected without a
        // dot, since one is added here.
        reader.AddKeyTree(HKEY_CLASSES_ROOT, kHkcr, L"." + extension, L"shell");
        reader.AddKeyTree(HKEY_CLASSES_ROOT, kHkcr, extension + L"file", L"shell");
        reader.AddKeyTree(HKEY_CLASSES_ROOT, kHkcr, extension + L"_auto_file", L"shell");
        reader.AddKeyTree(HKEY_CURRENT_USER, kHkcu,
                          L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\." + extension,
                          L"shell");
    }
    // Each program's browser-emulation value is named after its file name and looked up in both
    // views; a program without a file name is skipped.
    for (const wchar_t* variable : {L"POPUP_FILE", L"RSCAN_FILE", L"MAIN_FILE"}) {
        const std::wstring program = facts.FileName(variable);
        if (program.empty()) continue;
        for (const std::wstring& path : BothViews(kBrowserEmulationKey)) {
            reader.AddValue(HKEY_LOCAL_MACHINE, kHklm, path, program, L"shell");
        }
    }
    return items;
}

}  // namespace inventory

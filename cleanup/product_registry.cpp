// The product's uninstall entry, its Run value and its product registry key.
#include "cleanup/product_registry.h"

#include <windows.h>

#include <atomic>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "context/product_ownership.h"
#include "context/step_line.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "qvn/core/path_rules.h"
#include "qvn/core/product_type.h"
#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/own_program.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/trace_log.h"

namespace {

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The buffer sizes in which the program reads its own path: the uninstall entry and the product key's
// creation use the classic path limit, the later install steps a larger buffer.
constexpr DWORD kShortPathBuffer = 260;
constexpr DWORD kLongPathBuffer = 512;

// A text of the product's string module for the uninstall entry. A text the module does not have reads as
// empty, and an empty text is never written: the entry then lacks that value rather than showing the bare
// identifier in the list of installed programs.
std::wstring InstallString(const wchar_t* stringId) {
    std::wstring text;
    return StringModule::GetText(stringId, text) ? text : std::wstring();
}

// The installer names the uninstall entry after the product, with this suffix.
constexpr wchar_t kUninstallEntrySuffix[] = L"_is1";

std::wstring UninstallEntryKey(const std::wstring& productName) {
    return std::wstring(kUninstallKey) + L"\\" + productName + kUninstallEntrySuffix;
}

// The product's uninstall entry found by where it points, for a deletion that cannot name it (the
// product name is a configuration value; a store that cannot be read gives none, and the entry would
// stay in the list of installed programs with an uninstaller that is gone). An entry of the installer's
// kind is the product's when its install location is the product folder and its uninstall program lies
// inside that folder. It goes alone, as the named entry does.
void DeleteUninstallEntriesOfTheProductFolder() {
    std::wstring productFolder;
    if (!PathModule::GetFolderPath(L"PRODUCT_PATH", productFolder, 1) || productFolder.empty()) return;
    const std::optional<std::wstring> canonicalFolder = qvn::CanonicalFolderPath(productFolder);
    if (!canonicalFolder) return;
    qvn::RegistryKeyRecords entries;
    if (!qvn::EnumerateSubKeys(qvn::kMachineRootName, kUninstallKey, entries, false,
                               qvn::RootNameForm::kShort))
        return;
    for (const qvn::RegistryKeyRecord& entry : entries) {
        const std::wstring name = entry.subKey.substr(entry.subKey.find_last_of(L'\\') + 1);
        constexpr std::size_t kSuffixLength = std::size(kUninstallEntrySuffix) - 1;
        if (name.size() <= kSuffixLength ||
            !qvn::EqualsIgnoreAsciiCase(name.substr(name.size() - kSuffixLength), kUninstallEntrySuffix)) {
            continue;
        }
        std::wstring location;
        std::wstring uninstaller;
        DWORD type = 0;
        if (!qvn::ReadStringValue(qvn::kMachineRootName, entry.subKey, L"InstallLocation", location, type) ||
            !qvn::ReadStringValue(qvn::kMachineRootName, entry.subKey, L"UninstallString", uninstaller,
                                  type)) {
            continue;
        }
        // The program's path, as the entry may quote it.
        if (uninstaller.size() >= 2 && uninstaller.front() == L'"') {
            const std::size_t closing = uninstaller.find(L'"', 1);
            if (closing == std::wstring::npos) continue;
            uninstaller = uninstaller.substr(1, closing - 1);
        }
        const std::optional<std::wstring> canonicalLocation = qvn::CanonicalFolderPath(location);
        if (!canonicalLocation || !qvn::EqualsIgnoreAsciiCase(*canonicalLocation, *canonicalFolder) ||
            !qvn::PathLiesBelow(productFolder, uninstaller)) {
            continue;
        }
        const bool deleted = qvn::DeleteKey(qvn::kMachineRootName, entry.subKey, false);
        qvn::TraceLog(L"ControlPanelInfo: %ls the uninstall entry %ls, found by its install location",
                      deleted ? L"deleted" : L"could not delete", name.c_str());
    }
}

// The program a command line starts: the text in its opening quotation marks, or without them the text up
// to the first ".exe" that ends it or is followed by a blank. Empty when there is none.
std::wstring ProgramOfCommand(const std::wstring& command) {
    if (!command.empty() && command.front() == L'"') {
        const std::size_t closing = command.find(L'"', 1);
        return closing == std::wstring::npos ? std::wstring() : command.substr(1, closing - 1);
    }
    const std::wstring lower = qvn::AsciiLowerCase(command);
    for (std::size_t at = lower.find(L".exe"); at != std::wstring::npos; at = lower.find(L".exe", at + 1)) {
        const std::size_t end = at + 4;
        if (end == lower.size() || lower[end] == L' ' || lower[end] == L'\t') return command.substr(0, end);
    }
    return std::wstring();
}

// The product's Run values found by what they start, for a deletion that cannot name them (the value is
// named after the product name, a configuration value): every value of the machine's Run key whose
// program lies inside the product folder. Only the administrators write that key.
void DeleteRunValuesOfTheProductFolder() {
    std::wstring productFolder;
    if (!PathModule::GetFolderPath(L"PRODUCT_PATH", productFolder, 1) || productFolder.empty()) return;
    std::vector<std::wstring> names;
    if (!qvn::EnumerateValueNames(qvn::kMachineRootName, kRunKey, names)) return;
    for (const std::wstring& name : names) {
        std::wstring command;
        DWORD type = 0;
        if (name.empty() || !qvn::ReadStringValue(qvn::kMachineRootName, kRunKey, name, command, type) ||
            !qvn::PathLiesBelow(productFolder, ProgramOfCommand(command))) {
            continue;
        }
        const bool deleted = qvn::DeleteValue(qvn::kMachineRootName, kRunKey, name);
        qvn::TraceLog(L"DeleteRunInfo: %ls the Run value %ls, found by the program it starts",
                      deleted ? L"deleted" : L"could not delete", name.c_str());
    }
}

// The version up to its second full stop ("5.1.2.3" gives "5.1"); empty when it has fewer than two.
std::wstring ShortVersion(const std::wstring& version) {
    const std::size_t first = version.find(L'.');
    if (first == std::wstring::npos) return std::wstring();
    const std::size_t second = version.find(L'.', first + 1);
    if (second == std::wstring::npos) return std::wstring();
    return version.substr(0, second);
}

// What the list of installed programs shows: the short version, or the whole version when it is too
// short to be cut.
std::wstring DisplayVersion(const std::wstring& version) {
    std::wstring shortVersion = ShortVersion(version);
    return shortVersion.empty() ? version : shortVersion;
}

// The program's folder: its path up to the last backslash; empty when the path is unknown.
std::wstring OwnFolder(const engine::StepContext& context, DWORD capacity) {
    return qvn::FolderOfPath(engine::OwnModulePath(context, capacity));
}

// A user configuration text read through the connector. True only when the module answered: a text
// read from the module never holds a NUL, so the marker surviving the call means that the module was
// not loaded or does not know the key.
bool ReadConfigText(const ConfigConnector& config, const wchar_t* key, std::wstring& text) {
    std::wstring value(1, L'\0');
    config.GetConfigString(key, value);
    if (value.size() == 1 && value[0] == L'\0') {
        text.clear();
        return false;
    }
    text = std::move(value);
    return true;
}

std::wstring ConfigText(const ConfigConnector& config, const wchar_t* key) {
    std::wstring text;
    ReadConfigText(config, key, text);
    return text;
}

// Every value of these steps is a plain string, and an empty text is not written unless a step says so.
void WriteText(const std::wstring& key, const wchar_t* valueName, const std::wstring& text) noexcept {
    qvn::WriteStringValue(qvn::kMachineRootName, key, valueName, text, REG_SZ);
}

void WriteTextIfNotEmpty(const std::wstring& key, const wchar_t* valueName,
                         const std::wstring& text) noexcept {
    if (!text.empty()) WriteText(key, valueName, text);
}

}  // namespace

namespace cleanup {

void ControlPanelInfo(engine::StepContext& context, int create) noexcept {
    NoteStep(context, L"ControlPanelInfo");
    bool loadedHere = false;
    try {
        std::wstring productName;
        if (!ReadConfigText(context.config, L"strProductName", productName)) {
            // The create and delete modes run without the engine's sequence, so nobody has loaded the
            // configuration yet: this step loads it for itself and gives it back afterwards.
            context.config.Load();
            loadedHere = true;
            context.config.CallLoadConfig(std::wstring());
            if (!ReadConfigText(context.config, L"strProductName", productName)) productName.clear();
        }

        if (!productName.empty()) {
            const std::wstring entryKey = UninstallEntryKey(productName);
            if (create == 0) {
                // Alone: a sub-key under the entry belongs to someone else, and the entry then stays.
                qvn::DeleteKey(qvn::kMachineRootName, entryKey, false);
            } else {
                const std::wstring version = ConfigText(context.config, L"strVersion");
                if (!version.empty()) WriteText(entryKey, L"DisplayVersion", L"v" + DisplayVersion(version));

                std::wstring path;
                if (!PathModule::GetFilePath(L"ICON_FOLDER", L"PROGRAM_ICON", path, 1)) path.clear();
                WriteTextIfNotEmpty(entryKey, L"DisplayIcon", path);
                if (!PathModule::GetFolderPath(L"PRODUCT_PATH", path, 1)) path.clear();
                WriteTextIfNotEmpty(entryKey, L"InstallLocation", path);

                WriteTextIfNotEmpty(entryKey, L"DisplayName", InstallString(L"IDS_INSTALL_DISPLAY_NAME"));
                WriteTextIfNotEmpty(entryKey, L"HelpLink", InstallString(L"IDS_INSTALL_HELP_LINK"));
                WriteTextIfNotEmpty(entryKey, L"Publisher", InstallString(L"IDS_INSTALL_PUBLISHER"));
                WriteTextIfNotEmpty(entryKey, L"URLInfoAbout", InstallString(L"IDS_INSTALL_URLINFO_ABOUT"));
                WriteTextIfNotEmpty(entryKey, L"URLUpdateInfo", InstallString(L"IDS_INSTALL_UPDATE_INFO"));

                WriteTextIfNotEmpty(entryKey, L"UninstallString",
                                    engine::OwnModulePath(context, kShortPathBuffer));
            }
        } else if (create == 0) {
            DeleteUninstallEntriesOfTheProductFolder();
        }
    } catch (...) {
        // Only a failed allocation gets here; the entry keeps whatever was written before it.
    }
    if (loadedHere) context.config.Unload();
}

void CompleteUninstallEntry(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; what was done stays done.
    RunStep(context, L"CompleteUninstallEntry", [&] {
        const std::wstring productName = ConfigText(context.config, L"strProductName");
        if (productName.empty()) return;
        const std::wstring entryKey = UninstallEntryKey(productName);

        qvn::DeleteValue(qvn::kMachineRootName, entryKey, L"QuietUninstallString");

        std::wstring path;
        if (PathModule::GetFilePath(L"ICON_FOLDER", L"PROGRAM_ICON", path, 1)) {
            WriteTextIfNotEmpty(entryKey, L"DisplayIcon", path);
        }
        if (PathModule::GetFilePath(L"PRODUCT_PATH", L"UNINSTALL_FILE", path, 1)) {
            WriteTextIfNotEmpty(entryKey, L"UninstallString", path);
        }

        // The installer's own programs stay behind in the folder it ran from. Without a known folder the
        // names would resolve against the current drive's root, so nothing is deleted then.
        const std::wstring ownFolder = OwnFolder(context, kLongPathBuffer);
        if (ownFolder.empty()) return;
        qvn::FileRemovalTool tool;
        (void)tool.DeleteFileNow(ownFolder + L"\\unins000.exe");
        (void)tool.DeleteFileNow(ownFolder + L"\\QVUpdater.exe");
    });
}

void ProductKeyInfo(engine::StepContext& context, int create) noexcept {
    // A failed allocation ends the step; the key keeps whatever was written before it.
    RunStep(context, L"ProductKeyInfo", [&] {
        const std::wstring ownFolder = OwnFolder(context, kShortPathBuffer);
        // The key is deleted with everything below it, and its path comes from the product's data: only
        // a key below the maker's own is the product's.
        if (!engine::UseProductRegistryKey(context.productRegKey, L"ProductKeyInfo")) return;
        if (create == 0) {
            qvn::DeleteKey(qvn::kMachineRootName, context.productRegKey, true);
            return;
        }
        // Every value is written, even an empty one: the product reads them all.
        const std::wstring version = ConfigText(context.config, L"strVersion");
        WriteText(context.productRegKey, L"Version", ShortVersion(version));
        WriteText(context.productRegKey, L"FullVersion", version);
        WriteText(context.productRegKey, L"AdditionalVersion", std::wstring());
        WriteText(context.productRegKey, L"RootDir", ownFolder);
        WriteText(context.productRegKey, L"Locale", L"ko-KR");
    });
}

void ProductRegistryInfo(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; the key keeps whatever was written before it.
    RunStep(context, L"ProductRegistryInfo", [&] {
        const std::wstring productKey = engine::ScriptString(context, L"CommonData", L"PRODUCT_REGKEY");
        const std::wstring version = ConfigText(context.config, L"strVersion");
        const std::wstring productName = ConfigText(context.config, L"strProductName");
        if (version.empty() || !engine::UseProductRegistryKey(productKey, L"ProductRegistryInfo")) return;

        const std::wstring typeName = qvn::ProductTypeName(context.productType);
        WriteText(productKey, L"FullVersion", version);
        WriteText(productKey, L"ProductType", typeName);
        WriteText(productKey, L"ProductVersion", typeName + L" " + version);

        const std::wstring shortVersion = ShortVersion(version);
        if (shortVersion.empty() || productName.empty()) return;
        WriteText(productKey, L"Version", shortVersion);
        WriteText(UninstallEntryKey(productName), L"DisplayVersion", L"v" + shortVersion);
        WriteTextIfNotEmpty(productKey, L"RootDir", OwnFolder(context, kLongPathBuffer));
    });
}

void DeleteRunInfo(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; the value stays.
    RunStep(context, L"DeleteRunInfo", [&] {
        const std::wstring productName = ConfigText(context.config, L"strProductName");
        if (!productName.empty()) {
            qvn::DeleteValue(qvn::kMachineRootName, kRunKey, productName);
        } else {
            DeleteRunValuesOfTheProductFolder();
        }
    });
}

void DeleteProductState(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; the key stays.
    RunStep(context, L"DeleteProductState", [&] {
        if (!engine::UseProductRegistryKey(context.productRegKey, L"DeleteProductState")) return;
        // The product's services write their run-time state back into the key while the removal runs,
        // after the key was first deleted; this removes it for good.
        for (const wchar_t* valueName : {L"realtimeMonitorUse", L"updateRiskStatus"}) {
            if (qvn::ValueExists(qvn::kMachineRootName, context.productRegKey, valueName)) {
                qvn::DeleteValue(qvn::kMachineRootName, context.productRegKey, valueName);
            }
        }
        qvn::DeleteKey(qvn::kMachineRootName, context.productRegKey, true);
    });
}

}  // namespace cleanup

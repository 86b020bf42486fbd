/*
 * Gathers what is known about the installed product from INI-style text files, the registry and
 * the disk. Load reads install.ini first, settles the product folder (options, then install.ini,
 * then the registry, then Program Files), loads the script data and the path table, and fills the
 * names, type, trap name and extra drives, preferring install.ini values over the product's
 * configuration stores. The path-variable lookups only read the parsed path table, so they give ""
 * or an empty list until Load has found it. A table file that cannot be found is recorded in
 * problems; Load itself never fails.
 */
#include "testkit/inventory/product_facts.h"

#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "qvn/core/text_encoding.h"
#include "qvn/win/existing_file.h"
#include "qvn/win/unique_handle.h"
#include "testkit/common/profile_list_path.h"

namespace inventory {
namespace {

// Only install.ini is looked for in the install folder alone; the other two are also looked for in
// the product folder.
constexpr wchar_t kInstallIni[] = L"install.ini";
constexpr wchar_t kScriptFile[] = L"script.scd";
constexpr wchar_t kPathTableFile[] = L"ptl.dat";

// Whitespace is judged by iswspace in the current C locale; text of blanks only gives "".
std::wstring Trim(const std::wstring& text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::iswspace(text[begin])) ++begin;
    while (end > begin && std::iswspace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// A value of the product's configuration stores, whose values escape '%', CR and LF.
std::wstring StoreValue(const std::wstring& storeFile, const std::wstring& name) {
    std::wstring text;
    if (!ReadUtf8File(storeFile, text)) return {};
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        // Lines may end in CRLF; dropping the CR keeps it out of the value of the last key on the
        // line.
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        const std::size_t equals = line.find(L'=');
        // A line matches only when the text before its first '=' is exactly the name, so
        // "strProductNameX=" fails the size check and a name holding '=' never matches; the first
        // matching line wins.
        if (equals == std::wstring::npos || line.compare(0, equals, name) != 0 || equals != name.size())
            continue;
        std::wstring value;
        for (std::size_t i = equals + 1; i < line.size(); ++i) {
            // Both characters after '%' must exist, so a '%' within the last two characters is
            // kept literally; "a%25b" gives "a%b", while a lower-case "%0d" is not recognised and
            // stays as written.
            const std::wstring code = i + 2 < line.size() ? line.substr(i + 1, 2) : std::wstring();
            if (line[i] == L'%' && (code == L"25" || code == L"0D" || code == L"0A")) {
                value.push_back(code == L"25" ? L'%' : (code == L"0D" ? L'\r' : L'\n'));
                i += 2;
            } else {
                value.push_back(line[i]);
            }
        }
        return value;
    }
    // A missing name and an unreadable file both give "", the same as an empty value.
    return {};
}

// Reads through the 64-bit view of the registry; any open or read failure gives "".
std::wstring RegistryText(HKEY root, const wchar_t* subKey, const wchar_t* valueName) {
    qvn::UniqueHKey key;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, key.Put()) != ERROR_SUCCESS)
        return {};
    wchar_t buffer[1024] = {};
    // One character less than the buffer, so the result always ends in a NUL even when the stored
    // data lacks one; a longer value fails the call and gives "".
    DWORD bytes = sizeof(buffer) - sizeof(wchar_t);
    if (RegGetValueW(key.get(), nullptr, valueName, RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ, nullptr, buffer,
                     &bytes) != ERROR_SUCCESS) {
        return {};
    }
    return buffer;
}

void AddUnique(std::vector<std::wstring>& folders, const std::wstring& folder) {
    for (const std::wstring& known : folders) {
        if (qvn::EqualsIgnoreAsciiCase(known, folder)) return;
    }
    folders.push_back(folder);
}

// The profile folders of the machine's user accounts: those the profile list records (as the path module
// lists them), and any other folder beside them, so that a profile the list misses is still looked at.
std::vector<std::wstring> UserProfileFolders() {
    std::vector<std::wstring> folders;
    qvn::UniqueHKey list;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                      KEY_READ | KEY_WOW64_64KEY, list.Put()) == ERROR_SUCCESS) {
        wchar_t sid[256];
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            if (RegEnumKeyExW(list.get(), index, sid, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            // Only account SIDs starting with "S-1-5-21-" are taken from the list; other profiles
            // can still arrive through the folder scan below.
            if (std::wcsncmp(sid, L"S-1-5-21-", 9) != 0) continue;
            wchar_t raw[MAX_PATH] = {};
            DWORD bytes = sizeof(raw) - sizeof(wchar_t);
            if (RegGetValueW(list.get(), sid, L"ProfileImagePath", RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ,
                             nullptr, raw, &bytes) != ERROR_SUCCESS) {
                continue;
            }
            wchar_t expanded[MAX_PATH] = {};
            // Stored profile paths may contain environment variables; a path that fails to expand
            // is skipped.
            if (ExpandEnvironmentStringsW(raw, expanded, MAX_PATH) == 0) continue;
            AddUnique(folders, expanded);
        }
    }
    wchar_t profile[MAX_PATH] = {};
    // The current user's profile is added in case its account is missing from the list.
    if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile))) {
        AddUnique(folders, profile);
    }
    // The parent of the first folder found (e.g. C:\Users for C:\Users\A) is taken to hold the
    // profiles. Each real subdirectory there, not a junction or link, is added, so folders such as
    // Public appear as well.
    if (!folders.empty()) {
        const std::wstring& first = folders.front();
        const std::size_t slash = first.rfind(L'\\');
        if (slash != std::wstring::npos) {
            const std::wstring parent = first.substr(0, slash);
            WIN32_FIND_DATAW found;
            qvn::UniqueFindHandle find{FindFirstFileW((parent + L"\\*").c_str(), &found)};
            if (find) {
                do {
                    const std::wstring name = found.cFileName;
                    if (name == L"." || name == L".." ||
                        (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
                        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
                        continue;
                    }
                    AddUnique(folders, parent + L"\\" + name);
                } while (FindNextFileW(find.get(), &found));
            }
        }
    }
    return folders;
}

}  // namespace

bool ReadUtf8File(const std::wstring& path, std::wstring& text) {
    // Opened with full sharing, so a file another program holds open for writing can still be
    // read.
    qvn::UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return false;
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
    // A UTF-8 byte order mark is dropped; on text shorter than three bytes the compare simply
    // fails.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    text = qvn::Utf8ToWide(bytes);
    return true;
}

IniSections ParseIniText(const std::wstring& text) {
    IniSections sections;
    std::wstring section;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        // Lines are split on LF only; Trim also removes the CR of CRLF endings.
        const std::wstring line = Trim(text.substr(start, end - start));
        start = end + 1;
        // Only whole-line comments are skipped; a ';' inside a value stays part of it.
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        // A lone "[" is not a header, because its first and last character are the same '['. "[]"
        // names the section "", the same section that keys before any header fall into.
        if (line.front() == L'[' && line.back() == L']') {
            section = Trim(line.substr(1, line.size() - 2));
            // The section is created even if no key follows, so an empty section is still found.
            sections[section];
            continue;
        }
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring::npos) continue;
        const std::wstring name = Trim(line.substr(0, equals));
        if (name.empty()) continue;
        // emplace keeps the first value of a repeated name; a line such as "=x" with no name is
        // dropped, while an empty value is kept.
        sections[section].emplace(name, Trim(line.substr(equals + 1)));
    }
    return sections;
}

void ProductFacts::Load(const Options& options) {
    const std::wstring installFolder = options.installFolder;
    IniSections install;
    std::wstring text;
    const std::wstring iniPath = JoinPath(installFolder, kInstallIni);
    if (ReadUtf8File(iniPath, text)) {
        install = ParseIniText(text);
        // Set only when install.ini was read; otherwise install stays empty and every installValue
        // lookup gives "".
        installIniSource = iniPath;
    }
    // Section "Install" and the key are matched with exact letter case, because these are plain
    // map lookups.
    auto installValue = [&install](const wchar_t* key) -> std::wstring {
        const auto section = install.find(L"Install");
        if (section == install.end()) return {};
        const auto value = section->second.find(key);
        return value == section->second.end() ? std::wstring() : value->second;
    };

    // The product folder decides where the script data and the path table are found when the install
    // folder holds no copies, so it is settled first.
    productFolder = options.productFolder;
    if (productFolder.empty()) productFolder = installValue(L"ProductFolder");
    if (productFolder.empty())
        productFolder = RegistryText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vantorr\\Qelvo", L"RootDir");
    if (productFolder.empty()) {
        wchar_t programFiles[MAX_PATH] = {};
        if (SUCCEEDED(
                SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles))) {
            productFolder = std::wstring(programFiles) + L"\\Qelvo";
        }
    }
    while (productFolder.size() > 3 && productFolder.back() == L'\\') productFolder.pop_back();

    // An explicit path is the only candidate; otherwise the install folder's copy is tried before
    // the product folder's, and the first one that exists and reads wins. An empty product folder
    // makes the second candidate the bare file name.
    auto loadTable = [&](const std::wstring& explicitPath, const wchar_t* fileName, IniSections& table,
                         std::wstring& source) {
        std::vector<std::wstring> candidates;
        if (!explicitPath.empty()) {
            candidates.push_back(explicitPath);
        } else {
            candidates.push_back(JoinPath(installFolder, fileName));
            candidates.push_back(JoinPath(productFolder, fileName));
        }
        for (const std::wstring& candidate : candidates) {
            std::wstring content;
            if (qvn::IsExistingFile(candidate) && ReadUtf8File(candidate, content)) {
                table = ParseIniText(content);
                source = candidate;
                return;
            }
        }
        // The message names the first and, when there were two, the last candidate, e.g. "no
        // ptl.dat found (looked at A\ptl.dat and B\ptl.dat)".
        problems.push_back(std::wstring(L"no ") + fileName + L" found (looked at " + candidates.front() +
                           (candidates.size() > 1 ? L" and " + candidates.back() : std::wstring()) + L")");
    };
    loadTable(options.scriptFile, kScriptFile, script_, scriptSource);
    loadTable(options.pathTableFile, kPathTableFile, pathTable_, pathTableSource);

    // Depends on script_ having been loaded just above.
    scriptProductName = Script(L"CommonData", L"PRODUCT_NAME");
    const std::wstring configStore = JoinPath(productFolder, L"Config\\qvconfig_config.dat");
    const std::wstring dataStore = JoinPath(productFolder, L"Config\\qvconfig_data.dat");

    productName = installValue(L"ProductName");
    if (productName.empty()) productName = StoreValue(configStore, L"strProductName");

    std::wstring type = installValue(L"ProductType");
    if (type.empty()) type = StoreValue(configStore, L"qelvoProductType");
    // wcstol takes the leading decimal digits, so "1x" gives 1 and text without digits gives 0.
    productType = type.empty() ? 0 : std::wcstol(type.c_str(), nullptr, 10);

    trapName = installValue(L"TrapName");
    if (trapName.empty()) trapName = StoreValue(dataStore, L"currentRansomwareTrapName");

    // Comma-separated entries; each keeps only its first two characters and only when the second
    // is ':', so "D:\" gives "D:" and "D" is skipped. Empty entries from stray commas are ignored,
    // and duplicates are not removed.
    const std::wstring drives = installValue(L"Drives");
    std::size_t start = 0;
    while (start <= drives.size() && !drives.empty()) {
        std::size_t comma = drives.find(L',', start);
        if (comma == std::wstring::npos) comma = drives.size();
        std::wstring drive = Trim(drives.substr(start, comma - start));
        if (drive.size() >= 2 && drive[1] == L':') extraDrives.push_back(drive.substr(0, 2));
        start = comma + 1;
    }
}

std::wstring ProductFacts::Script(const std::wstring& section, const std::wstring& key) const {
    // Section names ignore letter case, as the script module takes them.
    for (const auto& [name, values] : script_) {
        // The whole map is scanned because its order follows exact letter case. The first section
        // matching the name that holds the key wins, and the key itself must match exactly.
        if (!qvn::EqualsIgnoreAsciiCase(name, section)) continue;
        const auto found = values.find(key);
        if (found != values.end()) return found->second;
    }
    return {};
}

// A [windows] entry has the form "CSIDL[,relative path]". A value "N,Sub\Dir" gives the shell
// folder of CSIDL N joined with "Sub\Dir"; a value without a comma gives the folder alone.
std::wstring ProductFacts::WindowsFolder(const std::wstring& name) const {
    const auto section = pathTable_.find(L"windows");
    if (section == pathTable_.end()) return {};
    const auto entry = section->second.find(name);
    if (entry == section->second.end()) return {};
    const std::wstring& value = entry->second;
    const std::size_t comma = value.find(L',');
    // With no comma, substr takes the whole value; text that is not a number parses as 0.
    const int csidl = std::wcstol(value.substr(0, comma).c_str(), nullptr, 10);
    wchar_t folder[MAX_PATH] = {};
    // A CSIDL with no folder on this machine gives "".
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    if (comma == std::wstring::npos || Trim(value.substr(comma + 1)).empty()) return folder;
    return JoinPath(folder, Trim(value.substr(comma + 1)));
}

std::wstring ProductFacts::ProductSubfolder(const std::wstring& name) const {
    const auto section = pathTable_.find(L"folders");
    if (section == pathTable_.end() || productFolder.empty()) return {};
    const auto entry = section->second.find(name);
    if (entry == section->second.end()) return {};
    // An empty [folders] value stands for the product folder itself.
    return entry->second.empty() ? productFolder : JoinPath(productFolder, entry->second);
}

std::wstring ProductFacts::Subfolder(const std::wstring& base, const std::wstring& name) const {
    const auto section = pathTable_.find(L"subfolders");
    if (section == pathTable_.end()) return {};
    const auto entry = section->second.find(name);
    // base names a [windows] entry and the [subfolders] value is joined below it; either one being
    // unknown gives "".
    const std::wstring baseFolder = WindowsFolder(base);
    if (entry == section->second.end() || baseFolder.empty()) return {};
    return JoinPath(baseFolder, entry->second);
}

std::wstring ProductFacts::FileName(const std::wstring& name) const {
    const auto section = pathTable_.find(L"files");
    if (section == pathTable_.end()) return {};
    const auto entry = section->second.find(name);
    // Returned as stored, not joined with any folder.
    return entry == section->second.end() ? std::wstring() : entry->second;
}

std::vector<std::wstring> ProductFacts::ListFolders(const std::wstring& name) const {
    std::vector<std::wstring> folders;
    const auto section = pathTable_.find(L"lists");
    if (section == pathTable_.end()) return folders;
    const auto entry = section->second.find(name);
    if (entry == section->second.end() || entry->second.empty()) return folders;
    // ProfileListPath turns the value into a path below a profile folder. The result has one entry
    // per profile folder, so each call walks the registry and the disk again.
    const std::wstring below = testkit::ProfileListPath(entry->second);
    if (below.empty()) return folders;
    for (const std::wstring& profile : UserProfileFolders()) folders.push_back(JoinPath(profile, below));
    return folders;
}

bool StartsWithFolder(const std::wstring& path, const std::wstring& folder) {
    // An empty folder never matches.
    if (folder.empty() || path.size() < folder.size()) return false;
    if (!qvn::EqualsIgnoreAsciiCase(std::wstring_view(path).substr(0, folder.size()), folder)) return false;
    // The match must end on a component boundary: "C:\Dir" matches "C:\Dir" and "C:\Dir\x" but not
    // "C:\Dirt", and a folder ending in '\' matches anything below it.
    return path.size() == folder.size() || path[folder.size()] == L'\\' || folder.back() == L'\\';
}

bool ContainsIgnoreCase(const std::wstring& text, const std::wstring& part) {
    // An empty part gives false instead of matching every text.
    if (part.empty()) return false;
    return qvn::AsciiLowerCase(text).find(qvn::AsciiLowerCase(part)) != std::wstring::npos;
}

std::wstring LastComponent(const std::wstring& path) {
    // Either separator counts; a trailing separator gives "".
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    // An empty folder returns the name unchanged; a leading '\' in name is not removed, so it can
    // double the separator.
    if (folder.empty()) return name;
    if (folder.back() == L'\\') return folder + name;
    return folder + L"\\" + name;
}

}  // namespace inventory

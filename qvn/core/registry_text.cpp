/*
 * Maps registry roots to and from their short and long names through one table, builds sub-key
 * paths, and turns string and multi-string value data into "\n"-separated text and back. Both root
 * lookups fall back to the local machine.
 */
#include "qvn/core/registry_text.h"

#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvn {
namespace {

struct RootNames {
    RegistryRoot root;
    std::wstring_view shortName;
    std::wstring_view longName;
};

constexpr RootNames kRoots[] = {
    {RegistryRoot::kClassesRoot, kClassesRootName, L"HKEY_CLASSES_ROOT"},
    {RegistryRoot::kLocalMachine, kMachineRootName, L"HKEY_LOCAL_MACHINE"},
    {RegistryRoot::kCurrentConfig, kCurrentConfigRootName, L"HKEY_CURRENT_CONFIG"},
    {RegistryRoot::kCurrentUser, kUserRootName, L"HKEY_CURRENT_USER"},
    {RegistryRoot::kUsers, kUsersRootName, L"HKEY_USERS"},
};

}  // namespace

RegistryRoot RegistryRootFromName(std::wstring_view name) noexcept {
    for (const RootNames& names : kRoots) {
        if (EqualsIgnoreAsciiCase(name, names.shortName) || EqualsIgnoreAsciiCase(name, names.longName)) {
            return names.root;
        }
    }
    // An unknown name, "HKCU" among them, gives the local machine rather than an error.
    return RegistryRoot::kLocalMachine;
}

std::wstring_view RegistryRootName(RegistryRoot root, RootNameForm form) noexcept {
    for (const RootNames& names : kRoots) {
        if (names.root == root) return form == RootNameForm::kLong ? names.longName : names.shortName;
    }
    return form == RootNameForm::kLong ? L"HKEY_LOCAL_MACHINE" : kMachineRootName;
}

std::vector<std::wstring> SubKeyPathsFromRoot(std::wstring_view subKey) {
    std::vector<std::wstring> paths;
    std::wstring current;
    std::size_t start = 0;
    // The "<=" lets the last component, after the final separator, be read. Empty components are
    // skipped, so "A", two separators, then "B" yields "A" and "A\B".
    while (start <= subKey.size()) {
        std::size_t end = subKey.find(L'\\', start);
        if (end == std::wstring_view::npos) end = subKey.size();
        if (end > start) {
            current = JoinSubKey(current, subKey.substr(start, end - start));
            paths.push_back(current);
        }
        start = end + 1;
    }
    return paths;
}

std::wstring JoinSubKey(std::wstring_view parent, std::wstring_view name) {
    std::wstring path(parent);
    if (!path.empty()) path += L'\\';
    path += name;
    return path;
}

std::wstring StringDataToText(std::wstring_view data) {
    return std::wstring(data.substr(0, data.find(L'\0')));
}

std::wstring MultiStringDataToText(std::wstring_view data) {
    std::wstring text;
    std::size_t start = 0;
    bool first = true;
    while (start < data.size()) {
        std::size_t end = data.find(L'\0', start);
        if (end == std::wstring_view::npos) end = data.size();
        // Reading stops at the first empty string, so "a", NUL, NUL, "b" gives "a" and loses "b".
        if (end == start) break;  // The empty string that closes the list.
        if (!first) text += L'\n';
        text.append(data.substr(start, end - start));
        first = false;
        start = end + 1;
    }
    return text;
}

std::wstring TextToMultiStringData(std::wstring_view text) {
    std::wstring data;
    for (const std::wstring_view piece : SplitAt(text, L'\n')) {
        // Empty strings are skipped: "a\n\nb" becomes "a", NUL, "b", NUL, NUL.
        if (piece.empty()) continue;
        data.append(piece);
        data += L'\0';
    }
    // An empty text, or one made only of line breaks, still gives two NULs: the empty list.
    if (data.empty()) data += L'\0';
    data += L'\0';
    return data;
}

}  // namespace qvn

/*
 * Applies text-only rules for Windows paths used when removing files. WithLongPathPrefix,
 * SplitPath, FolderOfPath and RebootRenameTarget reshape a path for file calls.
 * CanonicalFolderPath reduces drive and share paths to one comparable text, and PathLiesBelow and
 * JudgeFolderRemoval build their containment checks on it. None of the functions touches the file
 * system or shares state.
 */
#include "qvn/core/path_rules.h"

#include <string>

#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

bool IsDriveLetter(wchar_t c) noexcept { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

bool IsSeparator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

// "X:\" or "X:/" at the start.
bool StartsWithDrive(std::wstring_view path) noexcept {
    return path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2]);
}

bool StartsWithPrefix(std::wstring_view path, wchar_t second, wchar_t third) noexcept {
    return path.size() >= 4 && IsSeparator(path[0]) && path[1] == second && path[2] == third &&
           IsSeparator(path[3]);
}

// True when text starts with the name ignoring ASCII case, followed by a separator or the end.
bool StartsWithComponent(std::wstring_view text, std::wstring_view name) noexcept {
    if (text.size() < name.size() || !EqualsIgnoreAsciiCase(text.substr(0, name.size()), name)) return false;
    // A separator or the end must follow the name, so "UNCX" does not count as "UNC".
    return text.size() == name.size() || IsSeparator(text[name.size()]);
}

}  // namespace

std::wstring WithLongPathPrefix(std::wstring_view path) {
    // At or below 247 characters no prefix is added, whether the path is absolute or not.
    if (path.size() <= kLongPathThreshold) return std::wstring(path);
    if (path.starts_with(L"\\\\?\\") || path.starts_with(L"\\\\.\\") || path.starts_with(L"\\??\\")) {
        return std::wstring(path);
    }
    if (StartsWithDrive(path)) return L"\\\\?\\" + std::wstring(path);
    // "\\server\share\f" drops its two leading backslashes and becomes "\\?\UNC\server\share\f".
    if (path.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + std::wstring(path.substr(2));
    return std::wstring(path);
}

void SplitPath(std::wstring_view path, std::wstring& folder, std::wstring& name) {
    // Only the backslash splits here; a "/" stays inside the name.
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring_view::npos) {
        folder.clear();
        name.assign(path);
        return;
    }
    folder.assign(path.substr(0, slash));
    name.assign(path.substr(slash + 1));
}

std::wstring FolderOfPath(std::wstring_view path, DriveRootForm root) {
    const std::size_t slash = path.rfind(L'\\');
    if (slash == std::wstring_view::npos) return std::wstring();
    // For "C:\f.txt" the slash sits right after ':', so kWithBackslash yields "C:\" and kBare
    // yields "C:"; "C:\d\f" gives "C:\d" either way.
    const bool keepsBackslash = root == DriveRootForm::kWithBackslash && slash > 0 && path[slash - 1] == L':';
    return std::wstring(path.substr(0, keepsBackslash ? slash + 1 : slash));
}

std::wstring RebootRenameTarget(std::wstring_view path) {
    std::wstring folder, name;
    SplitPath(path, folder, name);
    // Only the name is checked, so a second call on an already renamed file returns it unchanged.
    if (name.find(kRebootMarker) != std::wstring::npos) return std::wstring(path);
    // For "C:\d\f.txt" this gives "C:\d\_reboot_f.txt".
    return folder + L"\\" + std::wstring(kRebootMarker) + name;
}

std::wstring UniqueNameFromDraws(int first, int second) {
    // Draws 123 and 4567 give "1234567", padded to "12345670"; draws 12345 and 67890 give
    // "1234567890", cut to "12345678".
    std::wstring name = std::to_wstring(first) + std::to_wstring(second);
    // rand() never yields a negative number; a seam or another generator might, and a name has no sign.
    std::erase(name, L'-');
    name.resize(8, L'0');
    return name;
}

bool IsLinkFolderAttributes(std::uint32_t attributes, std::wstring_view path,
                            bool xpWithProgramData) noexcept {
    constexpr std::uint32_t kLink = kAttributeDirectory | kAttributeReparsePoint;
    // Both the directory bit and the reparse-point bit must be set; a reparse-point file is not a
    // link folder here.
    if ((attributes & kLink) != kLink) return false;
    if (xpWithProgramData) {
        const std::wstring lower = AsciiLowerCase(path);
        // Any path containing this text, whether the folder itself or something below it, is
        // reported as no link.
        if (lower.find(L":\\documents and settings") != std::wstring::npos) return false;
    }
    return true;
}

std::optional<std::wstring> CanonicalFolderPath(std::wstring_view path) {
    std::wstring_view rest = path;
    if (StartsWithPrefix(rest, L'\\', L'?') || StartsWithPrefix(rest, L'?', L'?') ||
        StartsWithPrefix(rest, L'\\', L'.')) {
        rest.remove_prefix(4);
        if (StartsWithComponent(rest, L"UNC")) {
            rest.remove_prefix(3);
            // Leave "\\" + server... for the share reading below.
            if (rest.empty()) return std::nullopt;
            // For "\\?\UNC\srv\sh" the rest is "\srv\sh", so one more "\" makes "\\srv\sh", which
            // is then read again as a share path.
            std::wstring unc = L"\\" + std::wstring(rest);
            return CanonicalFolderPath(unc);
        }
        // Only a drive path or a bare "X:" may follow a prefix; anything else is refused.
        if (!StartsWithDrive(rest) && !(rest.size() == 2 && IsDriveLetter(rest[0]) && rest[1] == L':')) {
            return std::nullopt;
        }
    }

    std::wstring head;
    std::size_t minComponents = 0;
    if (rest.size() >= 2 && IsDriveLetter(rest[0]) && rest[1] == L':') {
        // "X:" alone or "X:name" is relative to the drive's current folder: not understood.
        if (rest.size() > 2 && !IsSeparator(rest[2])) return std::nullopt;
        // Only the whole input "X:" is refused; the same text after a prefix, as in "\\?\C:", is
        // the drive root "C:\".
        if (rest.size() == 2 && path.size() == 2) return std::nullopt;
        // The drive letter is upper-cased so that "c:\x" and "C:\x" give the same text.
        head = std::wstring(1, AsciiToUpper(rest[0])) + L":";
        rest.remove_prefix(2);
    } else if (rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1])) {
        head = L"\\";
        rest.remove_prefix(2);
        // Server and share are never taken away by "..".
        minComponents = 2;

    } else {
        return std::nullopt;
    }

    std::vector<std::wstring> components;
    bool serverIsDot = false;
    while (!rest.empty()) {
        std::size_t end = 0;
        while (end < rest.size() && !IsSeparator(rest[end])) ++end;
        std::wstring_view name = rest.substr(0, end);
        // The separator is skipped as well, unless the name ran to the end of the text.
        rest.remove_prefix(end < rest.size() ? end + 1 : end);
        // Empty names from repeated or trailing separators add nothing, and neither does ".".
        if (name.empty() || name == L".") continue;
        if (name == L"..") {
            // For a drive path, ".." above the root is dropped: "C:\..\a" gives "C:\a".
            if (components.size() > minComponents) components.pop_back();
            continue;
        }
        // A first share name made only of dots and spaces, such as "..." or ". ", is noted here
        // because the trimming below makes it vanish and would promote the share to server.
        if (head == L"\\" && components.empty() && name.find_first_not_of(L". ") == std::wstring_view::npos) {
            serverIsDot = true;
        }
        while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.remove_suffix(1);
        // A name of only dots and spaces names its folder again.
        if (name.empty()) continue;
        components.emplace_back(name);
    }
    // "?" and "." name prefixes, never a server; dots were trimmed from names above, so check the raw text.
    if (head == L"\\" && (components.empty() || components.front() == L"?" || serverIsDot))
        return std::nullopt;

    std::wstring canonical = head;
    for (const std::wstring& name : components) canonical += L"\\" + name;
    // A drive root keeps its backslash, as "C:\". A share always has a server at this point, so
    // its text ends in a name.
    if (head.size() == 2 && components.empty()) canonical += L"\\";
    return canonical;
}

bool PathLiesBelow(std::wstring_view base, std::wstring_view path) {
    const std::optional<std::wstring> canonicalBase = CanonicalFolderPath(base);
    const std::optional<std::wstring> canonicalPath = CanonicalFolderPath(path);
    if (!canonicalBase || !canonicalPath) return false;
    // The trailing "\" keeps "C:\Qelvo2" from counting as below "C:\Qelvo"; "C:\" already ends in
    // one.
    const std::wstring prefix = canonicalBase->back() == L'\\' ? *canonicalBase : *canonicalBase + L"\\";
    return canonicalPath->size() > prefix.size() &&
           EqualsIgnoreAsciiCase(std::wstring_view(*canonicalPath).substr(0, prefix.size()), prefix);
}

const wchar_t* FolderRemovalVerdictName(FolderRemovalVerdict verdict) noexcept {
    switch (verdict) {
        case FolderRemovalVerdict::kAllowed:
            return L"allowed";
        case FolderRemovalVerdict::kUnrecognised:
            return L"not a drive or share path";
        case FolderRemovalVerdict::kDriveRoot:
            return L"a drive root";
        case FolderRemovalVerdict::kShareRoot:
            return L"a share root";
        case FolderRemovalVerdict::kProtected:
            return L"a system folder or a folder holding one";
    }
    // Reached only for a value outside the enumerators, for example one cast from an integer.
    return L"unknown";
}

FolderRemovalVerdict JudgeFolderRemoval(std::wstring_view path,
                                        const std::vector<std::wstring>& protectedFolders,
                                        std::wstring* matched) {
    const std::optional<std::wstring> canonical = CanonicalFolderPath(path);
    if (!canonical) return FolderRemovalVerdict::kUnrecognised;
    // After canonicalising, only a drive root such as "C:\" is three characters long with ':'
    // second.
    if (canonical->size() == 3 && (*canonical)[1] == L':') return FolderRemovalVerdict::kDriveRoot;
    if (canonical->starts_with(L"\\\\")) {
        // "\\server" or "\\server\share".
        std::size_t separators = 0;
        // Counts the "\" characters after the leading pair: "\\srv" has 0, "\\srv\sh" has 1, and
        // "\\srv\sh\d" has 2.
        for (std::size_t i = 2; i < canonical->size(); ++i) separators += (*canonical)[i] == L'\\';
        if (separators <= 1) return FolderRemovalVerdict::kShareRoot;
    }
    for (const std::wstring& folder : protectedFolders) {
        const std::optional<std::wstring> guarded = CanonicalFolderPath(folder);
        // A protected entry that cannot be understood protects nothing.
        if (!guarded) continue;
        // Protected when equal, or when the protected folder lies inside the path.
        const bool equal = EqualsIgnoreAsciiCase(*guarded, *canonical);
        const std::wstring withSeparator = canonical->back() == L'\\' ? *canonical : *canonical + L"\\";
        // For the path "C:\Windows", a protected "C:\Windows\System32" starts with "C:\Windows\"
        // and refuses the removal; "C:\Windows2" does not.
        const bool holds = guarded->size() > withSeparator.size() &&
                           EqualsIgnoreAsciiCase(guarded->substr(0, withSeparator.size()), withSeparator);
        if (equal || holds) {
            // Reports the entry as the caller gave it, not its canonical form.
            if (matched) *matched = folder;
            return FolderRemovalVerdict::kProtected;
        }
    }
    return FolderRemovalVerdict::kAllowed;
}

}  // namespace qvn

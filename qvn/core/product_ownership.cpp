/*
 * Decides whether names from the product's data select the product's own registry keys, firewall
 * rules, file extensions and service images. IsProductServiceImage first resolves the image path
 * with ServiceImageFile. It then accepts the image when it lies inside an owned folder, is a
 * driver file directly in the drivers folder, or is the agent program directly in a folder of the
 * agent's name. Every folder rule passes through OwnedFolder before any comparison, and names
 * compare ignoring ASCII case.
 */
#include "qvn/core/product_ownership.h"

#include <algorithm>
#include <iterator>

#include "qvn/core/path_rules.h"
#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvn {
namespace {

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) {
    // The size check comes first, so a text shorter than the prefix never matches.
    return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The blanks around a rule name or an image path.
constexpr std::wstring_view kBlanks = L" \t";

// A folder that may hold the product's files: understood, and neither a drive root nor a share root.
std::optional<std::wstring> OwnedFolder(std::wstring_view folder) {
    if (folder.empty()) return std::nullopt;
    const FolderRemovalVerdict verdict = JudgeFolderRemoval(folder, {});
    // Any verdict other than kAllowed refuses the folder; allowed folders are canonicalised like
    // the image path, so both sides compare in the same form.
    if (verdict != FolderRemovalVerdict::kAllowed) return std::nullopt;
    return CanonicalFolderPath(folder);
}

bool IsWithin(const std::wstring& path, const std::wstring& folder) {
    // The separator must sit right after the folder, with at least one character after it: for
    // folder "C:\Prod", "C:\Prod\a.exe" passes, while "C:\Product\a.exe" and "C:\Prod\" do not.
    return path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
           EqualsIgnoreAsciiCase(std::wstring_view(path).substr(0, folder.size()), folder);
}

// The longest extension the association takes.
constexpr std::size_t kMaxExtensionLength = 32;

// The types Windows runs as programs, hands to a script host or opens in a way of its own (their class
// keys, such as "exefile", "batfile", "regfile" and "txtfile", are the system's).
// clang-format off
constexpr std::wstring_view kSystemExtensions[] = {
    L"exe", L"com", L"bat", L"cmd", L"pif", L"scr", L"lnk", L"url", L"dll", L"ocx", L"sys", L"drv", L"efi",
    L"cpl", L"msc", L"msi", L"msp", L"mst", L"js", L"jse", L"vb", L"vbs", L"vbe", L"wsf", L"wsh", L"ws",
    L"wsc", L"sct", L"ps1", L"psm1", L"psd1", L"ps1xml", L"psc1", L"hta", L"jar", L"reg", L"inf", L"ini",
    L"scf", L"shs", L"shb", L"chm", L"hlp", L"cer", L"crt", L"der", L"application", L"appref-ms", L"xbap",
    L"gadget", L"txt", L"htm", L"html", L"mht", L"mhtml", L"xml", L"library-ms", L"search-ms",
    L"searchconnector-ms", L"settingcontent-ms"
};
// clang-format on

bool IsExtensionCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
           c == L'-';
}

}  // namespace

bool IsProductExtensionName(std::wstring_view extension) {
    // Checked in order: length 1 to 32, then characters, then the system list. "EXE" passes the
    // first two and is refused by the third; "my.ext" already fails on its full stop.
    if (extension.empty() || extension.size() > kMaxExtensionLength) return false;
    if (!std::all_of(extension.begin(), extension.end(), IsExtensionCharacter)) return false;
    return std::none_of(
        std::begin(kSystemExtensions), std::end(kSystemExtensions),
        [extension](std::wstring_view system) { return EqualsIgnoreAsciiCase(extension, system); });
}

bool IsKeyBelowMakerKey(std::wstring_view key, std::wstring_view makerName) {
    if (makerName.empty()) return false;
    const std::vector<std::wstring> paths = SubKeyPathsFromRoot(key);
    std::vector<std::wstring_view> components;
    std::size_t start = 0;
    for (const std::wstring& path : paths) {
        // Every path is a prefix of the last one, and doubled separators are already gone, so each
        // component is the slice from the previous path's end plus one to this path's end.
        // "SOFTWARE\Maker\Prod" gives paths of 8, 14 and 19 characters and components starting at
        // 0, 9 and 15.
        components.push_back(std::wstring_view(paths.back()).substr(start, path.size() - start));
        start = path.size() + 1;
    }
    for (std::wstring_view component : components) {
        // A single "." or ".." component refuses the whole key, wherever it stands.
        if (component == L"." || component == L"..") return false;
    }
    auto is = [&](std::size_t index, std::wstring_view name) {
        return index < components.size() && EqualsIgnoreAsciiCase(components[index], name);
    };
    if (!is(0, L"SOFTWARE")) return false;
    // At least three components are needed, so the maker's key "SOFTWARE\<maker>" itself is
    // refused and only keys below it pass; the 32-bit form needs four for the same reason.
    if (is(1, makerName)) return components.size() >= 3;
    return is(1, L"WOW6432Node") && is(2, makerName) && components.size() >= 4;
}

bool IsNetshRuleName(std::wstring_view name) {
    const std::wstring_view trimmed = Trim(name, kBlanks);
    if (trimmed.empty()) return false;
    // The quote test runs on the untrimmed name and the "all" test on the trimmed one, so " ALL "
    // is refused too.
    if (name.find(L'"') != std::wstring_view::npos) return false;
    return !EqualsIgnoreAsciiCase(trimmed, L"all");
}

std::optional<std::wstring> ServiceImageFile(std::wstring_view imagePath, std::wstring_view windowsFolder) {
    std::wstring_view text = Trim(imagePath, kBlanks);
    // A quoted path ends at the closing quotation mark, which drops any arguments after it, and a
    // missing closing mark refuses the text. Unquoted text is kept whole.
    if (!text.empty() && text.front() == L'"') {
        const std::size_t close = text.find(L'"', 1);
        if (close == std::wstring_view::npos) return std::nullopt;
        text = text.substr(1, close - 1);
    }
    if (text.empty()) return std::nullopt;
    std::wstring full;
    if (StartsWithIgnoreCase(text, L"\\SystemRoot\\")) {
        // "\SystemRoot\" is 12 characters, and dropping 11 keeps its final backslash, so
        // "\SystemRoot\System32\x.sys" becomes the Windows folder followed by "\System32\x.sys".
        full = std::wstring(windowsFolder) + std::wstring(text.substr(11));
    } else if (StartsWithIgnoreCase(text, L"%SystemRoot%\\")) {
        // The same with the 13-character "%SystemRoot%\", dropping 12.
        full = std::wstring(windowsFolder) + std::wstring(text.substr(12));
    } else if (text.front() != L'\\' && !(text.size() >= 2 && text[1] == L':')) {
        // Relative to the Windows folder, as the service manager reads a driver's path.
        full = std::wstring(windowsFolder) + L"\\" + std::wstring(text);
    } else {
        // A path that starts with a backslash, or with a drive letter and colon, is taken as it
        // stands.
        full = std::wstring(text);
    }
    // Any variable left would be expanded by whoever reads the path, to something this check never saw.
    if (full.find(L'%') != std::wstring::npos) return std::nullopt;
    return CanonicalFolderPath(full);
}

bool IsProductServiceImage(std::wstring_view imagePath, std::wstring_view windowsFolder,
                           const ProductImageRules& rules) {
    const std::optional<std::wstring> image = ServiceImageFile(imagePath, windowsFolder);
    if (!image) return false;
    for (const std::wstring& folder : rules.folders) {
        // Each folder rule is judged on its own: a refused one is skipped and does not stop the
        // others.
        const std::optional<std::wstring> owned = OwnedFolder(folder);
        if (owned && IsWithin(*image, *owned)) return true;
    }
    std::wstring folder;
    std::wstring name;
    SplitPath(*image, folder, name);
    if (name.empty()) return false;
    auto sameName = [&](const std::wstring& candidate) {
        return !candidate.empty() && EqualsIgnoreAsciiCase(candidate, name);
    };
    // The image's folder must equal the drivers folder exactly, so a driver file in a subfolder of
    // it does not count.
    if (const std::optional<std::wstring> drivers = OwnedFolder(rules.driversFolder);
        drivers && EqualsIgnoreAsciiCase(*drivers, folder) &&
        std::any_of(rules.driverFileNames.begin(), rules.driverFileNames.end(), sameName)) {
        return true;
    }
    std::wstring parent;
    std::wstring folderName;
    SplitPath(folder, parent, folderName);
    // Only the last component of the image's folder is compared, so "<any path>\<agent folder
    // name>\<agent file name>" matches wherever that folder stands.
    return sameName(rules.agentFileName) && !rules.agentFolderName.empty() &&
           EqualsIgnoreAsciiCase(folderName, rules.agentFolderName);
}

}  // namespace qvn

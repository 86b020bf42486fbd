#include "qvn/core/product_ownership.h"

#include <algorithm>

#include "qvn/core/path_rules.h"
#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

std::wstring_view TrimBlanks(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) text.remove_suffix(1);
    return text;
}

// A folder that may hold the product's files: understood, and neither a drive root nor a share root.
std::optional<std::wstring> OwnedFolder(std::wstring_view folder) {
    if (folder.empty()) return std::nullopt;
    const FolderRemovalVerdict verdict = JudgeFolderRemoval(folder, {});
    if (verdict != FolderRemovalVerdict::kAllowed) return std::nullopt;
    return CanonicalFolderPath(folder);
}

bool IsWithin(const std::wstring& path, const std::wstring& folder) {
    return path.size() > folder.size() + 1 && path[folder.size()] == L'\\' &&
           EqualsIgnoreAsciiCase(std::wstring_view(path).substr(0, folder.size()), folder);
}

}  // namespace

bool IsKeyBelowMakerKey(std::wstring_view key, std::wstring_view makerName) {
    if (makerName.empty()) return false;
    const std::vector<std::wstring> paths = SubKeyPathsFromRoot(key);
    std::vector<std::wstring_view> components;
    std::size_t start = 0;
    for (const std::wstring& path : paths) {
        components.push_back(std::wstring_view(paths.back()).substr(start, path.size() - start));
        start = path.size() + 1;
    }
    for (std::wstring_view component : components) {
        if (component == L"." || component == L"..") return false;
    }
    auto is = [&](std::size_t index, std::wstring_view name) {
        return index < components.size() && EqualsIgnoreAsciiCase(components[index], name);
    };
    if (!is(0, L"SOFTWARE")) return false;
    if (is(1, makerName)) return components.size() >= 3;
    return is(1, L"WOW6432Node") && is(2, makerName) && components.size() >= 4;
}

bool IsNetshRuleName(std::wstring_view name) {
    const std::wstring_view trimmed = TrimBlanks(name);
    if (trimmed.empty()) return false;
    if (name.find(L'"') != std::wstring_view::npos) return false;
    return !EqualsIgnoreAsciiCase(trimmed, L"all");
}

std::optional<std::wstring> ServiceImageFile(std::wstring_view imagePath, std::wstring_view windowsFolder) {
    std::wstring_view text = TrimBlanks(imagePath);
    if (!text.empty() && text.front() == L'"') {
        const std::size_t close = text.find(L'"', 1);
        if (close == std::wstring_view::npos) return std::nullopt;
        text = text.substr(1, close - 1);
    }
    if (text.empty()) return std::nullopt;
    std::wstring full;
    if (StartsWithIgnoreCase(text, L"\\SystemRoot\\")) {
        full = std::wstring(windowsFolder) + std::wstring(text.substr(11));
    } else if (StartsWithIgnoreCase(text, L"%SystemRoot%\\")) {
        full = std::wstring(windowsFolder) + std::wstring(text.substr(12));
    } else if (text.front() != L'\\' && !(text.size() >= 2 && text[1] == L':')) {
        // Relative to the Windows folder, as the service manager reads a driver's path.
        full = std::wstring(windowsFolder) + L"\\" + std::wstring(text);
    } else {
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
    if (const std::optional<std::wstring> drivers = OwnedFolder(rules.driversFolder);
        drivers && EqualsIgnoreAsciiCase(*drivers, folder) &&
        std::any_of(rules.driverFileNames.begin(), rules.driverFileNames.end(), sameName)) {
        return true;
    }
    std::wstring parent;
    std::wstring folderName;
    SplitPath(folder, parent, folderName);
    return sameName(rules.agentFileName) && !rules.agentFolderName.empty() &&
           EqualsIgnoreAsciiCase(folderName, rules.agentFolderName);
}

}  // namespace qvn

// The names the uninstaller acts on outside the product come from data others can write: a service's image
// path from the registry, the product key and the firewall rule name from the product's data, the folders
// from the path module. Whatever they hold, a service image counts as the product's only when its one
// canonical path (no ".", "..", variable or doubled separator left, the same when canonicalised again)
// lies strictly inside a product folder that is neither a drive nor a share root, or is one of the
// product's driver files in the drivers folder, or its agent program in the agent's folder; a key counts
// only below "SOFTWARE\<maker>\" (or its 32-bit twin) with no "." or ".." on its way; a rule name that
// passes holds no quotation mark and is not "all"; and an extension that passes is 1 to 32 ASCII letters,
// digits, '_' or '-' and none of the system's program types.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "qvn/core/path_rules.h"
#include "qvn/core/product_ownership.h"
#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"
#include "text_pieces.h"

namespace {

constexpr wchar_t kWindows[] = L"C:\\Windows";
constexpr wchar_t kMaker[] = L"Vantorr";

bool StartsWithIgnoreCase(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && qvn::EqualsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool EndsWithIgnoreCase(std::wstring_view text, std::wstring_view suffix) {
    return text.size() >= suffix.size() &&
           qvn::EqualsIgnoreAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

// A drive root "X:\", a drive path "X:\a\b" or a share path "\\server\share\a" whose names are all plain: no
// empty name, no "." or "..", none ending in a dot or a space, no "/" and no variable.
bool IsPlainCanonical(const std::wstring& path) {
    if (path.find_first_of(L"/%") != std::wstring::npos) return false;
    std::size_t start;
    if (path.size() >= 2 && path[1] == L':') {
        if (!(path[0] >= L'A' && path[0] <= L'Z')) return false;
        if (path.size() == 3 && path[2] == L'\\') return true;  // the drive's root
        start = 2;
    } else if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\') {
        start = 1;
    } else {
        return false;
    }
    while (start < path.size()) {
        if (path[start] != L'\\') return false;
        const std::size_t end = std::min(path.find(L'\\', start + 1), path.size());
        const std::wstring_view name = std::wstring_view(path).substr(start + 1, end - start - 1);
        if (name.empty() || name == L"." || name == L".." || name.back() == L'.' || name.back() == L' ')
            return false;
        start = end;
    }
    return true;
}

// A drive root "X:" or "X:\", or a share root "\\server\share".
bool IsRoot(const std::wstring& canonical) {
    if (canonical.size() >= 2 && canonical[1] == L':') return canonical.size() <= 3;
    std::size_t separators = 0;
    for (std::size_t i = 2; i < canonical.size(); ++i) separators += canonical[i] == L'\\';
    return separators < 2;
}

void CheckServiceImage(const std::wstring& imagePath, const std::wstring& extraFolder) {
    const std::optional<std::wstring> image = qvn::ServiceImageFile(imagePath, kWindows);
    if (image) {
        if (!IsPlainCanonical(*image)) std::abort();
        if (qvn::CanonicalFolderPath(*image) != image) std::abort();
    }

    qvn::ProductImageRules rules;
    rules.folders = {L"C:\\Program Files\\Vantorr\\Qelvo", L""};
    if (!extraFolder.empty()) rules.folders.push_back(extraFolder);
    rules.driversFolder = L"C:\\Windows\\System32\\drivers";
    rules.driverFileNames = {L"qvrtw.sys", L"", L"qvelam.sys"};
    rules.agentFileName = L"QsmAgent.exe";
    rules.agentFolderName = L"QSM";
    if (!qvn::IsProductServiceImage(imagePath, kWindows, rules)) return;
    if (!image) std::abort();

    const std::optional<std::wstring> extra = qvn::CanonicalFolderPath(extraFolder);
    const bool inProduct = StartsWithIgnoreCase(*image, L"C:\\Program Files\\Vantorr\\Qelvo\\");
    const bool inExtra = extra && !IsRoot(*extra) && image->size() > extra->size() + 1 &&
                         StartsWithIgnoreCase(*image, *extra + L"\\");
    const bool driver = qvn::EqualsIgnoreAsciiCase(*image, L"C:\\Windows\\System32\\drivers\\qvrtw.sys") ||
                        qvn::EqualsIgnoreAsciiCase(*image, L"C:\\Windows\\System32\\drivers\\qvelam.sys");
    const bool agent = EndsWithIgnoreCase(*image, L"\\QSM\\QsmAgent.exe") && image->size() > 17;
    if (!inProduct && !inExtra && !driver && !agent) std::abort();
}

void CheckKey(const std::wstring& key) {
    if (!qvn::IsKeyBelowMakerKey(key, kMaker)) return;
    const std::vector<std::wstring> paths = qvn::SubKeyPathsFromRoot(key);
    if (paths.empty()) std::abort();
    const std::wstring& plain = paths.back();
    const std::wstring direct = std::wstring(L"SOFTWARE\\") + kMaker + L"\\";
    const std::wstring twin = std::wstring(L"SOFTWARE\\WOW6432Node\\") + kMaker + L"\\";
    if (!(plain.size() > direct.size() && StartsWithIgnoreCase(plain, direct)) &&
        !(plain.size() > twin.size() && StartsWithIgnoreCase(plain, twin))) {
        std::abort();
    }
    const std::wstring wrapped = L"\\" + plain + L"\\";
    if (wrapped.find(L"\\.\\") != std::wstring::npos || wrapped.find(L"\\..\\") != std::wstring::npos)
        std::abort();
}

void CheckRuleName(const std::wstring& name) {
    if (!qvn::IsNetshRuleName(name)) return;
    if (name.find(L'"') != std::wstring::npos) std::abort();
    std::size_t begin = name.find_first_not_of(L" \t");
    if (begin == std::wstring::npos) std::abort();
    const std::size_t end = name.find_last_not_of(L" \t");
    if (qvn::EqualsIgnoreAsciiCase(std::wstring_view(name).substr(begin, end - begin + 1), L"all"))
        std::abort();
}

void CheckExtension(const std::wstring& extension) {
    if (!qvn::IsProductExtensionName(extension)) return;
    if (extension.empty() || extension.size() > 32) std::abort();
    for (const wchar_t c : extension) {
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                           c == L'_' || c == L'-';
        if (!plain) std::abort();
    }
    for (const wchar_t* system :
         {L"exe", L"bat", L"cmd", L"com", L"scr", L"vbs", L"js", L"ps1", L"reg", L"lnk"}) {
        if (qvn::EqualsIgnoreAsciiCase(extension, system)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Registry strings as the registry holds them: UTF-16LE units; one name a line (service image path,
    // key, rule name, a further product folder and an extension), each also tried alone.
    const std::wstring text = qvn::Utf16LeToWide(qvn::ByteSpan(data, size));
    const std::vector<std::wstring> pieces = fuzz::NonEmptyPieces(text);
    const auto piece = [&](std::size_t i) { return i < pieces.size() ? pieces[i] : std::wstring(); };
    CheckServiceImage(piece(0), piece(3));
    CheckServiceImage(text, std::wstring());
    CheckKey(piece(1));
    CheckKey(text);
    CheckRuleName(piece(2));
    CheckRuleName(text);
    CheckExtension(piece(4));
    CheckExtension(text);
    return 0;
}

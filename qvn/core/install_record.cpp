#include "qvn/core/install_record.h"

#include <cstdint>

#include "qvn/core/path_rules.h"
#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvn {
namespace {

bool IsSeparator(wchar_t c) noexcept { return c == L'\\' || c == L'/'; }

// The reserved device names ("CON", "NUL", "COM1", ...): Windows reads a path whose last name is one of
// them, with or without an extension, as the device, wherever the path lies. The name counts up to its
// first dot or colon, without the blanks before it; digits of either kind count for the numbered ones.
bool IsDeviceName(std::wstring_view name) noexcept {
    name = name.substr(0, name.find_first_of(L".:"));
    while (!name.empty() && name.back() == L' ') name.remove_suffix(1);
    const auto is = [&](std::wstring_view device) { return EqualsIgnoreAsciiCase(name, device); };
    if (is(L"CON") || is(L"PRN") || is(L"AUX") || is(L"NUL") || is(L"CONIN$") || is(L"CONOUT$")) return true;
    if (name.size() != 4) return false;
    const std::wstring_view stem = name.substr(0, 3);
    if (!EqualsIgnoreAsciiCase(stem, L"COM") && !EqualsIgnoreAsciiCase(stem, L"LPT")) return false;
    const wchar_t digit = name[3];
    return (digit >= L'0' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
}

// Whether Windows reads every name of the path as it is written. It drops the dots and spaces that end the
// last name and one dot that ends any other, which the canonical form (dropping them all everywhere)
// does not follow: "Qelvo \x" names a folder beside "Qelvo". And a device name is no file at all.
bool NamesReadAsWritten(std::wstring_view path) noexcept {
    std::size_t start = 0;
    std::wstring_view last;
    while (start <= path.size()) {
        std::size_t end = start;
        while (end < path.size() && !IsSeparator(path[end])) ++end;
        const std::wstring_view name = path.substr(start, end - start);
        if (name != L"." && name != L".." && !name.empty() && (name.back() == L'.' || name.back() == L' '))
            return false;
        last = name;
        start = end + 1;
    }
    return !IsDeviceName(last);
}

}  // namespace

bool IsRecordLineBlank(wchar_t c) noexcept {
    switch (static_cast<std::uint32_t>(c)) {
        case 0x09:
        case 0x0B:
        case 0x0C:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

std::optional<std::vector<std::wstring>> InstallRecordLines(std::wstring_view sectionText) {
    if (sectionText.empty() || sectionText.size() > kLongestWholeSectionText) return std::nullopt;
    std::vector<std::wstring> lines;
    for (const std::wstring_view line : SplitAt(sectionText, L'\n'))
        lines.emplace_back(TrimIf(line, IsRecordLineBlank));
    return lines;
}

std::optional<std::wstring> InstallRecordPath(std::wstring_view base, std::wstring_view line) {
    std::wstring path(base);
    path += L'\\';
    path += line;
    if (path.size() <= 4 || !NamesReadAsWritten(path) || !PathLiesBelow(base, path)) return std::nullopt;
    return path;
}

}  // namespace qvn

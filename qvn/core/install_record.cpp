#include "qvn/core/install_record.h"

#include <cstdint>

#include "qvn/core/path_rules.h"

namespace qvn {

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
    std::size_t start = 0;
    while (start <= sectionText.size()) {
        std::size_t end = sectionText.find(L'\n', start);
        if (end == std::wstring_view::npos) end = sectionText.size();
        std::size_t first = start;
        std::size_t last = end;
        while (first < last && IsRecordLineBlank(sectionText[first])) ++first;
        while (last > first && IsRecordLineBlank(sectionText[last - 1])) --last;
        lines.emplace_back(sectionText.substr(first, last - first));
        start = end + 1;
    }
    return lines;
}

std::optional<std::wstring> InstallRecordPath(std::wstring_view base, std::wstring_view line) {
    std::wstring path(base);
    path += L'\\';
    path += line;
    if (path.size() <= 4 || !PathLiesBelow(base, path)) return std::nullopt;
    return path;
}

}  // namespace qvn

#include "qvn/core/boot_execute.h"

#include <vector>

#include "qvn/core/text_encoding.h"

namespace qvn {

bool RemoveBootExecuteEntries(const std::wstring& text, const std::wstring& fileName, std::wstring& kept) {
    const std::wstring lowerName = AsciiLowerCase(fileName);
    std::vector<std::wstring> entries;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(L'\n', start);
        entries.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) break;
        start = end + 1;
    }
    kept.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (AsciiLowerCase(entries[i]).find(lowerName) != std::wstring::npos) continue;
        kept += entries[i];
        if (i + 1 < entries.size()) kept += L'\n';
    }
    return !kept.empty();
}

}  // namespace qvn

/*
 * Drops matching entries from the boot-execute text, comparing lower-cased copies and keeping the
 * rest in order.
 */
#include "qvn/core/boot_execute.h"

#include <vector>

#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvn {

bool RemoveBootExecuteEntries(const std::wstring& text, const std::wstring& fileName, std::wstring& kept) {
    const std::wstring lowerName = AsciiLowerCase(fileName);
    const std::vector<std::wstring_view> entries = SplitAt(text, L'\n');
    kept.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (AsciiLowerCase(entries[i]).find(lowerName) != std::wstring::npos) continue;
        kept += entries[i];
        // Example: "a\nb\nc" without "c" gives "a\nb\n", since the separator depends on the
        // entry's position in the original list.
        if (i + 1 < entries.size()) kept += L'\n';
    }
    return !kept.empty();
}

}  // namespace qvn

/*
 * Reads the entries of the pending-rename value, builds the source text that a scheduled deletion
 * of a path carries, and filters deletion pairs by that source. Entries pass from
 * PendingRenameEntries into DropScheduledDeletions, whose kept list holds the remaining entries in
 * their original order.
 */
#include "qvn/core/pending_renames.h"

#include <algorithm>

#include "qvn/core/multi_string.h"
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

char16_t FoldUnit(char16_t c) noexcept {
    // Folds only ASCII letters; every other code unit compares exactly.
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool EqualFolded(std::u16string_view a, std::u16string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (FoldUnit(a[i]) != FoldUnit(b[i])) return false;
    }
    return true;
}

// The entry names the path itself or something inside it. A bare prefix is not enough: the folder
// "...\Qelvo" must not take "...\Qelvo2\..." of another program with it.
bool IsSameOrInsideFolded(std::u16string_view text, std::u16string_view path) noexcept {
    if (path.empty() || path.size() > text.size()) return false;
    if (!EqualFolded(text.substr(0, path.size()), path)) return false;
    // With the path "C:\Qelvo", both "C:\Qelvo\a" and "C:\Qelvo" match, but "C:\Qelvo2\a" does
    // not; a path ending in "\" matches any text that starts with it.
    return text.size() == path.size() || path.back() == u'\\' || text[path.size()] == u'\\';
}

}  // namespace

std::vector<std::u16string> PendingRenameEntries(ByteSpan data) {
    std::vector<std::u16string> entries = SplitMultiStringUnits(data);
    // Well-formed "a\0\0\0" splits as "a", "", "" and loses the last entry; "a\0\0" without its
    // closing NUL gives "a", "" and keeps both.
    if (entries.size() % 2 == 1 && entries.back().empty()) entries.pop_back();
    return entries;
}

std::u16string ScheduledDeletionSource(std::wstring_view path) {
    std::wstring_view rest = path;
    std::u16string source = u"\\??\\";
    if (rest.starts_with(L"\\\\?\\") || rest.starts_with(L"\\??\\")) {
        rest.remove_prefix(4);
    } else if (rest.starts_with(L"\\\\") && !rest.starts_with(L"\\\\.\\")) {
        rest.remove_prefix(2);
        source += u"UNC\\";
    }
    source += WideToUtf16(rest);
    return source;
}

PendingRenameFilterResult DropScheduledDeletions(const std::vector<std::u16string>& entries,
                                                 std::u16string_view source, bool partialMatch) {
    PendingRenameFilterResult result;
    result.kept.reserve(entries.size());
    std::size_t i = 0;
    // Steps over pairs only; i stops at the index of an unpaired last entry, if there is one.
    for (; i + 1 < entries.size(); i += 2) {
        const std::u16string& from = entries[i];
        const std::u16string& to = entries[i + 1];
        const bool ours =
            to.empty() && (partialMatch ? IsSameOrInsideFolded(from, source) : EqualFolded(from, source));
        if (ours) {
            ++result.droppedPairs;
            continue;
        }
        result.kept.push_back(from);
        result.kept.push_back(to);
    }
    // An unpaired last entry belongs to nobody we know of: it stays.
    if (i < entries.size()) result.kept.push_back(entries[i]);
    return result;
}

}  // namespace qvn

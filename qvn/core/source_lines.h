// The line-based text sources of the product's data (script sources, skin string tables): UTF-8, an
// optional byte-order mark, one entry a line; blank lines and lines starting with '#' or ';' are comments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qvn/core/text_encoding.h"

namespace qvn {

// The text without blanks, tabs, carriage returns and line feeds at either end.
inline std::wstring TrimBlanks(std::wstring_view text) {
    const auto blank = [](wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; };
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    return std::wstring(text.substr(begin, end - begin));
}

// Calls entry(lineNumber, line) for each line that is not a comment, trimmed, with its number counted
// from 1 over every line of the text. An entry that answers false ends the walk, and the answer is false.
template <typename Entry>
bool ForEachSourceLine(std::string_view text, Entry&& entry) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const std::size_t end = text.find('\n');
        const std::wstring line = TrimBlanks(Utf8ToWide(text.substr(0, end)));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line[0] == L'#' || line[0] == L';') continue;
        if (!entry(lineNumber, line)) return false;
    }
    return true;
}

}  // namespace qvn

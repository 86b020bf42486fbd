// The line-based text sources of the product's data (script sources, skin string tables): UTF-8, an
// optional byte-order mark, one entry a line; blank lines and lines starting with '#' or ';' are comments.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvn {

// The blanks trimmed from a source line and from the names and values in it.
inline constexpr std::wstring_view kSourceLineBlanks = L" \t\r\n";

// Calls entry(lineNumber, line) for each line that is not a comment, trimmed, with its number counted
// from 1 over every line of the text. An entry that answers false ends the walk, and the answer is false.
template <typename Entry>
bool ForEachSourceLine(std::string_view text, Entry&& entry) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::size_t lineNumber = 0;
    // A text that ends in a line break ends in an empty piece, which is not a line; being empty, it is
    // passed over below before it could be one.
    for (const std::string_view piece : SplitAt(text, '\n')) {
        ++lineNumber;
        const std::wstring line(Trim(Utf8ToWide(piece), kSourceLineBlanks));
        if (line.empty() || line[0] == L'#' || line[0] == L';') continue;
        if (!entry(lineNumber, line)) return false;
    }
    return true;
}

}  // namespace qvn

// Shared by the fuzzers and the corpus replay: the pieces of a "\n"-separated text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The text's non-empty "\n"-separated pieces, in order.
inline std::vector<std::wstring> NonEmptyPieces(std::wstring_view text) {
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring_view::npos) end = text.size();
        if (end > start) pieces.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace fuzz

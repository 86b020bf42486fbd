// Trimming a text and splitting it into pieces. Each reader says which characters it trims: the readers
// differ on purpose (a record line keeps its carriage return, a serial number its line breaks), and the
// sets are named where they are used.
#pragma once

#include <string_view>
#include <vector>

namespace qvn {

// The C locale's white space: blank, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::wstring_view kWhiteSpace = L" \t\n\v\f\r";

// The text without any of `blanks` at either end; empty when it holds nothing else.
[[nodiscard]] std::wstring_view Trim(std::wstring_view text, std::wstring_view blanks) noexcept;
[[nodiscard]] std::string_view Trim(std::string_view text, std::string_view blanks) noexcept;

// The same for blanks that a test names, for sets too large to list.
template <typename IsBlank>
[[nodiscard]] std::wstring_view TrimIf(std::wstring_view text, IsBlank isBlank) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The pieces between the separators, in order, empty ones included: n separators give n + 1 pieces, so an
// empty text is one empty piece and a text that ends in a separator ends in an empty piece.
[[nodiscard]] std::vector<std::wstring_view> SplitAt(std::wstring_view text, wchar_t separator);
[[nodiscard]] std::vector<std::string_view> SplitAt(std::string_view text, char separator);

}  // namespace qvn

/*
 * Trims and splits narrow or wide text into views of the input, with no copying, so the results
 * are valid only while the input is.
 */
#include "qvn/core/trim_and_split.h"

namespace qvn {
namespace {

template <typename View>
View TrimOf(View text, View blanks) noexcept {
    const std::size_t first = text.find_first_not_of(blanks);
    // Text made only of blanks, or empty text, gives an empty view.
    if (first == View::npos) return View();
    const std::size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

template <typename View>
std::vector<View> SplitOf(View text, typename View::value_type separator) {
    std::vector<View> pieces;
    for (;;) {
        const std::size_t end = text.find(separator);
        // Every separator ends a piece, so n separators give n + 1 pieces: "a\n\nb" gives "a", ""
        // and "b", a trailing separator gives a final empty piece, and empty text gives one empty
        // piece.
        pieces.push_back(text.substr(0, end));
        if (end == View::npos) return pieces;
        // Skipping one past the separator keeps it out of the next piece.
        text.remove_prefix(end + 1);
    }
}

}  // namespace

std::wstring_view Trim(std::wstring_view text, std::wstring_view blanks) noexcept {
    return TrimOf(text, blanks);
}

std::string_view Trim(std::string_view text, std::string_view blanks) noexcept {
    return TrimOf(text, blanks);
}

std::vector<std::wstring_view> SplitAt(std::wstring_view text, wchar_t separator) {
    return SplitOf(text, separator);
}

std::vector<std::string_view> SplitAt(std::string_view text, char separator) {
    return SplitOf(text, separator);
}

}  // namespace qvn

#include "qvn/win/format_text.h"

#include <cstdio>
#include <cwchar>
#include <vector>

namespace qvn {

namespace {

// What one message may hold at most, whatever the caller allows.
constexpr std::size_t kMostChars = 1 << 16;

}  // namespace

std::wstring FormatWideText(const wchar_t* format, va_list args, std::size_t maxChars) noexcept {
    if (format == nullptr) return {};
    try {
        // One character more than the limit shows whether the text was cut. The C runtime's wide printf
        // answers -1 both when the text does not fit and on a formatting error; a text that does not fit
        // fills the buffer to its last character, an error does not.
        const std::size_t limit = maxChars < kMostChars ? maxChars : kMostChars;
        std::vector<wchar_t> buffer(limit + 1, L'\0');
        const int written = _vsnwprintf(buffer.data(), buffer.size(), format, args);
        if (written >= 0 && static_cast<std::size_t>(written) <= limit) {
            return std::wstring(buffer.data(), static_cast<std::size_t>(written));
        }
        if (buffer[limit] == L'\0') return {};
        return std::wstring(buffer.data(), limit);
    } catch (...) {
        return {};
    }
}

}  // namespace qvn

#include "qvn/win/format_text.h"

#include <cstdio>
#include <cwchar>
#include <vector>

namespace qvn {

std::wstring FormatWideText(const wchar_t* format, va_list args, std::size_t maxChars) noexcept {
    if (format == nullptr) return {};
    try {
        // Measure first, so that no message is cut by a fixed buffer before the limit applies.
        va_list lengthArgs;
        va_copy(lengthArgs, args);
        const int length = _vscwprintf(format, lengthArgs);
        va_end(lengthArgs);
        if (length < 0) return {};
        std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1);
        const int written = _vsnwprintf(buffer.data(), buffer.size(), format, args);
        if (written < 0) return {};
        std::wstring text(buffer.data(), static_cast<std::size_t>(written));
        if (text.size() > maxChars) text.resize(maxChars);
        return text;
    } catch (...) {
        return {};
    }
}

}  // namespace qvn

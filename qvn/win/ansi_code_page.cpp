// The system's own ANSI conversion for the portable core's Windows build.
#include <windows.h>

#include "qvn/core/text_encoding.h"

namespace qvn {

// Asks the system for the output size with a null buffer first, then converts into a string of
// exactly that size; a failed size query gives an empty string.
std::string WideToAnsi(std::wstring_view text) {
    // The counting call fails on a zero length, so empty input returns at once.
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int needed = WideCharToMultiByte(CP_ACP, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring AnsiToWide(std::string_view bytes) {
    if (bytes.empty()) return {};
    const int length = static_cast<int>(bytes.size());
    const int needed = MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, nullptr, 0);
    if (needed <= 0) return {};
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), length, out.data(), needed);
    return out;
}

}  // namespace qvn

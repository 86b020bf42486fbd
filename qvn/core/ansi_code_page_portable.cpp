// Windows-1252 stands in for the ANSI code page where there is no Windows to ask.
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

// Windows-1252 bytes 0x80 to 0x9F; 0 marks the five bytes that the code page leaves undefined.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

char ToCp1252(char32_t c) noexcept {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
    for (int i = 0; i < 32; ++i) {
        if (kCp1252High[i] != 0 && kCp1252High[i] == c) return static_cast<char>(0x80 + i);
    }
    return '?';
}

}  // namespace

std::string WideToAnsi(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    const std::u16string units = WideToUtf16(text);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t unit = units[i];
        // A surrogate pair is one character and becomes one '?', as the system's conversion does.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            ++i;
            out.push_back('?');
            continue;
        }
        out.push_back(ToCp1252(unit));
    }
    return out;
}

std::wstring AnsiToWide(std::string_view bytes) {
    std::u16string units;
    units.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        // The five undefined bytes map to the control characters of the same value, as Windows maps them.
        const char16_t high = value >= 0x80 && value < 0xA0 ? kCp1252High[value - 0x80] : 0;
        units.push_back(high != 0 ? high : static_cast<char16_t>(value));
    }
    return Utf16ToWide(units);
}

}  // namespace qvn

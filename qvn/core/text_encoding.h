// Conversions between wide text and the byte encodings of the product's formats.
//
// Wide text is std::wstring: UTF-16 code units where wchar_t has 16 bits (Windows), code points where it
// has 32 (Linux). Byte formats always convert through these functions, so both builds read and write
// the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "qvn/core/bytes.h"

namespace qvn {

// UTF-8 as Windows' converter writes it: an unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string WideToUtf8(std::wstring_view text);

// Invalid sequences become U+FFFD, one for each maximal invalid subpart, as Windows' converter does.
[[nodiscard]] std::wstring Utf8ToWide(std::string_view bytes);

// The text as UTF-16 code units (surrogate pairs for characters beyond the basic plane).
[[nodiscard]] std::u16string WideToUtf16(std::wstring_view text);
[[nodiscard]] std::wstring Utf16ToWide(std::u16string_view units);

// UTF-16LE bytes, no terminator. Reading ignores a trailing odd byte.
[[nodiscard]] Bytes WideToUtf16Le(std::wstring_view text);
[[nodiscard]] std::wstring Utf16LeToWide(ByteSpan bytes);

// The text in the system's ANSI code page, unmappable characters as '?'. On Windows this is the system's
// own conversion; elsewhere Windows-1252 stands in for it.
[[nodiscard]] std::string WideToAnsi(std::wstring_view text);
// The text of bytes in the system's ANSI code page; the same stand-in elsewhere.
[[nodiscard]] std::wstring AnsiToWide(std::string_view bytes);

// Letter case as the system's _wcsicmp and towlower fold it in the C locale: ASCII letters only.
[[nodiscard]] constexpr wchar_t AsciiToLower(wchar_t c) noexcept {
    return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}
[[nodiscard]] constexpr wchar_t AsciiToUpper(wchar_t c) noexcept {
    return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}
[[nodiscard]] bool EqualsIgnoreAsciiCase(std::wstring_view a, std::wstring_view b) noexcept;
[[nodiscard]] std::wstring AsciiLowerCase(std::wstring_view text);

// Copies the text, up to its first NUL, into a fixed buffer of `chars` characters, cut to leave room for
// the terminator, and terminates it; what follows the terminator is left as it was. Nothing is written
// when `chars` is 0.
void CopyCutToFit(wchar_t* buffer, std::size_t chars, std::wstring_view text) noexcept;

}  // namespace qvn

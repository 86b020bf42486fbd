// Hexadecimal text to and from bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qvn/core/bytes.h"

namespace qvn {

// Two upper-case digits per byte ("%02X").
[[nodiscard]] std::string ToHexUpper(ByteSpan bytes);
[[nodiscard]] std::wstring ToHexUpperW(ByteSpan bytes);

// Strict form for our own tools: an even number of hexadecimal digits, nothing else.
[[nodiscard]] std::optional<Bytes> ParseHexStrict(std::string_view text);

// The product's lenient form: the text is cut into pairs of characters (the last one may be a single
// character) and each pair is read as C's wcstol reads it in base 16: leading white space, an optional
// sign and an optional "0x" are accepted, reading stops at the first character that is no digit, and
// a pair without digits reads as 0. The value is kept modulo 256. Garbage in gives bytes, not failure;
// the cipher's length rules then decide whether they mean anything.
[[nodiscard]] Bytes ParseHexPairsLenient(std::wstring_view text);

}  // namespace qvn

// The silent-removal token: a date enciphered under the machine identifier, given on the command line
// as "/" followed by hexadecimal. Only a caller that knows this machine's identifier can make one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvn {

// The token's text: the hex after the "/" read pair by pair as the system's wcstoul reads it, deciphered
// under the identifier's UTF-16LE bytes, read as UTF-16LE up to the first zero character. Empty when it
// does not decipher.
[[nodiscard]] std::wstring ReadSilentToken(std::wstring_view hexAfterSlash,
                                           std::wstring_view machineIdentifier);

// The text as _wtoi64 reads it: leading white space, an optional sign, decimal digits up to the first
// other character; 0 when there are none; saturated at the 64-bit limits.
[[nodiscard]] std::int64_t ParseInt64Like_wtoi64(std::wstring_view text) noexcept;

// An eight-digit date from 20000000 to 20999999.
[[nodiscard]] bool IsTokenDateInWindow(std::wstring_view tokenText) noexcept;

// Ordinal comparison of UTF-16 units: true only when the token's text is strictly greater.
[[nodiscard]] bool IsTokenAfter(std::wstring_view tokenText, std::wstring_view databaseDate) noexcept;

// The hex (without the "/") of a token for the date on the machine with this identifier.
[[nodiscard]] std::optional<std::wstring> MakeSilentToken(std::wstring_view date,
                                                          std::wstring_view machineIdentifier);

}  // namespace qvn

/*
 * Produces and reads a token holding a date text, enciphered with a machine identifier as the key
 * and written as upper-case hex. It also offers checks on the recovered text: a numeric range test
 * and an ordering against another date text. MakeSilentToken and ReadSilentToken are inverses when
 * given the same identifier.
 */
#include "qvn/core/silent_token.h"

#include <limits>

#include "qvn/core/crypt_tool.h"
#include "qvn/core/hex.h"
#include "qvn/core/text_encoding.h"

namespace qvn {

std::wstring ReadSilentToken(std::wstring_view hexAfterSlash, std::wstring_view machineIdentifier) {
    const Bytes cipher = ParseHexPairsLenient(hexAfterSlash);
    // The identifier's UTF-16LE bytes serve directly as the key, so the same identifier must be
    // given when reading.
    const Bytes key = WideToUtf16Le(machineIdentifier);
    Bytes plain;
    if (!CryptTool{}.Decrypt(cipher, plain, ByteSpan{key})) return {};
    // Fewer than two bytes cannot hold even one UTF-16 unit.
    if (plain.size() < 2) return {};
    std::wstring text = Utf16LeToWide(plain);
    const std::size_t zero = text.find(L'\0');
    // Text after the first NUL is dropped.
    if (zero != std::wstring::npos) text.resize(zero);
    return text;
}

std::int64_t ParseInt64Like_wtoi64(std::wstring_view text) noexcept {
    std::size_t pos = 0;
    while (pos < text.size() && (text[pos] == L' ' || (text[pos] >= L'\t' && text[pos] <= L'\r'))) ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) {
        negative = text[pos] == L'-';
        ++pos;
    }
    // Accumulate as a negative number, whose range reaches one further than the positive one.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool overflow = false;
    for (; pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9'; ++pos) {
        const int digit = text[pos] - L'0';
        // Rejects a digit that would push the value below kMin. For "9223372036854775808", the
        // value after 18 digits is -922337203685477580, which equals (kMin + 8) / 10, so it passes
        // and becomes kMin. The caller gets max when positive.
        if (value < (kMin + digit) / 10) {
            overflow = true;
            // The remaining digits are still consumed, so overflow always saturates.
            continue;
        }
        value = value * 10 - digit;
    }
    if (overflow) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (negative) return value;
    return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
}

bool IsTokenDateInWindow(std::wstring_view tokenText) noexcept {
    const std::int64_t offset = ParseInt64Like_wtoi64(tokenText) - 20000000;
    // Accepts parsed values from 20000000 through 20999999; 21000000 fails.
    return offset >= 0 && offset < 1000000;
}

bool IsTokenAfter(std::wstring_view tokenText, std::wstring_view databaseDate) noexcept {
    const std::u16string token = WideToUtf16(tokenText);
    const std::u16string date = WideToUtf16(databaseDate);
    // Compares UTF-16 code units, not numbers, so this only matches numeric order for texts of
    // equal length; "9" counts as after "10".
    return token.compare(date) > 0;
}

std::optional<std::wstring> MakeSilentToken(std::wstring_view date, std::wstring_view machineIdentifier) {
    if (date.empty() || machineIdentifier.empty()) return std::nullopt;
    const Bytes plain = WideToUtf16Le(date);
    const Bytes key = WideToUtf16Le(machineIdentifier);
    Bytes cipher;
    if (!CryptTool{}.Encrypt(plain, cipher, ByteSpan{key})) return std::nullopt;
    // Upper-case hex of the cipher bytes, which ReadSilentToken parses back.
    return ToHexUpperW(cipher);
}

}  // namespace qvn

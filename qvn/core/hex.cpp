/*
 * Converts between bytes and hexadecimal text. Encoding looks up each nibble in one upper-case
 * digit table. Strict parsing rejects any odd length or non-digit, while lenient parsing reads
 * fixed two-character slices through ReadPair, which follows base-16 wcstol for such short texts.
 * HexDigitValue, shared by both parsers, accepts either letter case.
 */
#include "qvn/core/hex.h"

namespace qvn {
namespace {

constexpr char kUpperDigits[] = "0123456789ABCDEF";

int HexDigitValue(wchar_t c) noexcept {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// The C locale's isspace set: space and the characters tab through carriage return.
bool IsCSpace(wchar_t c) noexcept { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// wcstol(pair, nullptr, 16) for a text of at most two characters.
std::uint8_t ReadPair(std::wstring_view pair) noexcept {
    std::size_t pos = 0;
    while (pos < pair.size() && IsCSpace(pair[pos])) ++pos;
    bool negative = false;
    if (pos < pair.size() && (pair[pos] == L'+' || pair[pos] == L'-')) {
        negative = pair[pos] == L'-';
        ++pos;
    }
    // A "0x" prefix with no digit after it reads as the single digit 0, which the loop below yields.
    long value = 0;
    while (pos < pair.size()) {
        const int digit = HexDigitValue(pair[pos]);
        if (digit < 0) break;
        value = value * 16 + digit;
        ++pos;
    }
    // Example: "-1" reads 1, is negated to -1, and the mask keeps 0xFF; "-F" gives 0xF1.
    if (negative) value = -value;
    return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

std::string ToHexUpper(ByteSpan bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(kUpperDigits[b >> 4]);
        out.push_back(kUpperDigits[b & 0x0F]);
    }
    return out;
}

std::wstring ToHexUpperW(ByteSpan bytes) {
    std::wstring out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out.push_back(static_cast<wchar_t>(kUpperDigits[b >> 4]));
        out.push_back(static_cast<wchar_t>(kUpperDigits[b & 0x0F]));
    }
    return out;
}

std::optional<Bytes> ParseHexStrict(std::string_view text) {
    // An odd length fails before any byte is produced, so a cut text never yields a partial
    // result.
    if (text.size() % 2 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(static_cast<unsigned char>(text[i]));
        const int low = HexDigitValue(static_cast<unsigned char>(text[i + 1]));
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

Bytes ParseHexPairsLenient(std::wstring_view text) {
    Bytes out;
    out.reserve((text.size() + 1) / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        // substr clamps at the end, so an odd-length text ends with a one-character pair: "ABC"
        // gives 0xAB and 0x0C.
        out.push_back(ReadPair(text.substr(i, 2)));
    }
    return out;
}

}  // namespace qvn

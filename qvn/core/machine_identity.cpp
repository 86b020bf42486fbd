/*
 * Turns what a drive reports into a trimmed serial text and derives a machine identifier from a
 * source text. The two serial readers cut the field out of raw answer bytes and pass it through
 * TrimSerial. IsPlaceholderDiskSerial lets a caller set aside serials on a fixed list.
 * MachineIdentifier hashes the text with ComputeMd5 and appends its length.
 */
#include "qvn/core/machine_identity.h"

#include <array>
#include <cstdio>

#include "qvn/core/hex.h"
#include "qvn/core/md5.h"
#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvn {
namespace {

// White space, but not the line breaks: a serial number keeps those.
constexpr std::string_view kSerialBlanks = " \t\v\f";

}  // namespace

std::string TrimSerial(std::string_view serial) { return std::string(Trim(serial, kSerialBlanks)); }

bool IsPlaceholderDiskSerial(std::string_view serial) noexcept {
    static constexpr std::array<std::string_view, 4> kPlaceholders = {
        "CP-5723_Port_0_1_0_J", "01415926535897932384", "00000000000000000001", "00000000000000"};
    // Comparison is exact and case-sensitive, so a serial that still carries blanks or differs in
    // case does not match.
    for (const std::string_view placeholder : kPlaceholders) {
        if (serial == placeholder) return true;
    }
    return false;
}

std::string SerialFromIdentifyData(ByteSpan identify) {
    constexpr std::size_t kFirstWord = 10;
    constexpr std::size_t kWords = 10;
    // The field ends at byte (10 + 10) * 2 = 40; shorter data yields an empty serial rather than a
    // partial one.
    if (identify.size() < (kFirstWord + kWords) * 2) return {};
    std::string serial;
    serial.reserve(kWords * 2);
    for (std::size_t word = kFirstWord; word < kFirstWord + kWords; ++word) {
        // Identify data holds little-endian words whose text runs high byte first.
        serial.push_back(static_cast<char>(identify[word * 2 + 1]));
        serial.push_back(static_cast<char>(identify[word * 2]));
    }
    return TrimSerial(serial);
}

std::optional<std::string> SerialFromDeviceDescriptor(ByteSpan answer) {
    constexpr std::size_t kSerialOffsetField = 24;
    if (answer.size() < kSerialOffsetField + 4) return std::nullopt;
    const std::uint32_t offset = ReadLe32(answer.data() + kSerialOffsetField);
    // Offset 0 means the descriptor names no serial; an offset at or past the end would read
    // outside the answer.
    if (offset == 0 || offset >= answer.size()) return std::nullopt;
    std::size_t end = offset;
    while (end < answer.size() && answer[end] != 0) ++end;
    // A text that runs to the end of the answer without its terminator was cut off: not a serial.
    if (end == answer.size()) return std::nullopt;
    return TrimSerial(std::string_view(reinterpret_cast<const char*>(answer.data()) + offset, end - offset));
}

std::wstring MachineIdentifier(std::wstring_view source) {
    const std::string ansi = WideToAnsi(source);
    // Hashes at most as many bytes as the source has characters, and never more than the
    // conversion produced.
    const std::size_t hashed = source.size() < ansi.size() ? source.size() : ansi.size();
    const Md5Digest digest = ComputeMd5(ByteSpan{reinterpret_cast<const std::uint8_t*>(ansi.data()), hashed});
    char length[8];
    // Only the low 16 bits of the length are written: 300 characters give "012C", and 65537 give
    // "0001".
    std::snprintf(length, sizeof length, "%04X", static_cast<unsigned>(source.size() & 0xFFFF));
    std::wstring identifier = ToHexUpperW(digest);
    for (const char* c = length; *c != '\0'; ++c) identifier.push_back(static_cast<wchar_t>(*c));
    return identifier;
}

}  // namespace qvn

/*
 * Checks ReadGlobalBlockField. The function reads a field of little-endian UTF-16 units at a byte
 * offset in a block, up to a given number of characters, and stops earlier at a NUL unit. It then
 * decodes the units with the hex form that StringCryptToolW::Encode writes. Every failure returns
 * an empty string. Such failures include a field that would run past the block, a zero character
 * count, non-hex units and a cut ciphertext.
 */
#include "qvn/core/global_block.h"

#include <gtest/gtest.h>

#include <string>

#include "qvn/core/string_crypt_tool.h"

namespace qvn {
namespace {

std::wstring Hex(const std::wstring& text) {
    std::wstring hex;
    // The test builds its fields with the same encoder the reader decodes. A failed Encode is
    // reported here but still returns whatever was written.
    EXPECT_TRUE(StringCryptToolW().Encode(text, hex));
    return hex;
}

// A block of `bytes` bytes filled with `fill`, with the units of `field` written at `offset`.
Bytes BlockWith(std::size_t bytes, std::size_t offset, std::u16string_view field, std::uint8_t fill = 0) {
    Bytes block(bytes, fill);
    for (std::size_t i = 0; i < field.size(); ++i) {
        // The low byte of each unit goes first, so u"A" becomes 41 00.
        block[offset + 2 * i] = static_cast<std::uint8_t>(field[i]);
        block[offset + 2 * i + 1] = static_cast<std::uint8_t>(field[i] >> 8);
    }
    return block;
}

std::u16string Units(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

TEST(GlobalBlockTest, OnlyExactlyEncipheredFieldsInsideTheBlockRead) {
    // The folder contains characters beyond ASCII, so the round trip covers more than single-byte
    // text.
    const std::wstring folder = L"C:\\Program Files\\Qelvo \x00E9\x4E2D";
    const std::wstring hex = Hex(folder);
    std::wstring lower = hex;
    // Only the letters A to F are lowered, so the second case differs from the first in its hex
    // letters alone.
    for (wchar_t& c : lower) c = (c >= L'A' && c <= L'F') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    struct Case {
        const char* what;
        Bytes block;
        std::size_t offset;
        std::size_t chars;
        std::wstring expected;
    };
    // Traced limits: a block of 2100 bytes with offset 8 holds 1046 characters (8+2·1046 = 2100).
    // Asking for 1047 needs 2102 bytes and fails. An offset of 2102 already lies past the end.
    // Where the fill is 0x41, each unit after the field reads 0x4141, and only the character count
    // stops the reader before reaching them.
    const Case cases[] = {
        {"terminated field", BlockWith(2100, 8, Units(hex)), 8, 1024, folder},
        {"lower-case digits", BlockWith(2100, 8, Units(lower)), 8, 1024, folder},
        {"field filled to its end", BlockWith(8 + 2 * hex.size(), 8, Units(hex), 0x41), 8, hex.size(),
         folder},
        {"terminator missing: the next bytes are not read", BlockWith(2100, 8, Units(hex), 0x41), 8,
         hex.size(), folder},
        {"cut ciphertext", BlockWith(2100, 8, Units(hex.substr(0, hex.size() - 2))), 8, 1024, L""},
        {"field longer than the block", BlockWith(2100, 8, Units(hex)), 8, 1047, L""},
        {"offset past the block", BlockWith(2100, 8, Units(hex)), 2102, 0, L""},
        {"not hex", BlockWith(2100, 8, u"C:\\Qelvo"), 8, 1024, L""},
        {"a digit of another script",
         BlockWith(2100, 8, Units(hex.substr(0, 2)) + u"\xFF10" + Units(hex.substr(3))), 8, 1024, L""},
        {"empty field", BlockWith(2100, 8, u""), 8, 1024, L""},
        {"no characters asked for", BlockWith(2100, 8, Units(hex)), 8, 0, L""},
        {"an empty block, which has no bytes at all", Bytes(), 0, 0, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case must give exactly the decoded text, or an empty string when the field cannot
        // be read.
        EXPECT_EQ(ReadGlobalBlockField(c.block, c.offset, c.chars), c.expected);
    }
    // A text with a NUL inside reads up to it.
    const std::wstring withNul(L"C:\\Q\0rest", 9);
    // The decoded text is cut at its first NUL, so "rest" is dropped.
    EXPECT_EQ(ReadGlobalBlockField(BlockWith(2100, 8, Units(Hex(withNul))), 8, 1024), L"C:\\Q");
}

}  // namespace
}  // namespace qvn

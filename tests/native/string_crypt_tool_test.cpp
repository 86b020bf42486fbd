/*
 * StringCryptToolW::Encode turns text into UTF-8, enciphers it with no key given and writes
 * upper-case hex. Decode reads the hex back in either case and reverses those steps, and DigestHex
 * gives the MD5 of the text's ANSI bytes in upper-case hex. Each method fails on empty input and
 * leaves its output empty, and a Decode that fails on a malformed length leaves it empty too.
 */
#include "qvn/core/string_crypt_tool.h"

#include <gtest/gtest.h>

#include "qvn/core/crypt_tool.h"
#include "qvn/core/hex.h"
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

TEST(StringCryptToolTest, EncodeDecodeRoundTripsAnyText) {
    // Covers non-ASCII text, a character beyond the basic plane and a 300-character text that
    // spans many blocks.
    const std::wstring texts[] = {
        L"a",
        L"C:\\Program Files\\Qelvo\\",
        L"Qelvo caf\u00e9 \u4e2d\u6587 \u0416",
        L"emoji \U0001F600 beyond the basic plane",
        std::wstring(300, L'x'),
    };
    const StringCryptToolW tool;
    for (const std::wstring& text : texts) {
        std::wstring hex, back;
        ASSERT_TRUE(tool.Encode(text, hex));
        // The output holds only upper-case hex digits.
        EXPECT_EQ(hex.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos);
        ASSERT_TRUE(tool.Decode(hex, back));
        EXPECT_EQ(back, text);
    }
}

TEST(StringCryptToolTest, EncodeEnciphersTheUtf8Bytes) {
    std::wstring hex;
    ASSERT_TRUE(StringCryptToolW{}.Encode(L"\u00e9t\u00e9", hex));  // 5 UTF-8 bytes
    const Bytes cipher = *ParseHexStrict(WideToUtf8(hex));
    // Five bytes take part of one 16-byte block, and one more byte is added; here it comes first
    // and holds the plain length 5.
    ASSERT_EQ(cipher.size(), 17u);
    EXPECT_EQ(cipher[0], 5);
    Bytes plain;
    // Deciphering takes no key argument, the same as Encode.
    ASSERT_TRUE(CryptTool{}.Decrypt(cipher, plain));
    EXPECT_EQ(plain, (Bytes{0xC3, 0xA9, 't', 0xC3, 0xA9}));
}

TEST(StringCryptToolTest, EmptyTextsFail) {
    const StringCryptToolW tool;
    std::wstring out = L"stale";
    EXPECT_FALSE(tool.Encode(L"", out));
    EXPECT_TRUE(out.empty());
    out = L"stale";
    EXPECT_FALSE(tool.Decode(L"", out));
    EXPECT_TRUE(out.empty());
    out = L"stale";
    EXPECT_FALSE(tool.DigestHex(L"", out));
    EXPECT_TRUE(out.empty());
}

TEST(StringCryptToolTest, DecodeReadsLowerCaseAndRejectsMalformedLengths) {
    const StringCryptToolW tool;
    std::wstring hex, back;
    ASSERT_TRUE(tool.Encode(L"value", hex));
    std::wstring lower = AsciiLowerCase(hex);
    ASSERT_TRUE(tool.Decode(lower, back));
    EXPECT_EQ(back, L"value");

    // 33 characters read as 17 pairs: a valid length, but the tail byte 0 fits no ciphertext.
    EXPECT_FALSE(tool.Decode(std::wstring(33, L'0'), back));
    // Garbage pairs read as zero bytes; 16 of them decipher to garbage, not to a failure.
    EXPECT_TRUE(tool.Decode(std::wstring(32, L'z'), back));
    // A cut text gives a length that fits neither form.
    EXPECT_FALSE(tool.Decode(hex.substr(0, 20), back));
    // The failing decode emptied back, which still held the garbage from the call before.
    EXPECT_TRUE(back.empty());
}

TEST(StringCryptToolTest, DigestHexIsMd5OfTheAnsiBytes) {
    std::wstring hex;
    ASSERT_TRUE(StringCryptToolW{}.DigestHex(L"abc", hex));
    // These are the known MD5 values for these inputs, so the digest runs over the plain bytes
    // with nothing added.
    EXPECT_EQ(hex, L"900150983CD24FB0D6963F7D28E17F72");
    ASSERT_TRUE(StringCryptToolW{}.DigestHex(L"message digest", hex));
    EXPECT_EQ(hex, L"F96B697D7CB7938D525A2F31AAF161D0");
}

}  // namespace
}  // namespace qvn

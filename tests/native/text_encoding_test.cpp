/*
 * Checks conversions between wide text, UTF-8, UTF-16LE bytes and the ANSI code page, with
 * Windows-1252 standing in for ANSI off Windows, and that malformed input is replaced rather than
 * rejected. It also covers ASCII-only case folding, CopyCutToFit's copy into a fixed buffer, and
 * hex output with a strict and a lenient parser.
 */
#include "qvn/core/text_encoding.h"

#include <gtest/gtest.h>

#include "qvn/core/hex.h"

namespace qvn {
namespace {

TEST(TextEncodingTest, Utf8RoundTripsEveryPlane) {
    const std::wstring text = L"A\u00e9\u0416\u4e2d\U0001F600z";
    const std::string utf8 = WideToUtf8(text);
    // The characters take one, two, two, three and four bytes in turn, then one for z.
    EXPECT_EQ(utf8, "A\xC3\xA9\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80z");
    EXPECT_EQ(Utf8ToWide(utf8), text);
}

TEST(TextEncodingTest, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string bytes;
        std::wstring expected;
    };
    // A byte that cannot begin a valid sequence becomes its own U+FFFD, and so does each
    // continuation byte after it; an overlong form, an encoded surrogate and a value past U+10FFFF
    // therefore give one per byte. A valid start cut short gives a single U+FFFD, and the next
    // character is kept.
    const Case cases[] = {
        {"\xFF"
         "a",
         L"\uFFFDa"},
        {"\xC0\xAF", L"\uFFFD\uFFFD"},            // overlong '/'
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xE4\xB8", L"\uFFFD"},                  // truncated at the end
        {"\xE4\xB8"
         "b",
         L"\uFFFDb"},                                       // truncated before a character
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8ToWide(c.bytes), c.expected)
            << ToHexUpper(ByteSpan{reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()});
    }
}

TEST(TextEncodingTest, Utf16LeBytesAndOddTail) {
    // U+1F600 is written as the surrogate pair D83D DE00, each unit low byte first.
    EXPECT_EQ(WideToUtf16Le(L"A\u00e9\U0001F600"), (Bytes{0x41, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE}));
    // The odd trailing byte 0x42 is dropped.
    EXPECT_EQ(Utf16LeToWide(Bytes{0x41, 0, 0xE9, 0, 0x3D, 0xD8, 0x00, 0xDE, 0x42}), L"A\u00e9\U0001F600");
    // An unpaired surrogate read from a format is written back unchanged.
    const Bytes lone = {0x00, 0xD8, 0x41, 0x00};
    // A high surrogate with no low one after it survives the trip through UTF-16LE unchanged, but
    // UTF-8 can only hold it as U+FFFD.
    EXPECT_EQ(WideToUtf16Le(Utf16LeToWide(lone)), lone);
    EXPECT_EQ(WideToUtf8(Utf16LeToWide(lone)),
              "\xEF\xBF\xBD"
              "A");
}

TEST(TextEncodingTest, CaseFoldingIsAsciiOnly) {
    // Only A to Z and a to z fold, so É and é stay different, and texts of different lengths never
    // match.
    EXPECT_TRUE(EqualsIgnoreAsciiCase(L"GlobalSpace", L"gLOBALsPACE"));
    EXPECT_FALSE(EqualsIgnoreAsciiCase(L"\u00c9", L"\u00e9"));
    EXPECT_FALSE(EqualsIgnoreAsciiCase(L"ab", L"abc"));
    EXPECT_EQ(AsciiLowerCase(L"AGENT_SERVICE_\u00c9"), L"agent_service_\u00c9");
}

TEST(TextEncodingTest, AnsiConversionOfAsciiIsIdentity) {
    EXPECT_EQ(WideToAnsi(L"1A2B3C4D"), "1A2B3C4D");
#ifndef _WIN32
    // Without Windows, Windows-1252 stands in for the ANSI code page.
    EXPECT_EQ(WideToAnsi(L"caf\u00e9 \u20ac \u4e2d \U0001F600"), "caf\xE9 \x80 ? ?");
#endif
    EXPECT_EQ(AnsiToWide("C:\\Program Files\\Qelvo"), L"C:\\Program Files\\Qelvo");
#ifndef _WIN32
    // 0x81 has no character in Windows-1252 and comes back as U+0081.
    EXPECT_EQ(AnsiToWide("caf\xE9 \x80 \x81"), L"caf\u00e9 \u20ac \u0081");
#endif
}

// chars is the buffer's room including the NUL. At most chars − 1 characters are copied, up to the
// text's first NUL, and a NUL follows them; the rest of the buffer keeps its old contents, and a
// room of 0 writes nothing. "abcdef" into 4 gives "abc" and a NUL.
TEST(TextEncodingTest, CopyCutToFitCutsAtTheBufferOrTheFirstNulAndKeepsTheRest) {
    struct Case {
        std::wstring text;
        std::size_t chars;
        std::wstring expected;  // the whole buffer of four after the copy, which starts as "####"
    };
    const Case cases[] = {
        {L"", 4, std::wstring(L"\0###", 4)},
        {L"ab", 4, std::wstring(L"ab\0#", 4)},
        {L"abc", 4, std::wstring(L"abc\0", 4)},
        {L"abcdef", 4, std::wstring(L"abc\0", 4)},
        {std::wstring(L"a\0bc", 4), 4, std::wstring(L"a\0##", 4)},
        {L"abc", 1, std::wstring(L"\0###", 4)},
        {L"abc", 0, L"####"},
    };
    for (const Case& c : cases) {
        wchar_t buffer[4] = {L'#', L'#', L'#', L'#'};
        CopyCutToFit(buffer, c.chars, c.text);
        EXPECT_EQ(std::wstring(buffer, 4), c.expected) << WideToUtf8(c.text) << " into " << c.chars;
    }
}

TEST(HexTest, UpperCaseOutputAndStrictParsing) {
    EXPECT_EQ(ToHexUpper(Bytes{0x00, 0xAB, 0x7F}), "00AB7F");
    EXPECT_EQ(ToHexUpperW(Bytes{0xFE}), L"FE");
    // Either case is read, while output is always upper case.
    EXPECT_EQ(ParseHexStrict("00aB7f"), (Bytes{0x00, 0xAB, 0x7F}));
    EXPECT_EQ(ParseHexStrict(""), Bytes{});
    // An odd length, a non-hex digit or any space makes strict parsing fail.
    EXPECT_FALSE(ParseHexStrict("ABC"));
    EXPECT_FALSE(ParseHexStrict("0G"));
    EXPECT_FALSE(ParseHexStrict(" 0"));
}

TEST(HexTest, LenientPairsReadLikeWcstol) {
    struct Case {
        std::wstring text;
        Bytes expected;
    };
    // Each pair of characters is read on its own, as wcstol reads base 16: a leading space and a
    // sign are accepted, and a negative value keeps its low byte (-1 gives 0xFF). Reading stops at
    // the first non-hex character and gives 0 if none was read, and an odd last character forms a
    // pair alone, so the output has half the text's length, rounded up.
    const Case cases[] = {
        {L"0aFF", {0x0A, 0xFF}}, {L"ABC", {0xAB, 0x0C}},  // the last pair is a single character
        {L"zz", {0x00}},         {L"5z", {0x05}},        {L" 5", {0x05}}, {L"+7", {0x07}},
        {L"-1", {0xFF}},         {L"0x", {0x00}},        {L"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseHexPairsLenient(c.text), c.expected) << WideToUtf8(c.text);
    }
}

}  // namespace
}  // namespace qvn

/*
 * MakeSilentToken turns a text into upper-case hex of a cipher keyed by a machine string, and
 * ReadSilentToken reverses it; the result is useless when the key differs or the token is
 * malformed. As the zero-character test shows, the cipher runs over the text's UTF-16LE bytes with
 * the machine string's UTF-16LE bytes as key, and reading stops at the first zero unit.
 * IsTokenDateInWindow then checks the text read back against a numeric range, accepting input the
 * way ParseInt64Like_wtoi64 parses it. IsTokenAfter compares the text against a stored date.
 */
#include "qvn/core/silent_token.h"

#include <gtest/gtest.h>

#include "qvn/core/crypt_tool.h"
#include "qvn/core/hex.h"
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

// Two different machine strings; the second only shows that a token made for the first does not
// read back under it.
const std::wstring kMachine = L"C1A9E1F51872130CB1E6763EEF58C9290008";
const std::wstring kOtherMachine = L"88183B946CC5F0E8C96B2E66E1C74A7E0007";

TEST(SilentTokenTest, OnlyTheMachineItWasMadeForReadsIt) {
    const auto token = MakeSilentToken(L"20261231", kMachine);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 32u);  // 16 UTF-16LE bytes: one whole block, no tail byte
    EXPECT_EQ(ReadSilentToken(*token, kMachine), L"20261231");
    // Hex digits are read in either case.
    EXPECT_EQ(ReadSilentToken(AsciiLowerCase(*token), kMachine), L"20261231");
    // Under another key the result only has to differ from the text; it is not required to be
    // empty.
    EXPECT_NE(ReadSilentToken(*token, kOtherMachine), L"20261231");
    // An empty text gives no token at all.
    EXPECT_FALSE(MakeSilentToken(L"", kMachine));
}

TEST(SilentTokenTest, MalformedTokensReadAsNothingUseful) {
    EXPECT_EQ(ReadSilentToken(L"", kMachine), L"");
    EXPECT_EQ(ReadSilentToken(L"ABCDEF", kMachine), L"");   // too short for a block
    EXPECT_EQ(ReadSilentToken(L"install", kMachine), L"");  // a switch-like word
    // Whatever 32 non-hex characters read as, the result must not pass the date window.
    EXPECT_FALSE(IsTokenDateInWindow(ReadSilentToken(std::wstring(32, L'z'), kMachine)));
}

TEST(SilentTokenTest, TextEndsAtTheFirstZeroCharacter) {
    // UTF-16LE '2', '0', a zero unit, then '9': 8 bytes, half a block.
    const Bytes plain = {'2', 0, '0', 0, 0, 0, '9', 0};
    const Bytes key = WideToUtf16Le(kMachine);
    Bytes cipher;
    ASSERT_TRUE(CryptTool{}.Encrypt(plain, cipher, ByteSpan{key}));
    // Reading stops at the zero unit, so the '9' after it is dropped and "20" remains.
    EXPECT_EQ(ReadSilentToken(ToHexUpperW(cipher), kMachine), L"20");
}

TEST(SilentTokenTest, DateWindow) {
    struct Case {
        const wchar_t* text;
        bool inWindow;
    };
    // The window is numeric, 20000000 through 20999999 inclusive, not a calendar check: 20000000
    // passes though it is no date. " +20261212x" passes because leading spaces and a plus sign are
    // skipped and trailing characters ignored, while the 23-digit value saturates far above the
    // window.
    const Case cases[] = {
        {L"20261212", true},    {L"20000000", true},
        {L"20999999", true},    {L"19991231", false},
        {L"21000000", false},   {L"", false},
        {L" +20261212x", true}, {L"-20261212", false},
        {L"2026", false},       {L"99999999999999999999999", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsTokenDateInWindow(c.text), c.inWindow) << WideToUtf8(c.text);
}

TEST(SilentTokenTest, Int64ParsingLikeTheRuntime) {
    // Leading spaces are skipped, and the digits stop at the first other character.
    EXPECT_EQ(ParseInt64Like_wtoi64(L"  42abc"), 42);
    EXPECT_EQ(ParseInt64Like_wtoi64(L"-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(ParseInt64Like_wtoi64(L"9223372036854775807"), INT64_MAX);
    // One past INT64_MAX saturates rather than wraps, and a value far below INT64_MIN saturates to
    // it the same way.
    EXPECT_EQ(ParseInt64Like_wtoi64(L"9223372036854775808"), INT64_MAX);
    EXPECT_EQ(ParseInt64Like_wtoi64(L"-99999999999999999999"), INT64_MIN);
    // A text not starting with a sign, digit or space reads as 0.
    EXPECT_EQ(ParseInt64Like_wtoi64(L"x1"), 0);
}

TEST(SilentTokenTest, TokenMustBeStrictlyAfterTheDatabaseDate) {
    // Only a strictly later date passes; an equal one fails.
    EXPECT_TRUE(IsTokenAfter(L"20261213", L"20261212"));
    EXPECT_FALSE(IsTokenAfter(L"20261212", L"20261212"));
    EXPECT_FALSE(IsTokenAfter(L"20261211", L"20261212"));
    EXPECT_FALSE(IsTokenAfter(L"2026121", L"20261212"));
    // Both texts parse to the same number, so a numeric comparison would call them equal; the
    // expected true shows the trailing character makes the token later.
    EXPECT_TRUE(IsTokenAfter(L"20261212a", L"20261212"));
}

}  // namespace
}  // namespace qvn

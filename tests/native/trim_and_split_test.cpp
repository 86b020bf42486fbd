/*
 * Checks Trim, TrimIf and SplitAt on wide and narrow string views. Most cases sit in a table of
 * rows, and each row is checked in a loop under a SCOPED_TRACE that names its index, so a failure
 * points at the row.
 */
#include "qvn/core/trim_and_split.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvn {
namespace {

// Trim removes characters only while they are in the given set, working in from each end. For
// example, " \t1.20240517 x\r\n\v\f" loses the leading space and tab and the trailing "\r\n\v\f",
// while the inner space stays.
TEST(TrimTest, TakesOnlyTheNamedBlanksAndOnlyAtTheEnds) {
    struct Case {
        std::wstring_view text;
        std::wstring_view blanks;
        std::wstring_view trimmed;
    };
    // The "\xA0" literals are split in two because "\xA0a" would be read as the single hex escape
    // A0A rather than A0 followed by 'a'.
    const Case cases[] = {
        // The version lines' white space: every C-locale space character.
        {L" \t1.20240517 x\r\n\v\f", kWhiteSpace, L"1.20240517 x"},
        {L" \t ", kWhiteSpace, L""},
        {L"a", kWhiteSpace, L"a"},
        {L"", kWhiteSpace, L""},
        // Blanks inside stay, and characters outside the set stay at the ends.
        {L"  a \t b  ", L" \t", L"a \t b"},
        {L"\r a \n", L" \t", L"\r a \n"},
        {L" \t\ra\r\n", L" \t\r", L"a\r\n"},
        {L"\xA0"
         L"a\xA0",
         kWhiteSpace,
         L"\xA0"
         L"a\xA0"},
        {L" a ", L"", L" a "},
    };
    for (const Case& c : cases) {
        // c refers to an element of cases, so the pointer difference is the row's index.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(Trim(c.text, c.blanks), c.trimmed);
    }
    // Narrow text: the serial numbers' set keeps the line breaks.
    EXPECT_EQ(Trim(std::string_view(" \t\v\fWD-1 \f"), " \t\v\f"), "WD-1");
    EXPECT_EQ(Trim(std::string_view("\nWD-1\r"), " \t\v\f"), "\nWD-1\r");
    EXPECT_EQ(Trim(std::string_view("   "), " "), "");
}

TEST(TrimTest, ATestNamesTheBlanksOfTrimIf) {
    const auto isDigit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    // Trimming stops at the first non-digit from each side, so "12" and "45" go and the inner "3"
    // stays.
    EXPECT_EQ(TrimIf(L"12ab3c45", isDigit), L"ab3c");
    EXPECT_EQ(TrimIf(L"123", isDigit), L"");
    EXPECT_EQ(TrimIf(L"", isDigit), L"");
}

// There is always one more piece than there are separators. "a\r\nb\r\n" holds two '\n', so it
// gives three pieces, and each '\r' stays on the piece before its '\n'.
TEST(SplitAtTest, EverySeparatorEndsOnePieceEmptyPiecesIncluded) {
    struct Case {
        std::wstring_view text;
        std::vector<std::wstring_view> pieces;
    };
    const Case cases[] = {
        {L"", {L""}},
        {L"a", {L"a"}},
        {L"a\n", {L"a", L""}},
        {L"\n", {L"", L""}},
        {L"a\n\nb", {L"a", L"", L"b"}},
        {L"a\r\nb\r\n", {L"a\r", L"b\r", L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(SplitAt(c.text, L'\n'), c.pieces);
    }
    // A trailing separator gives a trailing empty piece.
    EXPECT_EQ(SplitAt(L"host:80:", L':'), (std::vector<std::wstring_view>{L"host", L"80", L""}));
    EXPECT_EQ(SplitAt(std::string_view("x\ny"), '\n'), (std::vector<std::string_view>{"x", "y"}));
}

}  // namespace
}  // namespace qvn

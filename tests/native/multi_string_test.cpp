/*
 * Checks the conversion between lists of UTF-16 strings and little-endian bytes. In those bytes
 * every string ends with a NUL unit and the list ends with one more. Splitting keeps empty strings
 * and keeps a last string that has no terminator. It drops a stray odd byte. Joining copies units
 * verbatim, so unpaired surrogates survive a round trip.
 */
#include "qvn/core/multi_string.h"

#include <gtest/gtest.h>

#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

Bytes Units(std::u16string_view text) {
    Bytes bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

TEST(MultiStringTest, SplitKeepsEmptyStringsAndToleratesBrokenEnds) {
    struct Case {
        Bytes data;
        std::vector<std::u16string> expected;
    };
    Bytes odd = Units(std::u16string(u"ab\0c", 4));
    odd.push_back(0x41);  // a stray last byte
    // Traced: units a,0,0,b,0,0,0 split at each of five NULs into a, "", b, "", "". Nothing
    // follows the last NUL, so no sixth string is added.
    const Case cases[] = {
        {Units(std::u16string(u"a\0\0b\0\0\0", 7)), {u"a", u"", u"b", u"", u""}},
        {Units(std::u16string(u"a\0b", 3)), {u"a", u"b"}},  // no terminator at all
        {odd, {u"ab", u"c"}},
        {{}, {}},
        {{0x00}, {}},
        {Units(std::u16string(u"\0", 1)), {u""}},
    };
    for (const Case& c : cases) EXPECT_EQ(SplitMultiStringUnits(c.data), c.expected);
}

TEST(MultiStringTest, JoinWritesEveryStringThenTheClosingNulAndRoundTripsUnpairedSurrogates) {
    const std::vector<std::u16string> strings = {u"x", u"", std::u16string(1, char16_t{0xD800})};
    const Bytes joined = JoinMultiStringUnits(strings);
    // Each string is followed by its NUL, then one closing NUL: x,0 / 0 / D800,0 / 0, six units in
    // all.
    EXPECT_EQ(joined, Units(std::u16string(u"x\0\0\xD800\0\0", 6)));
    std::vector<std::u16string> back = SplitMultiStringUnits(joined);
    // The closing NUL splits off as a fourth, empty string.
    ASSERT_EQ(back.size(), 4u);
    back.pop_back();  // the terminator
    EXPECT_EQ(back, strings);
}

}  // namespace
}  // namespace qvn

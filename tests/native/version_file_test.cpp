/*
 * Checks TextLineReader, which turns a file's bytes into lines, and the date extractors
 * DateFromDbLine and DateAfterFirstPoint. Files are built as bytes: AnsiBytes copies text bytes
 * unchanged, and Utf16File writes the FF FE mark followed by each unit low byte first. AllLines
 * then collects every line from a reader whose ANSI decoding is Latin1.
 */
#include "qvn/core/version_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qvn {
namespace {

// Latin-1 stands in for the system's ANSI code page.
std::wstring Latin1(std::string_view bytes) {
    std::wstring out;
    // char may be signed, so going through unsigned char keeps byte 0xE9 as U+00E9 instead of a
    // negative value.
    for (const char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return out;
}

std::vector<std::wstring> AllLines(const Bytes& content) {
    TextLineReader reader(content, Latin1);
    std::vector<std::wstring> lines;
    std::wstring line;
    while (reader.ReadLine(line)) lines.push_back(line);
    return lines;
}

Bytes AnsiBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// oddTail appends one byte, which leaves a half unit at the end of the data.
Bytes Utf16File(std::u16string_view text, bool oddTail = false) {
    Bytes out = {0xFF, 0xFE};
    for (const char16_t unit : text) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    if (oddTail) out.push_back('x');
    return out;
}

TEST(TextLineReaderTest, AnsiLinesLoseLineBreaksAndEndAtZero) {
    // Both "\r\n" and "\n" end a line, "\n\n" gives an empty line, and a last line with no break
    // still comes back.
    EXPECT_EQ(AllLines(AnsiBytes("a\r\nb\n\nc")), (std::vector<std::wstring>{L"a", L"b", L"", L"c"}));
    EXPECT_EQ(AllLines(AnsiBytes("caf\xE9\r\n")), (std::vector<std::wstring>{L"caf\u00E9"}));
    // The length 7 keeps the embedded zero. The zero cuts its line to "ab", "cd" up to the line
    // feed is dropped, and "x" is read as the next line.
    EXPECT_EQ(AllLines(AnsiBytes(std::string("ab\0cd\nx", 7))), (std::vector<std::wstring>{L"ab", L"x"}));
    EXPECT_TRUE(AllLines({}).empty());
    // A file starting FE FF (big-endian mark) is not UTF-16LE: it is read as ANSI.
    EXPECT_EQ(AllLines(AnsiBytes("\xFE\xFFok")), (std::vector<std::wstring>{L"\u00FE\u00FFok"}));
}

TEST(TextLineReaderTest, Utf16LinesSkipTheMarkAndIgnoreAnOddTail) {
    EXPECT_EQ(AllLines(Utf16File(u"db=1.0.20240101;\r\n\u4E2D\n", true)),
              (std::vector<std::wstring>{L"db=1.0.20240101;", L"\u4E2D"}));
    EXPECT_TRUE(AllLines(Utf16File(u"")).empty());
    EXPECT_EQ(AllLines(Utf16File(std::u16string(u"ab\0cd\n", 6))), (std::vector<std::wstring>{L"ab"}));
}

TEST(TextLineReaderTest, LongLinesComeBackInPiecesOfTheLimit) {
    // A line of twice the limit plus 5 comes back as two full pieces and a 5-character piece,
    // followed by "end".
    const std::string longLine(kTextLinePieceLength * 2 + 5, 'x');
    const std::vector<std::wstring> ansi = AllLines(AnsiBytes(longLine + "\nend"));
    ASSERT_EQ(ansi.size(), 4u);
    EXPECT_EQ(ansi[0].size(), kTextLinePieceLength);
    EXPECT_EQ(ansi[1].size(), kTextLinePieceLength);
    EXPECT_EQ(ansi[2], std::wstring(5, L'x'));
    EXPECT_EQ(ansi[3], L"end");

    // A piece that fills the limit exactly leaves its line feed to the next read, an empty line.
    const std::u16string exact(kTextLinePieceLength, u'y');
    const std::vector<std::wstring> wide = AllLines(Utf16File(exact + u"\nz"));
    ASSERT_EQ(wide.size(), 3u);
    EXPECT_EQ(wide[0].size(), kTextLinePieceLength);
    EXPECT_EQ(wide[1], L"");
    EXPECT_EQ(wide[2], L"z");
}

// Both extractors take the first eight characters after the first point and give nothing when
// fewer remain. DateFromDbLine first needs "db=" and removes every ';'. For example,
// "db=3.1.20240517;" gives "1.202405", and "db=3110.2024051;" leaves seven characters for the db
// date but eight, "2024051;", for the raw line.
TEST(VersionLineTest, DatesFromLines) {
    struct Case {
        const wchar_t* line;
        std::optional<std::wstring> dbDate;
        std::optional<std::wstring> pointDate;
    };
    const Case cases[] = {
        {L"db=3110.20240517;", L"20240517", L"20240517"},
        {L"db=311020240517;", std::nullopt, std::nullopt},
        {L"db=3.1.20240517;", L"1.202405", L"1.202405"},
        // The ";" counts for the raw line but is removed from a "db=" line first.
        {L"db=3110.2024051;", std::nullopt, L"2024051;"},
        {L"db=3110.2024;0517;", L"20240517", L"2024;051"},
        {L"xdb=db=7.20240517", L"20240517", L"20240517"},
        {L"version 5.20240517", std::nullopt, L"20240517"},
        {L".12345678", std::nullopt, L"12345678"},
        {L".1234567", std::nullopt, std::nullopt},
        {L"no point here", std::nullopt, std::nullopt},
        {L"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(DateFromDbLine(c.line), c.dbDate);
        EXPECT_EQ(DateAfterFirstPoint(c.line), c.pointDate);
    }
}

}  // namespace
}  // namespace qvn

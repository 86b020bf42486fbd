#include "qvn/core/install_record.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <string>
#include <vector>

namespace qvn {
namespace {

TEST(InstallRecordTest, LinesKeepTheirOrderAndLoseTheBlanksAroundThem) {
    struct Case {
        std::wstring text;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {L"Bin\nData\\Sub", {L"Bin", L"Data\\Sub"}},
        {L"  \tBin \x3000\nData\xA0", {L"Bin", L"Data"}},
        // A carriage return is part of the text, an empty piece stays a line of its own.
        {L"Bin\r\n\nLast\n", {L"Bin\r", L"", L"Last", L""}},
        {L"In side\x2003name", {L"In side\x2003name"}},
        // Not white space for the C runtime: the next-line control and the zero-width space.
        {L"\x85Name\x200B", {L"\x85Name\x200B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        const auto lines = InstallRecordLines(c.text);
        ASSERT_TRUE(lines.has_value());
        EXPECT_EQ(*lines, c.lines);
    }
    EXPECT_FALSE(InstallRecordLines(L"").has_value());
    EXPECT_TRUE(InstallRecordLines(std::wstring(kLongestWholeSectionText, L'a')).has_value());
    // A section cut by the profile reader would name other, shorter paths.
    EXPECT_FALSE(InstallRecordLines(std::wstring(kLongestWholeSectionText + 1, L'a')).has_value());
}

TEST(InstallRecordTest, OnlyPathsStrictlyBelowTheBaseAreRemoved) {
    const std::wstring base = L"C:\\Program Files\\Qelvo";
    struct Case {
        const wchar_t* line;
        bool removed;
    };
    const Case cases[] = {
        {L"Bin", true},
        {L"Data\\Sub\\file.dat", true},
        {L"Data\\..\\Bin", true},
        {L"", false},
        {L".", false},
        {L"..", false},
        {L"Bin\\..\\..", false},
        {L"..\\Other", false},
        {L"..\\QELVO\\Bin", true},
        {L"\\\\server\\share", true},  // read below the base: doubled separators count as one
        {L"..\\..\\..\\Windows", false},
        {L"Bin/../../..", false},
        // Windows keeps the blank and all but one dot of a name inside a path, so these name folders
        // beside the base; a device name is no file of the base at all.
        {L"Bin\\..\\..\\Qelvo \\x", false},
        {L"Bin\\..\\..\\Qelvo..\\x", false},
        {L"...\\x", false},
        {L"x.", false},
        {L"Bin\\CON", false},
        {L"nul.txt", false},
        {L"Com1 .log", false},
        {L"LPT\x00B9", false},
        {L"aux\\x", true},
        {L"CONSOLE", true},
        {L"COM10", true},
        {L"Bin.ext\\x.dll", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
        const auto path = InstallRecordPath(base, c.line);
        EXPECT_EQ(path.has_value(), c.removed);
        if (path) {
            EXPECT_EQ(*path, base + L"\\" + c.line);
        }
    }
    // A drive root as the base (the program's folder can be one): the root itself is never named.
    EXPECT_FALSE(InstallRecordPath(L"C:\\", L"").has_value());
    EXPECT_FALSE(InstallRecordPath(L"C:\\", L"\\").has_value());
    EXPECT_EQ(InstallRecordPath(L"C:\\", L"a"), L"C:\\\\a");
    EXPECT_FALSE(InstallRecordPath(L"relative", L"Bin").has_value());
}

#if defined(_WIN32)
// The trimmed blanks are exactly what the C runtime's iswspace accepts, carriage return and line feed
// aside, for every UTF-16 unit.
TEST(InstallRecordTest, BlanksAreTheRuntimesWhiteSpace) {
    for (unsigned unit = 0; unit <= 0xFFFF; ++unit) {
        const wchar_t c = static_cast<wchar_t>(unit);
        const bool runtime = c != L'\r' && c != L'\n' && std::iswspace(c) != 0;
        EXPECT_EQ(IsRecordLineBlank(c), runtime) << std::hex << unit;
    }
}
#endif

}  // namespace
}  // namespace qvn

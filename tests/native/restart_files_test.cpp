/*
 * Tests the text edits behind deleting files at the next restart. A profile section converts
 * between its NUL-separated form and newline text, and rename entries are added to or removed from
 * that text. Batch delete lines are built, and the batch file and autoexec chain that run them are
 * edited. Edits return a TextEdit whose changed flag tells whether the file needs writing. Entries
 * match without regard to case and only as whole entries, so a longer name that shares a prefix is
 * a different file.
 */
#include "qvn/core/restart_files.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

using namespace std::string_literals;

TEST(RestartFilesTest, ProfileSectionTextRoundTripsAndDropsEmptyEntries) {
    EXPECT_EQ(ProfileSectionToText(L"a=1\0b=2\0"s), L"a=1\nb=2");
    EXPECT_EQ(ProfileSectionToText(L""), L"");
    // Both CRLF and LF end an entry, and the section always ends with an extra NUL.
    EXPECT_EQ(ProfileTextToSection(L"a=1\r\nb=2\n"), L"a=1\0b=2\0\0"s);
    // The edit below leaves empty lines between entries; none may end the section early.
    EXPECT_EQ(ProfileTextToSection(L"NUL=A\n\nNUL=B\n\n"), L"NUL=A\0NUL=B\0\0"s);
    // An empty text still yields the two NULs of an empty section.
    EXPECT_EQ(ProfileTextToSection(L""), L"\0\0"s);
}

TEST(RestartFilesTest, ProfileTextOfFullBufferLengthIsNotWritten) {
    // 31998 characters plus the entry's NUL and the closing NUL fill kProfileSectionBufferChars
    // exactly, which is 32000. One more character is refused rather than cut.
    EXPECT_TRUE(ProfileTextToSection(std::wstring(31998, L'x')).has_value());
    EXPECT_EQ(ProfileTextToSection(std::wstring(31998, L'x'))->size(), kProfileSectionBufferChars);
    EXPECT_FALSE(ProfileTextToSection(std::wstring(31999, L'x')).has_value());
}

TEST(RestartFilesTest, WininitEntryIsAddedOnceAndRemovedByEitherForm) {
    TextEdit first = AddWininitEntry(L"", L"NUL=C:\\PROD\\A.DLL");
    EXPECT_TRUE(first.changed);
    // The new entry is followed by an empty line, so this text differs from what the profile
    // functions return. It is read back through the section form before the next check.
    EXPECT_EQ(first.text, L"NUL=C:\\PROD\\A.DLL\n\n");

    // The section as the profile functions give it back: no empty lines.
    const std::wstring reread = ProfileSectionToText(*ProfileTextToSection(first.text));
    // Matching ignores case, so the lower-case spelling counts as present and the text is left
    // unchanged.
    EXPECT_FALSE(AddWininitEntry(reread, L"nul=c:\\prod\\a.dll").changed);
    // A longer name that starts with the same text is another file.
    TextEdit second = AddWininitEntry(reread, L"NUL=C:\\PROD\\A.DLL2");
    EXPECT_TRUE(second.changed);
    EXPECT_EQ(ProfileSectionToText(*ProfileTextToSection(second.text)),
              L"NUL=C:\\PROD\\A.DLL\nNUL=C:\\PROD\\A.DLL2");

    // Each listed entry removes only the lines equal to it, ignoring case. A line that merely
    // starts with the same text stays, and a listed entry that is absent is ignored.
    const TextEdit removed = RemoveWininitEntries(L"NUL=C:\\OTHER\nnul=c:\\prod\\a.dll\nNUL=C:\\PROD\\A.DLL2",
                                                  {L"NUL=C:\\PROD\\A.DLL", L"NUL=C:\\Prod\\Long name.dll"});
    EXPECT_TRUE(removed.changed);
    EXPECT_EQ(removed.text, L"NUL=C:\\OTHER\nNUL=C:\\PROD\\A.DLL2");
    EXPECT_FALSE(RemoveWininitEntries(L"NUL=C:\\OTHER", {L"NUL=C:\\X"}).changed);
}

TEST(RestartFilesTest, BatchLineRefusesNamesThatWouldRunAsCommands) {
    EXPECT_EQ(BatchDeleteLine(L"C:\\PROD\\A.DLL"), L"del C:\\PROD\\A.DLL >> NUL");
    for (const wchar_t* bad :
         {L"", L"C:\\a\r\nformat c:", L"C:\\%PATH%", L"C:\\a\"b", L"C:\\a|b", L"C:\\a>b"}) {
        // Each name here is empty, splits across lines, expands a variable, or adds a quote, a
        // pipe or a redirection. For all of them BatchDeleteLine returns an empty string.
        EXPECT_EQ(BatchDeleteLine(bad), L"") << bad;
    }
}

TEST(RestartFilesTest, Reboot9xLinesAreAddedOnceAndRemovedExactly) {
    const std::wstring lineA = BatchDeleteLine(L"C:\\PROD\\A.DLL");
    const std::wstring lineB = BatchDeleteLine(L"C:\\PROD\\B.DLL");
    // With no existing file the text starts with "@echo off". Adding the same line again changes
    // nothing.
    std::wstring text = AddReboot9xLine(std::nullopt, lineA);
    EXPECT_EQ(text, L"@echo off\r\ndel C:\\PROD\\A.DLL >> NUL\r\n");
    text = AddReboot9xLine(text, lineA);
    EXPECT_EQ(text, L"@echo off\r\ndel C:\\PROD\\A.DLL >> NUL\r\n");
    // On rewriting, blank lines are dropped and the padding around a line is trimmed, and the
    // padded copy of lineA still counts as present.
    text = AddReboot9xLine(L"@echo off\r\n\r\n  " + lineA + L"  \r\n", lineB);
    EXPECT_EQ(text, L"@echo off\r\n" + lineA + L"\r\n" + lineB + L"\r\n");

    // Removal compares lines without case and keeps blank lines as they stood. A text with nothing
    // to remove reports no change.
    const TextEdit removed =
        RemoveReboot9xLines(L"@echo off\r\n\r\nDEL c:\\prod\\a.dll >> nul\r\n" + lineB + L"\r\n",
                            {lineA, BatchDeleteLine(L"C:\\Prod\\Long name.dll")});
    EXPECT_TRUE(removed.changed);
    EXPECT_EQ(removed.text, L"@echo off\r\n\r\n" + lineB + L"\r\n");
    EXPECT_FALSE(RemoveReboot9xLines(L"@echo off\r\n", {lineA}).changed);
}

TEST(RestartFilesTest, AutoexecChainRunsOurBatchOnceAndRestoresTheUsersFile) {
    EXPECT_EQ(DriveRootOf(L"C:\\WINDOWS"), L"C:\\");
    // A path without a drive letter has no root and gives an empty string.
    EXPECT_EQ(DriveRootOf(L"WINDOWS"), L"");
    const AutoexecFiles files = AutoexecFilesIn(DriveRootOf(L"D:\\WIN98"));
    EXPECT_EQ(files.reboot, L"D:\\Reboot9x.bat");
    // The chain runs the batch and deletes it, then moves Autoexec.new through Autoexec.bak onto
    // Autoexec.bat and deletes both helper files. All output goes to NUL.
    EXPECT_EQ(AutoexecChainText(files),
              L"@echo off\r\n"
              L"call D:\\Reboot9x.bat >> NUL\r\n"
              L"del D:\\Reboot9x.bat >> NUL\r\n"
              L"del D:\\Autoexec.bak >> NUL\r\n"
              L"copy D:\\Autoexec.new D:\\Autoexec.bak >> NUL\r\n"
              L"del D:\\Autoexec.new >> NUL\r\n"
              L"copy D:\\Autoexec.bak D:\\Autoexec.bat >> NUL\r\n"
              L"del D:\\Autoexec.bak >> NUL\r\n");
}

}  // namespace
}  // namespace qvn

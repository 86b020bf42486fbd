/*
 * Checks that RemoveBootExecuteEntries drops every line naming the native application, whatever
 * its letter case or arguments, and returns whether any entry is left.
 */
#include "qvn/core/boot_execute.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

TEST(BootExecuteTest, DropsEveryEntryNamingTheNativeApplication) {
    struct Case {
        const wchar_t* text;
        bool anyLeft;
        const wchar_t* kept;
    };
    const Case cases[] = {
        {L"autocheck autochk *\nQVNATIVE.EXE /scan", true, L"autocheck autochk *\n"},
        {L"qvnative.exe\nautocheck autochk *", true, L"autocheck autochk *"},
        {L"autocheck autochk *\nQvNative.exe\nother", true, L"autocheck autochk *\nother"},
        {L"qvnative.exe", false, L""},
        {L"autocheck autochk *", true, L"autocheck autochk *"},
    };
    for (const Case& c : cases) {
        // The sentinel shows that the output is replaced, not appended to. In the first case the
        // trailing newline stays, so only the dropped line itself goes, not the separator before
        // it.
        std::wstring kept = L"sentinel";
        EXPECT_EQ(RemoveBootExecuteEntries(c.text, L"qvnative.exe", kept), c.anyLeft);
        EXPECT_EQ(kept, c.kept);
    }
}

}  // namespace
}  // namespace qvn

#include "qvn/core/pending_renames.h"

#include <gtest/gtest.h>

#include "qvn/core/multi_string.h"

namespace qvn {
namespace {

using Entries = std::vector<std::u16string>;

TEST(PendingRenamesTest, EntriesTellTheTerminatorFromAnEmptyDestination) {
    // Well formed: two deletion pairs and the closing NUL.
    EXPECT_EQ(PendingRenameEntries(JoinMultiStringUnits({u"\\??\\C:\\a", u"", u"\\??\\C:\\b", u""})),
              (Entries{u"\\??\\C:\\a", u"", u"\\??\\C:\\b", u""}));
    // Closing NUL missing: the last empty destination is still a destination.
    Bytes noClose = JoinMultiStringUnits({u"\\??\\C:\\a", u""});
    noClose.resize(noClose.size() - 2);
    EXPECT_EQ(PendingRenameEntries(noClose), (Entries{u"\\??\\C:\\a", u""}));
}

TEST(PendingRenamesTest, SourceTextFollowsWhatMoveFileExWrites) {
    EXPECT_EQ(ScheduledDeletionSource(L"C:\\dir\\f.txt"), u"\\??\\C:\\dir\\f.txt");
    EXPECT_EQ(ScheduledDeletionSource(L"\\\\?\\C:\\long\\f"), u"\\??\\C:\\long\\f");
    EXPECT_EQ(ScheduledDeletionSource(L"\\\\srv\\share\\f"), u"\\??\\UNC\\srv\\share\\f");
}

TEST(PendingRenamesTest, DropsOnlyOurDeletionPairsAndKeepsEverythingElseInOrder) {
    const Entries entries = {
        u"\\??\\C:\\Prod\\a.dll",      u"",                       // ours
        u"\\??\\C:\\Other\\setup.tmp", u"!\\??\\C:\\x.dll",       // someone's rename
        u"\\??\\C:\\PROD\\A.DLL",      u"",                       // ours, other case
        u"\\??\\C:\\Prod\\a.dll",      u"\\??\\C:\\Prod\\b.dll",  // a rename of our path: not a deletion
        u"\\??\\C:\\Prod\\a.dll.old",  u"",                       // another file
        u"\\??\\C:\\Prod\\a.dll",                                 // unpaired tail
    };
    const PendingRenameFilterResult exact = DropScheduledDeletions(entries, u"\\??\\C:\\prod\\a.dll", false);
    EXPECT_EQ(exact.droppedPairs, 2u);
    EXPECT_EQ(exact.kept, (Entries{u"\\??\\C:\\Other\\setup.tmp", u"!\\??\\C:\\x.dll",
                                   u"\\??\\C:\\Prod\\a.dll", u"\\??\\C:\\Prod\\b.dll",
                                   u"\\??\\C:\\Prod\\a.dll.old", u"", u"\\??\\C:\\Prod\\a.dll"}));
    EXPECT_EQ(exact.kept.size() % 2, 1u);  // the tail kept its place

    // A file's name is no folder: "a.dll.old" only shares its first letters.
    const PendingRenameFilterResult partial = DropScheduledDeletions(entries, u"\\??\\c:\\prod\\a.dll", true);
    EXPECT_EQ(partial.droppedPairs, 2u);
    EXPECT_EQ(partial.kept, exact.kept);
}

TEST(PendingRenamesTest, PartialMatchTakesTheFolderAndWhatLiesInsideItOnly) {
    const Entries entries = {
        u"\\??\\C:\\Qelvo",           u"",  // the folder itself
        u"\\??\\C:\\QELVO\\a.dll",    u"",  // inside it
        u"\\??\\C:\\Qelvo\\x\\b.sys", u"",  // deeper
        u"\\??\\C:\\Qelvo2\\c.dll",   u"",  // another program's folder with a longer name
        u"\\??\\C:\\Qelvo.bak",       u"",  // a sibling file
        u"\\??\\C:\\Other\\Qelvo\\d", u"",  // the name elsewhere
    };
    const PendingRenameFilterResult result = DropScheduledDeletions(entries, u"\\??\\c:\\qelvo", true);
    EXPECT_EQ(result.droppedPairs, 3u);
    EXPECT_EQ(result.kept, (Entries{u"\\??\\C:\\Qelvo2\\c.dll", u"", u"\\??\\C:\\Qelvo.bak", u"",
                                    u"\\??\\C:\\Other\\Qelvo\\d", u""}));
}

TEST(PendingRenamesTest, DestinationThatEqualsOurPathNeverShiftsThePairs) {
    // Our text as a destination must not be taken for a source, or every later pair would shift by one.
    const Entries entries = {u"\\??\\C:\\x", u"\\??\\C:\\ours", u"\\??\\C:\\ours", u"", u"\\??\\C:\\y", u""};
    const PendingRenameFilterResult result = DropScheduledDeletions(entries, u"\\??\\C:\\ours", false);
    EXPECT_EQ(result.droppedPairs, 1u);
    EXPECT_EQ(result.kept, (Entries{u"\\??\\C:\\x", u"\\??\\C:\\ours", u"\\??\\C:\\y", u""}));
}

TEST(PendingRenamesTest, EmptySearchTextMatchesNothing) {
    const Entries entries = {u"\\??\\C:\\a", u""};
    EXPECT_EQ(DropScheduledDeletions(entries, u"", true).droppedPairs, 0u);
}

}  // namespace
}  // namespace qvn

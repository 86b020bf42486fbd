#include "qvn/core/path_rules.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

TEST(PathRulesTest, LongPathPrefixIsAddedOnceAndOnlyToAbsolutePaths) {
    const std::wstring longTail(260, L'a');
    // Traced at 733: "C:\" plus threshold−3 characters is exactly kLongPathThreshold long and
    // stays unprefixed, so only longer paths get the prefix.
    EXPECT_EQ(WithLongPathPrefix(L"C:\\short"), L"C:\\short");
    EXPECT_EQ(WithLongPathPrefix(L"C:\\" + longTail), L"\\\\?\\C:\\" + longTail);
    EXPECT_EQ(WithLongPathPrefix(L"\\\\?\\C:\\" + longTail), L"\\\\?\\C:\\" + longTail);
    // A share path loses its two leading backslashes behind \\?\UNC\.
    EXPECT_EQ(WithLongPathPrefix(L"\\\\srv\\share\\" + longTail), L"\\\\?\\UNC\\srv\\share\\" + longTail);
    // Relative paths are never prefixed, however long.
    EXPECT_EQ(WithLongPathPrefix(L"relative\\" + longTail), L"relative\\" + longTail);
    EXPECT_EQ(WithLongPathPrefix(std::wstring(L"C:\\") + std::wstring(kLongPathThreshold - 3, L'b')).size(),
              kLongPathThreshold);
}

TEST(PathRulesTest, SplitAndRebootTarget) {
    std::wstring folder, name;
    SplitPath(L"C:\\dir\\file.txt", folder, name);
    EXPECT_EQ(folder, L"C:\\dir");
    EXPECT_EQ(name, L"file.txt");
    // With no backslash, the whole text is the name and the folder is empty.
    SplitPath(L"file.txt", folder, name);
    EXPECT_EQ(folder, L"");
    EXPECT_EQ(name, L"file.txt");
    EXPECT_EQ(RebootRenameTarget(L"C:\\dir\\a.dll"), L"C:\\dir\\_reboot_a.dll");
    // The _reboot_ prefix is added only once.
    EXPECT_EQ(RebootRenameTarget(L"C:\\dir\\_reboot_a.dll"), L"C:\\dir\\_reboot_a.dll");
}

TEST(PathRulesTest, FolderOfPathIsTheTextBeforeTheLastBackslash) {
    struct Case {
        const wchar_t* path;
        const wchar_t* bare;
        const wchar_t* withBackslash;
    };
    const Case cases[] = {
        {L"C:\\dir\\prog.exe", L"C:\\dir", L"C:\\dir"},
        {L"C:\\prog.exe", L"C:", L"C:\\"},
        {L"\\\\server\\share\\prog.exe", L"\\\\server\\share", L"\\\\server\\share"},
        {L"\\\\?\\C:\\dir\\prog.exe", L"\\\\?\\C:\\dir", L"\\\\?\\C:\\dir"},
        {L"\\\\?\\C:\\prog.exe", L"\\\\?\\C:", L"\\\\?\\C:\\"},
        {L"C:\\dir\\", L"C:\\dir", L"C:\\dir"},
        {L"prog.exe", L"", L""},
        {L"", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The one-argument form behaves like kBare, so "C:\prog.exe" gives "C:". Only
        // kWithBackslash keeps the root's backslash.
        EXPECT_EQ(FolderOfPath(c.path), c.bare);
        EXPECT_EQ(FolderOfPath(c.path, DriveRootForm::kBare), c.bare);
        EXPECT_EQ(FolderOfPath(c.path, DriveRootForm::kWithBackslash), c.withBackslash);
    }
}

TEST(PathRulesTest, UniqueNameIsAlwaysEightDigits) {
    // The decimal digits of both draws are joined, then zero-padded or cut to eight. For example,
    // 32767 and 32767 give "3276732767", cut to "32767327". A negative draw loses its sign.
    EXPECT_EQ(UniqueNameFromDraws(1, 2), L"12000000");
    EXPECT_EQ(UniqueNameFromDraws(32767, 32767), L"32767327");
    EXPECT_EQ(UniqueNameFromDraws(0, 0), L"00000000");
    EXPECT_EQ(UniqueNameFromDraws(-5, 7), L"57000000");
}

TEST(PathRulesTest, LinkFolderNeedsBothBitsAndSparesXpDocumentsAndSettings) {
    // Only with both bits 0x400 and 0x10 set is a folder a link.
    EXPECT_TRUE(IsLinkFolderAttributes(0x410, L"C:\\x", false));
    EXPECT_FALSE(IsLinkFolderAttributes(0x10, L"C:\\x", false));
    EXPECT_FALSE(IsLinkFolderAttributes(0x400, L"C:\\x", false));
    EXPECT_TRUE(IsLinkFolderAttributes(0x410, L"C:\\Documents and Settings", false));
    // With the last flag true, this XP-style profile link is spared, while the same name under
    // C:\Users is still a link.
    EXPECT_FALSE(IsLinkFolderAttributes(0x410, L"C:\\Documents and Settings\\All Users", true));
    EXPECT_TRUE(IsLinkFolderAttributes(0x410, L"C:\\Users\\All Users", true));
}

TEST(PathRulesTest, CanonicalFormResolvesEveryDisguise) {
    struct Case {
        const wchar_t* path;
        const wchar_t* canonical;  // nullptr: not understood
    };
    // Traced examples: the drive letter is upper-cased and / becomes \. ".." at a drive root stays
    // at the root, and ".." in a share cannot climb above \\srv\share. Trailing dots and spaces of
    // a name are dropped. Drive-relative and rootless paths, volume and device names, and the bare
    // "\\" are not understood.
    const Case cases[] = {
        {L"c:\\windows", L"C:\\windows"},
        {L"C:\\Windows\\\\", L"C:\\Windows"},
        {L"C:/Windows/System32/", L"C:\\Windows\\System32"},
        {L"C:\\qv\\..\\Windows\\.\\System32\\..", L"C:\\Windows"},
        {L"C:\\..\\..\\Windows", L"C:\\Windows"},
        {L"\\\\?\\C:\\Windows\\", L"C:\\Windows"},
        {L"\\??\\C:\\Windows", L"C:\\Windows"},
        {L"\\\\.\\C:\\Windows", L"C:\\Windows"},
        {L"C:\\Windows. \\System32...", L"C:\\Windows\\System32"},
        {L"C:\\", L"C:\\"},
        {L"C:\\.", L"C:\\"},
        {L"\\\\?\\C:", L"C:\\"},
        {L"\\\\srv\\share\\dir\\..\\..\\..", L"\\\\srv\\share"},
        {L"\\\\?\\UNC\\srv\\share\\dir", L"\\\\srv\\share\\dir"},
        {L"C:", nullptr},
        {L"C:Windows", nullptr},
        {L"Windows", nullptr},
        {L"\\Windows", nullptr},
        {L"\\\\?\\Volume{0a1b}\\", nullptr},
        {L"\\\\.\\PhysicalDrive0", nullptr},
        {L"", nullptr},
        {L"\\\\", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::wstring> canonical = CanonicalFolderPath(c.path);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(canonical.has_value()) << c.path;
        } else {
            ASSERT_TRUE(canonical.has_value()) << c.path;
            EXPECT_EQ(*canonical, c.canonical) << c.path;
        }
    }
}

TEST(PathRulesTest, RemovalIsRefusedForRootsSystemFoldersAndTheirAncestors) {
    // These entries are matched without regard to case. The trailing backslash on bob's entry does
    // not count.
    const std::vector<std::wstring> guarded = {
        L"C:\\Windows", L"C:\\Windows\\System32", L"C:\\Program Files",         L"C:\\ProgramData",
        L"C:\\Users",   L"C:\\Users\\alice",      L"D:\\Data\\Profiles\\bob\\",
    };
    struct Case {
        const wchar_t* path;
        FolderRemovalVerdict verdict;
    };
    using V = FolderRemovalVerdict;
    // The verdict is kProtected for a guarded folder or any ancestor of one, as D:\Data holds
    // bob's profile. A folder below a guarded one, such as System32\drivers\qelvo, is allowed. A
    // path with no canonical form is kUnrecognised.
    const Case cases[] = {
        {L"C:\\", V::kDriveRoot},
        {L"c:\\\\", V::kDriveRoot},
        {L"C:\\Windows\\..", V::kDriveRoot},
        {L"\\\\?\\D:\\", V::kDriveRoot},
        {L"\\\\srv\\share\\", V::kShareRoot},
        {L"\\\\?\\UNC\\srv\\share", V::kShareRoot},
        {L"\\\\srv", V::kShareRoot},
        {L"C:\\WINDOWS\\", V::kProtected},
        {L"c:\\windows\\system32\\", V::kProtected},
        {L"\\\\?\\C:\\Windows\\System32", V::kProtected},
        {L"C:\\Qelvo\\..\\Program Files", V::kProtected},
        {L"C:/ProgramData/.", V::kProtected},
        {L"C:\\Users\\ALICE", V::kProtected},
        {L"D:\\Data", V::kProtected},  // holds a profile
        {L"D:\\Data\\Profiles\\bob", V::kProtected},
        {L"C:\\Windows\\System32\\drivers\\qelvo", V::kAllowed},
        {L"C:\\Program Files\\Qelvo", V::kAllowed},
        {L"C:\\Program Files (x86)", V::kAllowed},  // not in this list; a prefix of a name is not a parent
        {L"C:\\ProgramData\\Qelvo", V::kAllowed},
        {L"C:\\Users\\alice\\AppData\\Local\\Qelvo", V::kAllowed},
        {L"C:\\Usersx", V::kAllowed},
        {L"\\\\srv\\share\\qelvo", V::kAllowed},
        {L"relative\\path", V::kUnrecognised},
        {L"\\\\?\\Volume{0a1b}\\Qelvo", V::kUnrecognised},
    };
    for (const Case& c : cases) {
        std::wstring matched;
        // The failure message calls the judge again without the out parameter, only to print the
        // verdict's name.
        EXPECT_EQ(JudgeFolderRemoval(c.path, guarded, &matched), c.verdict)
            << c.path << " -> " << FolderRemovalVerdictName(JudgeFolderRemoval(c.path, guarded));
    }
    std::wstring matched;
    ASSERT_EQ(JudgeFolderRemoval(L"d:\\data\\", guarded, &matched), V::kProtected);
    // The matched entry comes back as written in the list, trailing backslash included, not in its
    // canonical form.
    EXPECT_EQ(matched, L"D:\\Data\\Profiles\\bob\\");
}

}  // namespace
}  // namespace qvn

/*
 * Tests the rules that decide whether a registry key, a netsh rule name, a file extension or a
 * service image path belongs to the product. Each rule is driven by a table of inputs and expected
 * answers, and the failing input is printed in UTF-8. Service image paths are first turned into
 * one file path against a given Windows folder by ServiceImageFile. IsProductServiceImage then
 * matches that file against a ProductImageRules set: product folders, a drivers folder with the
 * driver file names, and the agent's file and folder names.
 */
#include "qvn/core/product_ownership.h"

#include <gtest/gtest.h>

#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

// A key counts only when at least one name follows SOFTWARE, then the maker name passed in, either
// directly or under WOW6432Node. Names are compared without regard to letter case, and leading,
// trailing or doubled separators are ignored. The maker key itself is not owned, even with a
// trailing separator. The maker must be a whole name, not the start of a longer one, and "." or
// ".." anywhere rejects the key.
TEST(ProductOwnershipTest, ProductKeysLieBelowTheMakersKey) {
    const struct {
        const wchar_t* key;
        bool owned;
    } cases[] = {
        {L"", false},
        {L"SOFTWARE", false},
        {L"Qelvo", false},
        {L"SOFTWARE\\Microsoft", false},
        {L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", false},
        {L"SYSTEM\\CurrentControlSet", false},
        {L"SYSTEM\\CurrentControlSet\\Services\\Vantorr\\Qelvo", false},
        {L"SOFTWARE\\Vantorr", false},
        {L"SOFTWARE\\Vantorr\\", false},
        {L"\\SOFTWARE\\\\Vantorr\\\\", false},
        {L"SOFTWARE\\VantorrX\\Qelvo", false},
        {L"SOFTWARE\\Other\\Vantorr\\Qelvo", false},
        {L"SOFTWARE\\Vantorr\\..", false},
        {L"SOFTWARE\\Vantorr\\.\\Qelvo", false},
        {L"SOFTWARE\\WOW6432Node", false},
        {L"SOFTWARE\\WOW6432Node\\Vantorr", false},
        {L"SOFTWARE\\WOW6432Node\\Microsoft\\Vantorr", false},
        {L"SOFTWARE\\Vantorr\\Qelvo", true},
        {L"software\\VANTORR\\Qelvo\\Settings", true},
        {L"\\SOFTWARE\\\\Vantorr\\Qelvo\\", true},
        {L"SOFTWARE\\WOW6432Node\\Vantorr\\Qelvo", true},
        {L"SOFTWARE\\wow6432node\\vantorr\\Qelvo", true},
    };
    for (const auto& c : cases) {
        // WideToUtf8 makes the failing key readable in the gtest message.
        EXPECT_EQ(IsKeyBelowMakerKey(c.key, L"Vantorr"), c.owned) << WideToUtf8(c.key);
    }
    // Without a maker nothing is the product's.
    EXPECT_FALSE(IsKeyBelowMakerKey(L"SOFTWARE\\Vantorr\\Qelvo", L""));
}

// Rejected are empty or blank names, "all" in any case even with spaces around it, and any double
// quote. A quote could close the name and let the rest, such as dir=in, read as more netsh
// arguments. "all" inside a longer name is accepted.
TEST(ProductOwnershipTest, NetshGetsOnlyPlainRuleNames) {
    const struct {
        const wchar_t* name;
        bool accepted;
    } cases[] = {
        {L"", false},         {L"   ", false},      {L"all", false},
        {L"ALL", false},      {L" All ", false},    {L"Qelvo\" dir=in", false},
        {L"\"", false},       {L"Qelvo", true},     {L"Qelvo Anti-Malware Test", true},
        {L"all rules", true}, {L"Qelvo all", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsNetshRuleName(c.name), c.accepted) << WideToUtf8(c.name);
}

// An accepted extension has 1 to 32 ASCII letters, digits, underscores or hyphens: the
// 32-character case passes and the 33-character one fails. A name that passes is still refused
// when it equals one of the listed system types, in any letter case.
TEST(ProductOwnershipTest, OnlyThePlainOwnExtensionIsAssociated) {
    const struct {
        const wchar_t* extension;
        bool accepted;
    } cases[] = {
        {L"qvtest", true},
        {L"QVD", true},
        {L"qv_scan-2", true},
        {L"abcdefghijklmnopqrstuvwxyz012345", true},
        {L"abcdefghijklmnopqrstuvwxyz0123456", false},
        {L"", false},
        // Separators would reach other keys, up to the classes root; a full stop names another class.
        {L"qv\\sub", false},
        {L"\\", false},
        {L"qv/sub", false},
        {L".qvtest", false},
        {L"qv.test", false},
        {L"..", false},
        {L"qv test", false},
        {L"*", false},
        {L"qv\tx", false},
        {L"qv\u00e9", false},
        // The system's own types, in any letter case.
        {L"exe", false},
        {L"EXE", false},
        {L"Bat", false},
        {L"cmd", false},
        {L"com", false},
        {L"pif", false},
        {L"scr", false},
        {L"lnk", false},
        {L"dll", false},
        {L"msi", false},
        {L"js", false},
        {L"jse", false},
        {L"vbs", false},
        {L"vbe", false},
        {L"wsf", false},
        {L"wsh", false},
        {L"ps1", false},
        {L"hta", false},
        {L"cpl", false},
        {L"msc", false},
        {L"reg", false},
        {L"txt", false},
        {L"appref-ms", false},
        // Near the system's types but not one of them.
        {L"exe1", true},
        {L"exex", true},
        {L"ex", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsProductExtensionName(c.extension), c.accepted) << WideToUtf8(c.extension);
    }
    // A terminator inside the text does not hide what follows it.
    EXPECT_FALSE(IsProductExtensionName(std::wstring_view(L"qv\0exe", 6)));
}

TEST(ProductOwnershipTest, ServiceImagePathsResolveToOneFile) {
    const wchar_t* windows = L"C:\\Windows";
    const struct {
        const wchar_t* imagePath;
        const wchar_t* file;  // null: cannot be told
    } cases[] = {
        {L"\"C:\\Program Files\\Qelvo\\QvUpdSvc.exe\"", L"C:\\Program Files\\Qelvo\\QvUpdSvc.exe"},
        {L"\"C:\\Program Files\\Qelvo\\QvUpdSvc.exe\" -service", L"C:\\Program Files\\Qelvo\\QvUpdSvc.exe"},
        {L"  \"c:\\program files\\qelvo\\x.exe\"", L"C:\\program files\\qelvo\\x.exe"},
        {L"C:\\Program Files\\Qelvo\\QvUpdSvc.exe", L"C:\\Program Files\\Qelvo\\QvUpdSvc.exe"},
        // Arguments of an unquoted path stay part of the last name, which then names no product file.
        {L"C:\\Windows\\system32\\svchost.exe -k netsvcs", L"C:\\Windows\\system32\\svchost.exe -k netsvcs"},
        {L"System32\\drivers\\qvrtw.sys", L"C:\\Windows\\System32\\drivers\\qvrtw.sys"},
        {L"system32\\DRIVERS\\qvrtw.sys", L"C:\\Windows\\system32\\DRIVERS\\qvrtw.sys"},
        {L"\\SystemRoot\\System32\\drivers\\qvrtw.sys", L"C:\\Windows\\System32\\drivers\\qvrtw.sys"},
        {L"%SystemRoot%\\System32\\drivers\\qvrtw.sys", L"C:\\Windows\\System32\\drivers\\qvrtw.sys"},
        {L"%systemroot%\\system32\\svchost.exe -k LocalService",
         L"C:\\Windows\\system32\\svchost.exe -k LocalService"},
        {L"\\??\\C:\\Program Files\\Qelvo\\RealtimeWatch\\qvfw.sys",
         L"C:\\Program Files\\Qelvo\\RealtimeWatch\\qvfw.sys"},
        {L"C:\\Program Files\\Qelvo\\..\\..\\Windows\\x.sys", L"C:\\Windows\\x.sys"},
        {L"%ProgramFiles%\\Qelvo\\QvUpdSvc.exe", nullptr},
        {L"\"C:\\Program Files\\Qelvo\\QvUpdSvc.exe", nullptr},
        {L"\"\"", nullptr},
        {L"", nullptr},
        {L"\\Driver\\Something", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(WideToUtf8(c.imagePath));
        const std::optional<std::wstring> file = ServiceImageFile(c.imagePath, windows);
        // ASSERT_TRUE ends the whole test on a missing value, so *file is never read from an empty
        // optional; any later cases are then skipped.
        if (c.file == nullptr) {
            EXPECT_FALSE(file.has_value()) << WideToUtf8(file.value_or(L""));
        } else {
            ASSERT_TRUE(file.has_value());
            EXPECT_EQ(*file, c.file);
        }
    }
    // With an empty Windows folder, a System32-relative path cannot be placed anywhere.
    EXPECT_FALSE(ServiceImageFile(L"System32\\drivers\\qvrtw.sys", L"").has_value());
}

// Only files strictly inside a listed folder count, after ".." is folded: the folder itself, a
// folder whose name merely starts the same way, and a climb out of the folder all fail. Driver
// names match only directly in the drivers folder. The agent file matches in any folder whose last
// name equals agentFolderName, even on another drive.
TEST(ProductOwnershipTest, OnlyImagesOfTheProductAreItsServices) {
    ProductImageRules rules;
    // The list holds an empty entry and a drive root next to the real folders; the cases show that
    // neither widens the match.
    rules.folders = {L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo\\RealtimeWatch", L"",
                     L"C:\\Program Files\\Qelvo QSM", L"C:\\"};
    rules.driversFolder = L"C:\\Windows\\System32\\drivers";
    rules.driverFileNames = {L"qvrtw.sys", L"qvconst.sys", L""};
    rules.agentFileName = L"QsmAgent.exe";
    rules.agentFolderName = L"Qelvo QSM";
    const struct {
        const wchar_t* imagePath;
        bool owned;
    } cases[] = {
        {L"\"C:\\Program Files\\Qelvo\\QvUpdSvc.exe\"", true},
        {L"C:\\PROGRAM FILES\\QELVO\\QvRtSvc.exe", true},
        {L"\\??\\C:\\Program Files\\Qelvo\\RealtimeWatch\\qvfw.sys", true},
        {L"\"C:\\Program Files\\Qelvo QSM\\QsmAgent.exe\"", true},
        {L"System32\\drivers\\qvrtw.sys", true},
        {L"\\SystemRoot\\system32\\DRIVERS\\QVCONST.SYS", true},
        // An earlier place of the management agent.
        {L"\"D:\\Old\\Qelvo QSM\\QsmAgent.exe\"", true},
        {L"\"D:\\Old\\Qelvo QSM\\other.exe\"", false},
        {L"\"D:\\Old\\Tools\\QsmAgent.exe\"", false},
        // The product folder's name as the start of another folder's name, and climbing out of it.
        {L"\"C:\\Program Files\\Qelvo Tools\\x.exe\"", false},
        {L"C:\\Program Files\\Qelvo\\..\\Common Files\\x.exe", false},
        {L"\"C:\\Program Files\\Qelvo\"", false},
        // System services and drivers, and a drivers-folder file the product does not name.
        {L"%SystemRoot%\\system32\\svchost.exe -k netsvcs", false},
        {L"System32\\drivers\\tcpip.sys", false},
        {L"System32\\drivers\\sub\\qvrtw.sys", false},
        {L"System32\\qvrtw.sys", false},
        // A drive root is never one of the product's folders.
        {L"C:\\Windows\\notepad.exe", false},
        {L"%ProgramFiles%\\Qelvo\\QvUpdSvc.exe", false},
        {L"", false},
    };
    // The Windows folder comes in separately from rules.driversFolder; it is what relative and
    // %SystemRoot% paths are resolved against before they are matched.
    for (const auto& c : cases) {
        EXPECT_EQ(IsProductServiceImage(c.imagePath, L"C:\\Windows", rules), c.owned)
            << WideToUtf8(c.imagePath);
    }
}

}  // namespace
}  // namespace qvn

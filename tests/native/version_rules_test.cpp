/*
 * Checks ClassifyWindowsVersion with one reported version per generation, from Win32s to Windows
 * 10, comparing all five flags of each row under a trace that carries the row's name.
 */
#include "qvn/core/version_rules.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

// In these rows, only a first number of 2 sets isNtPlatform. signatureChecksUsable is off only for
// 5.0.4, 5.1.0 and 5.1.2; it is on for 5.1.3, 5.2 and later, NT 4 and the rows whose first number
// is 0 or 1.
TEST(VersionRulesTest, ClassifiesEachGeneration) {
    struct Case {
        const char* name;
        ReportedVersion version;
        WindowsVersionFlags expected;
    };
    const Case cases[] = {
        {"Windows 10", {2, 10, 0, 0}, {1, 1, 1, 1, 1}},
        {"Windows 8 (6.2)", {2, 6, 2, 0}, {1, 1, 1, 1, 1}},
        {"Vista", {2, 6, 0, 2}, {1, 1, 1, 1, 1}},
        {"Server 2003 / XP x64", {2, 5, 2, 2}, {1, 1, 1, 0, 1}},
        {"XP SP3", {2, 5, 1, 3}, {1, 1, 1, 0, 1}},
        {"XP SP2", {2, 5, 1, 2}, {1, 1, 1, 0, 0}},
        {"XP without service pack", {2, 5, 1, 0}, {1, 1, 1, 0, 0}},
        {"Windows 2000 SP4", {2, 5, 0, 4}, {1, 1, 0, 0, 0}},
        {"NT 4", {2, 4, 0, 6}, {1, 0, 0, 0, 1}},
        {"Windows 98", {1, 4, 10, 0}, {0, 0, 0, 0, 1}},
        {"Win32s", {0, 3, 10, 0}, {0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowsVersionFlags flags = ClassifyWindowsVersion(c.version);
        EXPECT_EQ(flags.isNtPlatform, c.expected.isNtPlatform);
        EXPECT_EQ(flags.isWin2000OrLater, c.expected.isWin2000OrLater);
        EXPECT_EQ(flags.isWinXpOrLater, c.expected.isWinXpOrLater);
        EXPECT_EQ(flags.isVistaOrLater, c.expected.isVistaOrLater);
        EXPECT_EQ(flags.signatureChecksUsable, c.expected.signatureChecksUsable);
    }
}

}  // namespace
}  // namespace qvn

/*
 * Checks DecideCommandLineMode: which mode a command line selects, which entry switches come with
 * it, and whether it counts as a silent token. Switches match as case-sensitive substrings
 * anywhere in the line. A line that matches no switch but starts with "/" becomes a token. Any
 * other line, the empty one included, means removal.
 */
#include "qvn/core/command_line_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qvn {
namespace {

using E = EntrySwitch;
using M = CommandLineMode;

// The entries are expected in the enum's order, not the order on the line, and with duplicates
// collapsed. For example, "/createstart /createdesktop" gives desktop, then start.
struct ModeCase {
    const wchar_t* commandLine;
    M mode;
    std::vector<E> entries;
    bool silentToken;
};

// The rows fix the precedence: install over server ("/server /install"), server over delete,
// create over delete. When create wins, "/createdesktop /deletestart" keeps only the desktop
// entry. "/deletecontrolx" still matches by substring.
TEST(CommandLineModesTest, DecidesByTableOrderAndCaseSensitiveSubstrings) {
    const ModeCase cases[] = {
        {L"", M::kRemoval, {}, false},
        {L"plain words", M::kRemoval, {}, false},
        {L"/0A1B2C", M::kRemoval, {}, true},
        // Capitals match no row; the leading "/" then makes it a token.
        {L"/INSTALL", M::kRemoval, {}, true},
        {L"/Server", M::kRemoval, {}, true},
        {L" /install", M::kInstall, {}, false},
        {L"/server /install", M::kInstall, {}, false},
        {L"/install /createdesktop", M::kInstall, {}, false},
        {L"x/serverx", M::kServer, {}, false},
        {L"abc/server=1.2.3.4:80", M::kServer, {}, false},
        {L"/server /deletestart", M::kServer, {}, false},
        {L"/createdesktop /deletestart", M::kCreate, {E::kDesktop}, false},
        {L"/createstart /createdesktop", M::kCreate, {E::kDesktop, E::kStart}, false},
        {L"/createquick/createprogram/createcontrol",
         M::kCreate,
         {E::kControl, E::kProgram, E::kQuick},
         false},
        {L"/deletestart /deletedesktop /deletestart", M::kDelete, {E::kDesktop, E::kStart}, false},
        {L"/deletecontrolx", M::kDelete, {E::kControl}, false},
        {L"/CreateDesktop", M::kRemoval, {}, true},
    };
    for (const ModeCase& c : cases) {
        // The row is named by its index and length, not by its wide text.
        SCOPED_TRACE(testing::Message()
                     << "line " << std::wstring(c.commandLine).size() << " chars, case " << (&c - cases));
        const ModeDecision decision = DecideCommandLineMode(c.commandLine);
        EXPECT_EQ(decision.mode, c.mode);
        EXPECT_EQ(decision.entries, c.entries);
        EXPECT_EQ(decision.silentToken, c.silentToken);
    }
}

TEST(CommandLineModesTest, EverySwitchOfBothGroupsIsRecognised) {
    for (const E entry : {E::kDesktop, E::kControl, E::kProgram, E::kQuick, E::kStart}) {
        for (const bool create : {true, false}) {
            // A line holding only one switch's own text must select create or delete with just
            // that entry, for all five switches in both groups.
            const ModeDecision decision = DecideCommandLineMode(std::wstring(EntrySwitchText(entry, create)));
            EXPECT_EQ(decision.mode, create ? M::kCreate : M::kDelete);
            EXPECT_EQ(decision.entries, std::vector<E>{entry});
        }
    }
}

}  // namespace
}  // namespace qvn

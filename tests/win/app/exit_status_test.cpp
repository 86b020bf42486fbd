// The status of a finished removal: what waits for the restart besides the uninstaller's own file, its
// batch and the product folder.
#include "app/exit_status.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvn/core/text_encoding.h"

namespace {

// The status is 0 only when every item left to the restart is the program, its batch beside it or
// its folder. Any other item, such as ptl.qvm left with the program, makes it 3010.
TEST(FinishedRemovalStatusTest, OnlyOtherProductItemsLeftToTheRestartAskForIt) {
    const std::wstring program = L"C:\\Program Files\\Qelvo\\unins000.exe";
    const struct {
        const char* what;
        std::vector<std::wstring> left;
        int status;
    } kCases[] = {
        {"nothing", {}, 0},
        {"the uninstaller, its batch and the folder",
         {program, L"C:\\Program Files\\Qelvo\\unins000.bat", L"C:\\Program Files\\Qelvo"},
         0},
        {"the same in other forms",
         {L"\\\\?\\c:\\PROGRAM FILES\\qelvo\\UNINS000.EXE", L"C:\\Program Files\\Qelvo\\",
          L"c:/program files/qelvo"},
         0},
        {"the path module's file", {program, L"C:\\Program Files\\Qelvo\\ptl.qvm"}, 3010},
        {"a driver", {L"C:\\Windows\\System32\\drivers\\qvflt.sys"}, 3010},
        {"a file inside the folder's sub-folder", {L"C:\\Program Files\\Qelvo\\Util\\qvconfig.qvm"}, 3010},
        {"an uninstaller of the same name elsewhere", {L"C:\\Other\\unins000.exe"}, 3010},
        {"the folder's parent", {L"C:\\Program Files"}, 3010},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(app::FinishedRemovalStatus(c.left, program), c.status);
    }
}

}  // namespace

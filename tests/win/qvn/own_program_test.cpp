#include "qvn/win/own_program.h"

#include <gtest/gtest.h>
#include <shlwapi.h>

#include <cwchar>
#include <string>

namespace qvn {
namespace {

// The path as the system gives it in a buffer that is surely large enough.
std::wstring SystemPath() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

TEST(OwnProgramTest, ThePathIsGivenWholeOrNotAtAll) {
    const std::wstring full = SystemPath();
    ASSERT_FALSE(full.empty());
    const auto length = static_cast<DWORD>(full.size());
    EXPECT_EQ(OwnProgramPath(length + 1), full);
    EXPECT_EQ(OwnProgramPath(32768), full);
    // A buffer that holds the path but not its terminator would give a cut path.
    EXPECT_EQ(OwnProgramPath(length), L"");
    EXPECT_EQ(OwnProgramPath(length / 2), L"");
    EXPECT_EQ(OwnProgramPath(0), L"");
}

TEST(OwnProgramTest, TheFolderIsThePathBeforeItsLastBackslash) {
    const std::wstring full = SystemPath();
    const std::size_t slash = full.rfind(L'\\');
    ASSERT_NE(slash, std::wstring::npos);
    // The test program does not run from a drive root, where the two forms differ ("C:" and "C:\").
    ASSERT_GT(slash, 2u);
    const std::wstring folder = full.substr(0, slash);
    const auto length = static_cast<DWORD>(full.size());
    EXPECT_EQ(OwnProgramFolder(length + 1), folder);
    EXPECT_EQ(OwnProgramFolder(length + 1, DriveRootForm::kWithBackslash), folder);
    EXPECT_EQ(OwnProgramFolder(length), L"");
    EXPECT_EQ(OwnProgramFolder(length, DriveRootForm::kWithBackslash), L"");
}

// The folder form the two PathRemoveFileSpecW callers keep is that function's own cut for every kind of
// full path GetModuleFileNameW gives.
TEST(OwnProgramTest, TheFolderWithItsRootBackslashIsPathRemoveFileSpecs) {
    const wchar_t* const paths[] = {
        L"C:\\prog.exe",
        L"C:\\dir\\prog.exe",
        L"C:\\dir\\sub\\prog.exe",
        L"\\\\server\\share\\prog.exe",
        L"\\\\server\\share\\dir\\prog.exe",
        L"\\\\?\\C:\\prog.exe",
        L"\\\\?\\C:\\dir\\prog.exe",
        L"\\\\?\\UNC\\server\\share\\prog.exe",
    };
    for (const wchar_t* path : paths) {
        SCOPED_TRACE(path);
        std::wstring cut(path);
        PathRemoveFileSpecW(cut.data());
        cut.resize(std::wcslen(cut.c_str()));
        EXPECT_EQ(FolderOfPath(path, DriveRootForm::kWithBackslash), cut);
    }
}

}  // namespace
}  // namespace qvn

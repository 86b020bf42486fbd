/*
 * Tests BinaryFileEx against real files in the temp folder: writes at chosen offsets and reads
 * them back, a second handle to the same file, truncation when the file is opened again, and
 * failures once the file is closed or its folder is missing. Each test makes its own scratch file
 * and deletes it at the end.
 */
#include "qvn/win/binary_file.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace qvn {
namespace {

// The process id in the name keeps test programs running side by side apart. GetTempPathW's result
// ends in a backslash, so the name is appended to it directly.
std::wstring ScratchPath(const wchar_t* name) {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    EXPECT_GT(length, 0u);
    return std::wstring(folder) + L"qv_binary_file_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

TEST(BinaryFileTest, WritesAtPositionsAndReadsBack) {
    const std::wstring path = ScratchPath(L"positions.bin");
    {
        BinaryFileEx file;
        ASSERT_TRUE(file.OpenForWriting(path));
        ASSERT_TRUE(file.WriteAt(0, Bytes{1, 2, 3, 4, 5, 6}));
        // This write replaces bytes 2 and 3 and keeps the length: {1,2,3,4,5,6} becomes
        // {1,2,0xAA,0xBB,5,6}.
        ASSERT_TRUE(file.WriteAt(2, Bytes{0xAA, 0xBB}));
        // Goes back to the start first, so the read covers the whole file.
        ASSERT_TRUE(file.Seek(0));
        Bytes content;
        ASSERT_TRUE(file.ReadToEnd(content));
        EXPECT_EQ(content, (Bytes{1, 2, 0xAA, 0xBB, 5, 6}));
    }
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(BinaryFileTest, SharedWithOtherOpenersAndReopeningTruncates) {
    const std::wstring path = ScratchPath(L"shared.bin");
    BinaryFileEx file;
    ASSERT_TRUE(file.OpenForWriting(path));
    ASSERT_TRUE(file.WriteAt(0, Bytes(100, 7)));

    // Another opener may read and write while we hold the file.
    HANDLE other = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(other, nullptr), 100u);
    CloseHandle(other);

    // Opening again closes the first handle and starts the file afresh.
    ASSERT_TRUE(file.OpenForWriting(path));
    // Starting from {9} shows that ReadToEnd leaves nothing behind in the buffer it is given.
    Bytes content{9};
    ASSERT_TRUE(file.ReadToEnd(content));
    EXPECT_TRUE(content.empty());
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    Bytes none;
    // Once the file is closed, both reading and writing report failure.
    EXPECT_FALSE(file.ReadToEnd(none));
    EXPECT_FALSE(file.WriteAt(0, Bytes{1}));
    EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST(BinaryFileTest, OpenFailsForAMissingFolder) {
    BinaryFileEx file;
    EXPECT_FALSE(file.OpenForWriting(L"C:\\qv_no_such_folder\\x\\file.bin"));
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace
}  // namespace qvn

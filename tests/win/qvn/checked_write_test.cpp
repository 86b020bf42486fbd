// Writing into folders that others can write: never through a link, never into a file with a second
// name elsewhere. Real files, hard links and Unix links under Wine.
#include "qvn/win/checked_write.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "qvn/win/file_removal.h"
#include "qvn/win/unique_handle.h"
#include "tests/support/unix_links.h"

namespace qvn {
namespace {

// One byte for each char, with no terminator added.
Bytes B(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Reads with a plain CreateFileW rather than the checked calls. A file that cannot be opened reads
// as an empty string.
std::string Read(const std::wstring& path) {
    UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr)};
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (file && ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        content.append(buffer, read);
    return content;
}

class CheckedWriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        root_ = L"C:\\qvwrite_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\elsewhere"));
        ASSERT_TRUE(WriteFileChecked(root_ + L"\\elsewhere\\precious.txt", B("keep"), WriteMode::kReplace));
    }
    void TearDown() override {
        for (const std::wstring& link : links_) testing_links::RemoveUnixLink(link);
        (void)FileRemovalTool().DeleteFolderTree(root_, false);
    }
    std::wstring root_;
    std::vector<std::wstring> links_;
};

TEST_F(CheckedWriteTest, NewExistingAndAppendedFiles) {
    const std::wstring file = root_ + L"\\f.txt";
    ASSERT_TRUE(WriteFileChecked(file, B("first version"), WriteMode::kReplace));
    EXPECT_EQ(Read(file), "first version");
    ASSERT_TRUE(WriteFileChecked(file, B("second"), WriteMode::kReplace));
    EXPECT_EQ(Read(file), "second");
    ASSERT_TRUE(WriteFileChecked(file, B(" and more"), WriteMode::kAppend));
    EXPECT_EQ(Read(file), "second and more");
    ASSERT_TRUE(WriteFileChecked(root_ + L"\\appended.txt", B("new"), WriteMode::kAppend));
    EXPECT_EQ(Read(root_ + L"\\appended.txt"), "new");

    Bytes content;
    // "second and more" is 15 bytes. It fits within a limit of 100, but not within 5, so the next
    // read fails.
    ASSERT_TRUE(ReadFileChecked(file, content, 100));
    EXPECT_EQ(std::string(content.begin(), content.end()), "second and more");
    EXPECT_FALSE(ReadFileChecked(file, content, 5)) << "longer than the limit";
    ASSERT_TRUE(CopyFileChecked(file, root_ + L"\\copy.txt"));
    EXPECT_EQ(Read(root_ + L"\\copy.txt"), "second and more");
    // The missing folder is not created for the file, so the write fails.
    EXPECT_FALSE(WriteFileChecked(root_ + L"\\missing\\f.txt", B("x"), WriteMode::kReplace));
}

TEST_F(CheckedWriteTest, ASecondNameIsWrittenAnewAndTheFileElsewhereKeepsItsContent) {
    const std::wstring second = root_ + L"\\second.txt";
    // second.txt becomes a second name for precious.txt and shares its content.
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), (root_ + L"\\elsewhere\\precious.txt").c_str(), nullptr));
    for (const WriteMode mode : {WriteMode::kReplace, WriteMode::kAppend}) {
        // Even in append mode the result is just "written": the checked write gives the second
        // name content of its own, not the shared "keep".
        EXPECT_TRUE(WriteFileChecked(second, B("written"), mode));
        EXPECT_EQ(Read(second), "written");
        EXPECT_EQ(Read(root_ + L"\\elsewhere\\precious.txt"), "keep");
        DeleteFileW(second.c_str());
        // Makes the second name again for the next mode, after the old one is deleted.
        ASSERT_TRUE(CreateHardLinkW(second.c_str(), (root_ + L"\\elsewhere\\precious.txt").c_str(), nullptr));
    }
}

TEST_F(CheckedWriteTest, LinksAreNeverWrittenOrReadThrough) {
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\tree"));
    // links_[0] is a link to the file, and links_[1] a link to the folder elsewhere. Keeping them
    // in links_ lets TearDown remove them.
    links_ = {root_ + L"\\tree\\file.txt", root_ + L"\\tree\\folder"};
    ASSERT_TRUE(testing_links::MakeUnixLink(root_ + L"\\elsewhere\\precious.txt", links_[0]));
    ASSERT_TRUE(testing_links::MakeUnixLink(root_ + L"\\elsewhere", links_[1]));
    // Three paths are tried: the file link itself, an existing file through the folder link, and a
    // new file through it.
    for (const std::wstring& path : {links_[0], links_[1] + L"\\precious.txt", links_[1] + L"\\new.txt"}) {
        SCOPED_TRACE(testing::Message() << std::string(path.begin(), path.end()));
        for (const WriteMode mode : {WriteMode::kReplace, WriteMode::kAppend}) {
            EXPECT_FALSE(WriteFileChecked(path, B("planted"), mode));
        }
        Bytes content;
        EXPECT_FALSE(ReadFileChecked(path, content, 100));
        EXPECT_FALSE(CopyFileChecked(path, root_ + L"\\copy.txt"));
    }
    // After every refusal, precious.txt still holds "keep", and no new.txt appeared beside it.
    EXPECT_EQ(Read(root_ + L"\\elsewhere\\precious.txt"), "keep");
    EXPECT_EQ(GetFileAttributesW((root_ + L"\\elsewhere\\new.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace qvn

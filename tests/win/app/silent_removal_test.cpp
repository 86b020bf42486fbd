// The silent-removal decision against version files in a scratch product folder under C:\.
#include "app/silent_removal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "qvn/core/silent_token.h"
#include "qvn/win/system_information.h"

namespace {

namespace fs = std::filesystem;

class SilentRemovalTest : public testing::Test {
  protected:
    void SetUp() override {
        folder_ = L"C:\\qv_silent_" + std::to_wstring(GetCurrentProcessId());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        versionFile_ = folder_ + L"\\version.dat";
        sdbFile_ = folder_ + L"\\sdb.ver";
        std::uint32_t fromDisk = 0;
        // The tokens are built for this machine's 36-character identifier, the same one that is
        // passed to IsSilentRemovalAllowed.
        machineId_ = qvn::SystemInformation().GetMachineIdentifier(fromDisk);
        ASSERT_EQ(machineId_.size(), 36u);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static void WriteBytes(const std::wstring& path, const std::string& bytes) {
        std::ofstream out(fs::path(path), std::ios::binary);
        out << bytes;
    }
    // Writes the little-endian byte order mark, then each character's low byte followed by its
    // high byte, so the file reads as UTF-16LE.
    static void WriteUtf16(const std::wstring& path, const std::wstring& text) {
        std::string bytes = "\xFF\xFE";
        for (const wchar_t c : text) {
            bytes.push_back(static_cast<char>(c & 0xFF));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        WriteBytes(path, bytes);
    }
    // value() assumes a token was made; if none is, it throws and the test ends with an exception.
    std::wstring Token(const wchar_t* date) const { return qvn::MakeSilentToken(date, machineId_).value(); }
    bool Allowed(const std::wstring& hex) const {
        return app::IsSilentRemovalAllowed(hex, machineId_, versionFile_, sdbFile_);
    }

    std::wstring folder_;
    std::wstring versionFile_;
    std::wstring sdbFile_;
    std::wstring machineId_;
};

TEST_F(SilentRemovalTest, TokenMustBeLaterThanTheDatabaseDate) {
    WriteUtf16(versionFile_, L"engine=1.2\r\ndb=3110.20240517;\r\n");
    // The database date is 20240517, so a token for that day or earlier is refused and only a
    // later day passes.
    EXPECT_FALSE(Allowed(Token(L"20240517")));
    EXPECT_TRUE(Allowed(Token(L"20240518")));
    EXPECT_FALSE(Allowed(Token(L"20240516")));
    // Later than the database but outside the window of eight-digit 20xxxxxx dates.
    EXPECT_FALSE(Allowed(Token(L"21000101")));
    // Nine digits are refused even though the value would compare as later.
    EXPECT_FALSE(Allowed(Token(L"202405180")));
}

TEST_F(SilentRemovalTest, MalformedTokensAreRefused) {
    WriteUtf16(versionFile_, L"db=3110.20240517;");
    const std::wstring good = Token(L"20240601");
    ASSERT_TRUE(Allowed(good));
    std::wstring badDigit = good;
    // Index 4 is set to a letter that is not a hex digit, while the length stays valid.
    badDigit[4] = L'G';
    // A token made for a different identifier must fail against this machine's id.
    const std::wstring otherMachine =
        qvn::MakeSilentToken(L"20240601", L"0123456789ABCDEF0123456789ABCDEF0000").value();
    // Each variant breaks one property: it is empty, too short, holds a bad digit, has one digit
    // too many, has a digit dropped at the front or two at the end, or belongs to another machine.
    for (const std::wstring& hex : {std::wstring(), std::wstring(L"zz"), badDigit, good + L"A",
                                    good.substr(1), good.substr(0, good.size() - 2), otherMachine}) {
        SCOPED_TRACE(testing::Message() << "token length " << hex.size());
        EXPECT_FALSE(Allowed(hex));
    }
}

TEST_F(SilentRemovalTest, DatabaseDateComesFromTheVersionFileAloneWhenItExists) {
    // sdb.ver alone would give 20240101, yet once version.dat exists its content decides, even
    // when it holds no date.
    WriteBytes(sdbFile_, "  5.20240101 \r\n");
    EXPECT_EQ(app::EngineDatabaseDate(versionFile_, sdbFile_), L"20240101");

    // A version file without a "db=" line gives no date, although the other file would.
    WriteUtf16(versionFile_, L"engine=1.2\r\n");
    EXPECT_EQ(app::EngineDatabaseDate(versionFile_, sdbFile_), std::nullopt);
    EXPECT_FALSE(Allowed(Token(L"20240601")));

    // ANSI version files are read too; the first "db=" line decides.
    WriteBytes(versionFile_, "x=1\r\ndb=7.20230301;\r\ndb=7.20250101;\r\n");
    EXPECT_EQ(app::EngineDatabaseDate(versionFile_, sdbFile_), L"20230301");

    // A db= value without a dot-separated date yields no date.
    WriteBytes(versionFile_, "db=7;\r\n");
    EXPECT_EQ(app::EngineDatabaseDate(versionFile_, sdbFile_), std::nullopt);
}

TEST_F(SilentRemovalTest, SignatureVersionFileIsTheFallback) {
    // With neither file present there is no date, so no token can pass.
    EXPECT_EQ(app::EngineDatabaseDate(versionFile_, sdbFile_), std::nullopt);
    EXPECT_FALSE(Allowed(Token(L"20240601")));

    // A folder under the version file's name does not count as the file.
    fs::create_directories(versionFile_);
    // The leading tab is skipped and only the first line counts; the later 20990101 line is
    // ignored.
    WriteUtf16(sdbFile_, L"\t3.20240517\r\nsecond.20990101\r\n");
    EXPECT_EQ(app::EngineDatabaseDate(versionFile_, sdbFile_), L"20240517");
    EXPECT_TRUE(Allowed(Token(L"20240518")));

    // A date of only seven digits, or an empty file, gives no date.
    WriteBytes(sdbFile_, "3.2024051\r\n");
    EXPECT_EQ(app::EngineDatabaseDate(versionFile_, sdbFile_), std::nullopt);
    WriteBytes(sdbFile_, "");
    EXPECT_EQ(app::EngineDatabaseDate(versionFile_, sdbFile_), std::nullopt);
}

// The writer opens the file with write access, so EngineDatabaseDate must open it with sharing
// that allows an existing writer; a read that asked for exclusive access would fail here.
TEST_F(SilentRemovalTest, VersionFileIsReadWhileTheProductHoldsItOpenForWriting) {
    WriteUtf16(versionFile_, L"db=3110.20240517;");
    const HANDLE writer = CreateFileW(versionFile_.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(app::EngineDatabaseDate(versionFile_, sdbFile_), L"20240517");
    CloseHandle(writer);
}

}  // namespace

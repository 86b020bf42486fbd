// The shortcut writer, under Wine's real shell link object: what it writes reads back through
// IShellLinkW, on the wide and the ANSI path, it never writes through a link or a second name of another
// file, and it leaves the calling thread's COM state as it found it.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "qvn/win/file_removal.h"
#include "qvn/win/shortcut_tool.h"
#include "qvn/win/verified_open.h"
#include "qvn/win/windows_version.h"
#include "tests/support/link_reader.h"
#include "tests/support/scratch_files.h"
#include "tests/support/unix_links.h"

namespace {

using namespace cleanup_test;

std::wstring ScratchRoot() { return L"C:\\qv_shortcut_tool_" + std::to_wstring(GetCurrentProcessId()); }

// The shortcut file's own header flags and the counted strings of its string section, in file order
// (at most five, each without its terminating NULs). Wine's link writer stores the relative path without
// its flag, so Wine's reader takes each later string for the one before it; the icon and the arguments
// are therefore checked in the file itself.
struct StoredStrings {
    DWORD flags = 0;
    std::vector<std::wstring> strings;
};
constexpr DWORD kHasArguments = 0x20;
constexpr DWORD kHasIconLocation = 0x40;

StoredStrings ReadStoredStrings(const std::wstring& path) {
    StoredStrings stored;
    const std::string bytes = ReadBytes(path);
    auto u16 = [&](std::size_t at) -> std::size_t {
        return at + 2 <= bytes.size()
                   ? static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8)
                   : 0;
    };
    auto u32 = [&](std::size_t at) -> std::size_t { return u16(at) | (u16(at + 2) << 16); };
    if (bytes.size() < 0x4C) return stored;
    stored.flags = static_cast<DWORD>(u32(0x14));
    std::size_t at = 0x4C;
    if ((stored.flags & 0x01) != 0) at += 2 + u16(at);  // the target's item list
    if ((stored.flags & 0x02) != 0) at += u32(at);      // the target's location
    const bool unicode = (stored.flags & 0x80) != 0;
    for (int i = 0; i < 5 && at + 2 <= bytes.size(); ++i) {
        const std::size_t count = u16(at);
        const std::size_t size = unicode ? count * 2 : count;
        if (count == 0 || at + 2 + size > bytes.size()) break;
        std::wstring text;
        for (std::size_t k = 0; k < count; ++k) {
            text += unicode ? static_cast<wchar_t>(u16(at + 2 + 2 * k))
                            : static_cast<wchar_t>(static_cast<unsigned char>(bytes[at + 2 + k]));
        }
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        stored.strings.push_back(text);
        at += 2 + size;
    }
    return stored;
}

bool Holds(const StoredStrings& stored, const std::wstring& text) {
    for (const std::wstring& s : stored.strings) {
        if (s == text) return true;
    }
    return false;
}

class ShortcutToolTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        qvn::FileRemovalTool::CreateFolderTree(ScratchRoot() + L"\\Product Folder\\Icon");
        WriteBytes(Target(), "MZ");
        WriteBytes(Icon(), "icon");
    }
    static void TearDownTestSuite() {
        (void)qvn::FileRemovalTool().DeleteFolderTree(ScratchRoot(), false);
        CoUninitialize();
    }
    void TearDown() override {
        // Wine would delete what a link leads to: the links go from the Linux side.
        for (const std::wstring& link : links_) EXPECT_TRUE(qvn::testing_links::RemoveUnixLink(link));
        qvn::SetWindowsVersionSeamsForTesting(nullptr, nullptr);
        qvn::ResetWindowsVersionForTesting();
    }

    static std::wstring Target() { return ScratchRoot() + L"\\Product Folder\\QvLaunch.exe"; }
    static std::wstring Icon() { return ScratchRoot() + L"\\Product Folder\\Icon\\Qelvo.ico"; }
    static std::wstring Link(const wchar_t* name) { return ScratchRoot() + L"\\" + name + L".lnk"; }

    std::vector<std::wstring> links_;
};

// Windows 98 as GetVersionExW reports it: the family without the wide link interface.
BOOL WINAPI ReportWindows98(LPOSVERSIONINFOW info) {
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 10;
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    return TRUE;
}

struct WriteCase {
    const char* label;
    bool ansi;
    const wchar_t* description;
    bool withIcon;
    const wchar_t* arguments;
};

// Every property lands in the file, on the wide and the ANSI path; an empty icon or argument text
// leaves that property unset.
TEST_F(ShortcutToolTest, WritesTargetWorkingFolderDescriptionIconAndArguments) {
    const WriteCase cases[] = {
        {"wide, icon, no arguments", false, L"Start Qelvo", true, L""},
        {"wide, no icon, arguments", false, L"", false, L"/scan all"},
        {"ansi, icon, arguments", true, L"Start Qelvo", true, L"/tray"},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.ansi) {
            qvn::SetWindowsVersionSeamsForTesting(&ReportWindows98, nullptr);
            qvn::ResetWindowsVersionForTesting();
        }
        const std::wstring link = Link(c.ansi ? L"ansi" : (c.withIcon ? L"wide icon" : L"wide arguments"));
        {
            qvn::ShortCutToolExW tool;
            EXPECT_EQ(tool.isNtPlatform, c.ansi ? 0u : 1u);
            tool.CreateShortcut(link, Target(), c.description, c.withIcon ? Icon() : L"", c.arguments);
            // The suite's thread has its apartment: the tool must not have entered one of its own.
            EXPECT_FALSE(tool.EnteredApartment());
        }
        const LinkContents contents = ReadLink(link);
        ASSERT_TRUE(contents.loaded) << Narrow(link);
        EXPECT_EQ(Narrow(contents.target), Narrow(Target()));
        EXPECT_EQ(Narrow(contents.workingFolder), Narrow(ScratchRoot() + L"\\Product Folder"));
        EXPECT_EQ(Narrow(contents.description), Narrow(c.description));
        const StoredStrings stored = ReadStoredStrings(link);
        EXPECT_EQ((stored.flags & kHasIconLocation) != 0, c.withIcon);
        EXPECT_EQ(Holds(stored, Icon()), c.withIcon);
        EXPECT_EQ((stored.flags & kHasArguments) != 0, *c.arguments != L'\0');
        if (*c.arguments != L'\0') {
            EXPECT_TRUE(Holds(stored, c.arguments));
        }
        EXPECT_EQ(contents.iconIndex, 0);
        qvn::SetWindowsVersionSeamsForTesting(nullptr, nullptr);
        qvn::ResetWindowsVersionForTesting();
    }
}

// A target without any folder gets no working folder.
TEST_F(ShortcutToolTest, BareTargetNameGetsNoWorkingFolder) {
    const std::wstring link = Link(L"bare");
    qvn::ShortCutToolExW().CreateShortcut(link, L"notepad.exe", L"Notes", L"", L"");
    const LinkContents contents = ReadLink(link);
    ASSERT_TRUE(contents.loaded);
    EXPECT_EQ(contents.workingFolder, L"");
}

// On a thread without COM the tool enters an apartment for its shortcut and leaves it when it goes, so
// that the thread is as before (CoInitialize then answers S_OK, not S_FALSE). On a thread whose
// apartment the caller entered, the tool leaves that apartment alone.
TEST_F(ShortcutToolTest, LeavesTheThreadsComStateAsItFoundIt) {
    HRESULT afterOwnApartment = E_FAIL;
    bool enteredOnBareThread = false;
    bool bareThreadLinkWritten = false;
    HRESULT afterCallersApartment = E_FAIL;
    bool enteredOnCallersThread = true;
    std::thread worker([&] {
        {
            qvn::ShortCutToolExW tool;
            tool.CreateShortcut(Link(L"bare thread"), Target(), L"d", Icon(), L"");
            enteredOnBareThread = tool.EnteredApartment();
        }
        bareThreadLinkWritten = Exists(Link(L"bare thread"));
        afterOwnApartment = CoInitialize(nullptr);
        {
            qvn::ShortCutToolExW tool;
            tool.CreateShortcut(Link(L"callers thread"), Target(), L"d", Icon(), L"");
            enteredOnCallersThread = tool.EnteredApartment();
        }
        // Still inside the caller's apartment: a second entry only counts up.
        afterCallersApartment = CoInitialize(nullptr);
        CoUninitialize();
        CoUninitialize();
    });
    worker.join();
    EXPECT_TRUE(enteredOnBareThread);
    EXPECT_TRUE(bareThreadLinkWritten);
    EXPECT_EQ(afterOwnApartment, S_OK);
    EXPECT_FALSE(enteredOnCallersThread);
    EXPECT_EQ(afterCallersApartment, S_FALSE);
    EXPECT_TRUE(Exists(Link(L"callers thread")));
}

// The shortcut is saved to memory and written through a handle in a folder opened without following a
// link: a link at the shortcut's name or on its folder's path is never written through, and a second
// name of another file is replaced by a file of its own.
TEST_F(ShortcutToolTest, NeverWritesThroughALinkOrASecondName) {
    const std::wstring elsewhere = ScratchRoot() + L"\\elsewhere";
    const std::wstring precious = elsewhere + L"\\precious.lnk";
    ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(elsewhere));
    struct PlantCase {
        const char* label;
        std::wstring link;
        enum { kFileLink, kSecondName, kFolderLink } plant;
    };
    const PlantCase cases[] = {
        {"a link at the name", Link(L"file link"), PlantCase::kFileLink},
        {"a second name at the name", Link(L"second name"), PlantCase::kSecondName},
        {"a link on the folder's path", ScratchRoot() + L"\\linked\\precious.lnk", PlantCase::kFolderLink},
    };
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(precious, "precious");
        if (c.plant == PlantCase::kSecondName) {
            ASSERT_TRUE(CreateHardLinkW(c.link.c_str(), precious.c_str(), nullptr));
        } else {
            const std::wstring at = c.plant == PlantCase::kFileLink ? c.link : ScratchRoot() + L"\\linked";
            ASSERT_TRUE(
                qvn::testing_links::MakeUnixLink(c.plant == PlantCase::kFileLink ? precious : elsewhere, at));
            links_.push_back(at);
        }

        qvn::ShortCutToolExW().CreateShortcut(c.link, Target(), L"d", Icon(), L"");

        EXPECT_EQ(ReadBytes(precious), "precious");
        EXPECT_EQ(ReadLink(c.link).loaded, c.plant == PlantCase::kSecondName);
    }
}

// Into a folder that the caller opened and checked, on the NT family only.
TEST_F(ShortcutToolTest, WritesIntoAnOpenFolder) {
    qvn::VerifiedItem folder;
    ASSERT_EQ(
        qvn::OpenPath(ScratchRoot(), qvn::kFolderWalkAccess | FILE_ADD_FILE | FILE_READ_ATTRIBUTES, folder),
        qvn::OpenVerdict::kOpened);
    qvn::ShortCutToolExW tool;
    ASSERT_TRUE(tool.CreateShortcutIn(folder, L"open folder.lnk", Target(), L"Start Qelvo", Icon(), L""));
    const LinkContents contents = ReadLink(Link(L"open folder"));
    ASSERT_TRUE(contents.loaded);
    EXPECT_EQ(Narrow(contents.target), Narrow(Target()));
    EXPECT_EQ(Narrow(contents.description), "Start Qelvo");

    tool.isNtPlatform = 0;
    EXPECT_FALSE(tool.CreateShortcutIn(folder, L"other family.lnk", Target(), L"d", Icon(), L""));
    EXPECT_FALSE(Exists(Link(L"other family")));
}

}  // namespace

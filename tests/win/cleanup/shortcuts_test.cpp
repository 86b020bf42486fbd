// The shortcut steps, run for real in the build prefix's shell folders (the all-users desktop, Start menu
// and programs folder) and in quick-launch folders of this process's own below every user profile. The
// stand-in path module answers from a data file that the suite writes; the texts come from a table of
// the test through the engine's text lookup. Every shortcut and menu name carries the process id, and
// each test removes what it made.
//
// Links are Unix symbolic links in the prefix (Wine makes no others); Wine opens and deletes what a link
// leads to, so every test that makes one removes it from the Linux side. Wine reports every file as
// owned by its own user: the owner of a link is answered through the file-security seam.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <sddl.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "engine/install_control.h"
#include "modules/path_module.h"
#include "qvn/core/path_rules.h"
#include "qvn/win/clock.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/file_security_tool.h"
#include "qvn/win/shortcut_tool.h"
#include "qvn/win/trace_log.h"
#include "tests/support/link_reader.h"
#include "tests/support/scratch_files.h"
#include "standin_folders.h"
#include "tests/support/unix_links.h"

namespace {

using namespace cleanup_test;

std::wstring Pid() { return std::to_wstring(GetCurrentProcessId()); }

std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::wstring();
    return path;
}

// The texts the string module would give; a missing identifier fails and yields itself, as the string
// module's lookup does. Every identifier asked for is counted.
std::map<std::wstring, std::wstring> g_texts;
std::map<std::wstring, int> g_asked;
bool LookUp(const std::wstring& identifier, std::wstring& text) {
    ++g_asked[identifier];
    const auto found = g_texts.find(identifier);
    if (found == g_texts.end()) {
        text = identifier;
        return false;
    }
    text = found->second;
    return true;
}

std::vector<DWORD> g_pauses;
void RecordPause(DWORD milliseconds) { g_pauses.push_back(milliseconds); }
constexpr qvn::Clock kRecordingClock{.pause = &RecordPause};

// The owner that the file-security seam reports for a folder, by its final path in lower case; folders
// not listed are reported as the administrators'.
std::map<std::wstring, std::wstring> g_owners;
std::wstring FinalPathKey(HANDLE file) {
    wchar_t path[MAX_PATH * 2] = {};
    const DWORD length = GetFinalPathNameByHandleW(file, path, MAX_PATH * 2, 0);
    if (length == 0 || length >= MAX_PATH * 2) return {};
    std::wstring text(path, length);
    if (text.starts_with(L"\\\\?\\")) text = text.substr(4);
    return qvn::AsciiLowerCase(text);
}
bool OwnerSeamGet(HANDLE file, SECURITY_INFORMATION, qvn::Bytes& descriptor) {
    const auto found = g_owners.find(FinalPathKey(file));
    const std::wstring sddl = L"O:" + (found == g_owners.end() ? std::wstring(L"BA") : found->second);
    PSECURITY_DESCRIPTOR made = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &made, &size))
        return false;
    descriptor.assign(static_cast<std::uint8_t*>(made), static_cast<std::uint8_t*>(made) + size);
    LocalFree(made);
    return true;
}
constexpr qvn::FileSecurityCalls kOwnerSeam{
    &OwnerSeamGet, [](HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) { return true; }};
constexpr wchar_t kUserSid[] = L"S-1-5-21-7301-7302-7303-1001";
constexpr wchar_t kTrustedInstallerSid[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";

// What the step wrote to the diagnostic log.
std::vector<std::wstring> g_traceLines;
bool Logged(const std::wstring& part) {
    return std::any_of(g_traceLines.begin(), g_traceLines.end(),
                       [&](const std::wstring& line) { return line.find(part) != std::wstring::npos; });
}

bool IsFolder(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class ShortcutsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CoInitialize(nullptr);
        pathtest::UseOwnJournal();
        product_ = new std::wstring(pathtest::StageVariant(L"full"));
        CreateDirectoryW((*product_ + L"\\Icon").c_str(), nullptr);
        WriteBytes(*product_ + L"\\QvLaunch.exe", "MZ");
        WriteBytes(*product_ + L"\\unins000.exe", "MZ");
        WriteBytes(*product_ + L"\\Icon\\Qelvo.ico", "icon");
    }

    static void TearDownTestSuite() {
        pathtest::UnloadPathModuleCompletely();
        for (const std::wstring& folder :
             {pathtest::ScratchFolder(), L"C:\\ProgramData\\" + OwnFolderName()}) {
            (void)qvn::FileRemovalTool().DeleteFolderTree(folder, false);
        }
        delete product_;
        product_ = nullptr;
        CoUninitialize();
    }

    void SetUp() override {
        wchar_t folder[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, folder);
        savedCurrentFolder_ = folder;
        UsePathData(true);
        desktop_ = ShellFolder(CSIDL_COMMON_DESKTOPDIRECTORY);
        startMenu_ = ShellFolder(CSIDL_COMMON_STARTMENU);
        programs_ = ShellFolder(CSIDL_COMMON_PROGRAMS);
        ASSERT_FALSE(desktop_.empty() || startMenu_.empty() || programs_.empty());
        ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(CommonQuickLaunch()));
        ASSERT_GT(PathModule::GetPathVariableList(L"QUICKLAUNCH", quickLaunch_), 0);
        for (const std::wstring& folder : quickLaunch_) {
            ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(folder)) << Narrow(folder);
        }
        g_texts = {
            {L"IDS_INSTALL_DESKTOP_NAME", DesktopName()},
            {L"IDS_INSTALL_DESKTOP_DESC", L"Opens Qelvo."},
            {L"IDS_INSTALL_STARTUP_NAME", StartName()},
            {L"IDS_INSTALL_DESC", L"Scans this computer."},
            {L"IDS_INSTALL_RUN_NAME", L"Qelvo"},
            {L"IDS_INSTALL_UNSTALL_NAME", L"Uninstall Qelvo"},
            {L"IDS_UNINSTALL_DESC", L"Removes Qelvo."},
            {L"IDS_INSTALL_PROGRAM_MENU", MenuName() + L"\\Qelvo"},
        };
        g_asked.clear();
        g_pauses.clear();
        g_owners.clear();
        g_traceLines.clear();
        control_.context.seams.stringLookup = &LookUp;
        qvn::SetClockForTesting(&kRecordingClock);
        qvn::SetTraceLogOutputsForTesting([](const wchar_t* text) { g_traceLines.push_back(text); }, nullptr);
        qvn::SetFileSecurityCallsForTesting(&kOwnerSeam);
    }

    void TearDown() override {
        qvn::SetFileSecurityCallsForTesting(nullptr);
        qvn::SetTraceLogOutputsForTesting(nullptr, nullptr);
        // Links first: Wine would delete what they lead to.
        for (const std::wstring& link : links_)
            EXPECT_TRUE(qvn::testing_links::RemoveUnixLink(link)) << Narrow(link);
        for (const std::wstring& folder : scratch_)
            (void)qvn::FileRemovalTool().DeleteFolderTree(folder, false);
        control_.context.seams.stringLookup = nullptr;
        qvn::SetClockForTesting(nullptr);
        SetCurrentDirectoryW(savedCurrentFolder_.c_str());
        for (const std::wstring& folder : {desktop_, startMenu_, CommonQuickLaunch()}) {
            DeleteFileW((folder + L"\\" + DesktopName() + L".lnk").c_str());
            DeleteFileW((folder + L"\\" + StartName() + L".lnk").c_str());
        }
        for (const std::wstring& folder : quickLaunch_) {
            (void)qvn::FileRemovalTool().DeleteFolderTree(folder.substr(0, folder.find_last_of(L'\\')),
                                                          false);
        }
        for (const int csidl : {CSIDL_COMMON_PROGRAMS, CSIDL_PROGRAMS}) {
            const std::wstring menu = ShellFolder(csidl) + L"\\" + MenuName();
            if (IsFolder(menu)) (void)qvn::FileRemovalTool().DeleteFolderTree(menu, false);
        }
    }

    // Writes the path module's data file (with or without the product's icon, with the quick-launch
    // folder's path below each profile) and starts the module.
    static void UsePathData(bool withIcon, const std::wstring& quickLaunchBelowProfile = L"") {
        std::string text =
            "[windows]\r\nCOMMON_DESKTOPDIRECTORY=25\r\nCOMMON_STARTMENU=22\r\nCOMMON_PROGRAMS=23\r\n"
            "PROGRAMS=2\r\nCOMMON_QUICKLAUNCH=35," +
            Narrow(OwnFolderName()) + "\\Quick Launch\r\n";
        text += "[lists]\r\nQUICKLAUNCH=" +
                Narrow(quickLaunchBelowProfile.empty() ? OwnFolderName() + L"\\Quick Launch"
                                                       : quickLaunchBelowProfile) +
                "\r\n";
        text += "[folders]\r\nPRODUCT_PATH=\r\nICON_FOLDER=Icon\r\n";
        text += "[files]\r\nLAUNCH_FILE=QvLaunch.exe\r\nUNINSTALL_FILE=unins000.exe\r\n";
        if (withIcon) text += "PROGRAM_ICON=Qelvo.ico\r\n";
        WriteBytes(*product_ + L"\\ptl.dat", text);
        if (GetModuleHandleW(L"ptl.qvm") != nullptr) PathModule::Unload();
        ASSERT_EQ(PathModule::Initialize(1, *product_), 1);
    }

    static std::wstring DesktopName() { return L"QvTest Desktop " + Pid(); }
    static std::wstring StartName() { return L"QvTest Start " + Pid(); }
    static std::wstring MenuName() { return L"QvTest Menu " + Pid(); }
    // The quick-launch folders of the test, below ProgramData and below every profile.
    static std::wstring OwnFolderName() { return L"qv_shortcuts_" + Pid(); }
    static std::wstring CommonQuickLaunch() {
        return L"C:\\ProgramData\\" + OwnFolderName() + L"\\Quick Launch";
    }
    static std::wstring LaunchFile() { return *product_ + L"\\QvLaunch.exe"; }
    static std::wstring Uninstaller() { return *product_ + L"\\unins000.exe"; }

    // The profile folder of the account the tests run under, from its quick-launch folder.
    std::wstring OwnProfile() const {
        const std::wstring& folder = quickLaunch_.front();
        return folder.substr(0, folder.size() - (OwnFolderName() + L"\\Quick Launch").size() - 1);
    }
    // A folder of the test's own, removed after the test.
    std::wstring Scratch(const std::wstring& path) {
        EXPECT_TRUE(qvn::FileRemovalTool::CreateFolderTree(path)) << Narrow(path);
        scratch_.push_back(path);
        return path;
    }
    // Makes `link` a Unix link to `target`; removed after the test.
    void Link(const std::wstring& target, const std::wstring& link) {
        ASSERT_TRUE(qvn::testing_links::MakeUnixLink(target, link)) << Narrow(link);
        links_.push_back(link);
    }
    void Unlink(const std::wstring& link) {
        ASSERT_TRUE(qvn::testing_links::RemoveUnixLink(link)) << Narrow(link);
        links_.erase(std::remove(links_.begin(), links_.end(), link), links_.end());
    }

    static std::wstring* product_;
    std::vector<std::wstring> links_;
    std::vector<std::wstring> scratch_;
    std::wstring savedCurrentFolder_;
    std::wstring desktop_;
    std::wstring startMenu_;
    std::wstring programs_;
    std::vector<std::wstring> quickLaunch_;
    InstallControl control_;
};

std::wstring* ShortcutsTest::product_ = nullptr;

// The desktop and Start-menu shortcuts point at the launch file with the desktop description, and go
// again on deletion.
TEST_F(ShortcutsTest, DesktopAndStartMenuShortcutsAreCreatedAndDeleted) {
    const std::wstring desktopLink = desktop_ + L"\\" + DesktopName() + L".lnk";
    const std::wstring startLink = startMenu_ + L"\\" + StartName() + L".lnk";

    control_.DesktopIcon(1);
    control_.StartupIcon(1);

    for (const std::wstring& link : {desktopLink, startLink}) {
        const LinkContents contents = ReadLink(link);
        ASSERT_TRUE(contents.loaded) << Narrow(link);
        EXPECT_EQ(Narrow(contents.target), Narrow(LaunchFile()));
        EXPECT_EQ(Narrow(contents.description), "Opens Qelvo.");
    }

    control_.DesktopIcon(0);
    EXPECT_FALSE(Exists(desktopLink));
    EXPECT_TRUE(Exists(startLink));
    control_.StartupIcon(0);
    EXPECT_FALSE(Exists(startLink));
}

// A name that the string module does not have, or that would lead out of the shell folder, makes no
// shortcut anywhere; a failed description lookup does not stop one.
TEST_F(ShortcutsTest, NameThatIsMissingEmptyOrNotPlainMakesNoShortcut) {
    struct NameCase {
        const char* label;
        bool present;
        std::wstring name;
        std::wstring wrongPlace;  // where a careless join would have put it
    };
    const NameCase cases[] = {
        {"missing", false, L"", desktop_ + L"\\IDS_INSTALL_DESKTOP_NAME.lnk"},
        {"empty", true, L"", desktop_ + L"\\.lnk"},
        {"parent", true, L"..\\QvTest escape " + Pid(), desktop_ + L"\\..\\QvTest escape " + Pid() + L".lnk"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.label);
        g_texts.erase(L"IDS_INSTALL_DESKTOP_NAME");
        if (c.present) g_texts[L"IDS_INSTALL_DESKTOP_NAME"] = c.name;
        control_.DesktopIcon(1);
        EXPECT_FALSE(Exists(c.wrongPlace));
        DeleteFileW(c.wrongPlace.c_str());
    }

    g_texts[L"IDS_INSTALL_DESKTOP_NAME"] = DesktopName();
    g_texts.erase(L"IDS_INSTALL_DESKTOP_DESC");
    control_.DesktopIcon(1);
    EXPECT_TRUE(ReadLink(desktop_ + L"\\" + DesktopName() + L".lnk").loaded);
}

// Without the product's icon the desktop and Start-menu shortcuts are not made, while the quick-launch
// shortcuts are (with no icon).
TEST_F(ShortcutsTest, WithoutProgramIconOnlyQuickLaunchShortcutsAreMade) {
    UsePathData(false);

    control_.DesktopIcon(1);
    control_.StartupIcon(1);
    control_.QuickLaunchIcon(1);

    EXPECT_FALSE(Exists(desktop_ + L"\\" + DesktopName() + L".lnk"));
    EXPECT_FALSE(Exists(startMenu_ + L"\\" + StartName() + L".lnk"));
    for (const std::wstring& folder : quickLaunch_) {
        const LinkContents contents = ReadLink(folder + L"\\" + StartName() + L".lnk");
        EXPECT_TRUE(contents.loaded) << Narrow(folder);
        EXPECT_EQ(Narrow(contents.target), Narrow(LaunchFile()));
    }
}

// Two more user accounts in the machine's profile list for the length of one test, with their profile
// folders below the test's own folder.
class ExtraProfiles {
  public:
    ExtraProfiles() {
        for (int i = 1; i <= 2; ++i) {
            const std::wstring sid = L"S-1-5-21-7301-" + Pid() + L"-" + std::to_wstring(1000 + i);
            const std::wstring folder =
                L"C:\\ProgramData\\qv_shortcuts_" + Pid() + L"\\Profile " + std::to_wstring(i);
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kProfileList + sid).c_str(), 0, nullptr, 0, KEY_WRITE,
                                nullptr, &key, nullptr) != ERROR_SUCCESS) {
                ADD_FAILURE() << "cannot add the profile " << Narrow(sid);
                continue;
            }
            RegSetValueExW(key, L"ProfileImagePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                           static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(key);
            sids_.push_back(sid);
        }
    }
    ~ExtraProfiles() {
        for (const std::wstring& sid : sids_) RegDeleteKeyW(HKEY_LOCAL_MACHINE, (kProfileList + sid).c_str());
    }

  private:
    static constexpr wchar_t kProfileList[] =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
    std::vector<std::wstring> sids_;
};

// With three user profiles, creation writes three shortcuts and none in the all-users quick-launch
// folder; deletion takes all four.
TEST_F(ShortcutsTest, QuickLaunchShortcutsGoIntoEveryProfileAndAllAreDeleted) {
    const ExtraProfiles profiles;
    quickLaunch_.clear();
    ASSERT_EQ(PathModule::GetPathVariableList(L"QUICKLAUNCH", quickLaunch_), 1);
    ASSERT_EQ(quickLaunch_.size(), 3u);
    for (const std::wstring& folder : quickLaunch_) {
        ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(folder)) << Narrow(folder);
    }
    const std::wstring commonLink = CommonQuickLaunch() + L"\\" + StartName() + L".lnk";

    control_.QuickLaunchIcon(1);

    EXPECT_FALSE(Exists(commonLink));
    for (const std::wstring& folder : quickLaunch_) {
        const LinkContents contents = ReadLink(folder + L"\\" + StartName() + L".lnk");
        ASSERT_TRUE(contents.loaded) << Narrow(folder);
        EXPECT_EQ(Narrow(contents.target), Narrow(LaunchFile()));
        EXPECT_EQ(Narrow(contents.description), "Scans this computer.");
    }

    WriteBytes(commonLink, "an older all-users shortcut");
    control_.QuickLaunchIcon(0);

    EXPECT_FALSE(Exists(commonLink));
    for (const std::wstring& folder : quickLaunch_) {
        EXPECT_FALSE(Exists(folder + L"\\" + StartName() + L".lnk")) << Narrow(folder);
    }
}

// The program menu with a two-level folder name: the run and uninstall shortcuts are made in it (under
// the common programs folder on the NT family, the user's otherwise); deletion removes both levels and
// never the programs folder. A second menu name gives a second pass; without it only one pass runs.
TEST_F(ShortcutsTest, ProgramMenuIsCreatedAndRemovedWithBothLevels) {
    struct MenuCase {
        const char* label;
        std::uint32_t isNtPlatform;
        int base;
        bool secondMenu;
    };
    const MenuCase cases[] = {
        {"NT family, one menu", 1, CSIDL_COMMON_PROGRAMS, false},
        {"NT family, two menus", 1, CSIDL_COMMON_PROGRAMS, true},
        {"other systems", 0, CSIDL_PROGRAMS, false},
    };
    for (const MenuCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring base = ShellFolder(c.base);
        ASSERT_FALSE(base.empty());
        const std::wstring outer = base + L"\\" + MenuName();
        std::vector<std::wstring> menus = {outer + L"\\Qelvo"};
        if (c.secondMenu) {
            g_texts[L"IDS_INSTALL_PROGRAM_MENU2"] = MenuName() + L"\\Tools";
            menus.push_back(outer + L"\\Tools");
        } else {
            g_texts.erase(L"IDS_INSTALL_PROGRAM_MENU2");
        }
        g_asked.clear();
        control_.context.isNtPlatform = c.isNtPlatform;

        control_.ProgramMenu(1);

        // The second menu name is asked for in any case; the shortcut names only in a pass that runs.
        EXPECT_EQ(g_asked[L"IDS_INSTALL_PROGRAM_MENU2"], 1);
        EXPECT_EQ(g_asked[L"IDS_INSTALL_RUN_NAME"], static_cast<int>(menus.size()));
        for (const std::wstring& menu : menus) {
            const LinkContents run = ReadLink(menu + L"\\Qelvo.lnk");
            ASSERT_TRUE(run.loaded) << Narrow(menu);
            EXPECT_EQ(Narrow(run.target), Narrow(LaunchFile()));
            EXPECT_EQ(Narrow(run.description), "Scans this computer.");
            const LinkContents uninstall = ReadLink(menu + L"\\Uninstall Qelvo.lnk");
            ASSERT_TRUE(uninstall.loaded) << Narrow(menu);
            EXPECT_EQ(Narrow(uninstall.target), Narrow(Uninstaller()));
            EXPECT_EQ(Narrow(uninstall.description), "Removes Qelvo.");
        }

        control_.ProgramMenu(0);

        EXPECT_FALSE(Exists(outer)) << Narrow(outer);
        EXPECT_TRUE(IsFolder(base));
        EXPECT_TRUE(g_pauses.empty());
        // The process no longer stands in the menu folder: it went to the product folder.
        wchar_t current[MAX_PATH] = {};
        GetCurrentDirectoryW(MAX_PATH, current);
        EXPECT_EQ(_wcsicmp(current, product_->c_str()), 0) << Narrow(current);
    }
}

// A menu folder that keeps something of the user's gets ten removal attempts with a pause of a second
// after each, and then the step goes on; the shortcuts are gone and the folders stay.
TEST_F(ShortcutsTest, MenuFolderThatStaysGetsTenAttemptsThenTheStepGoesOn) {
    const std::wstring outer = programs_ + L"\\" + MenuName();
    const std::wstring menu = outer + L"\\Qelvo";
    control_.ProgramMenu(1);
    ASSERT_TRUE(Exists(menu + L"\\Qelvo.lnk"));
    WriteBytes(menu + L"\\notes.txt", "the user's own");

    control_.ProgramMenu(0);

    EXPECT_EQ(g_pauses, std::vector<DWORD>(10, 1000));
    EXPECT_FALSE(Exists(menu + L"\\Qelvo.lnk"));
    EXPECT_FALSE(Exists(menu + L"\\Uninstall Qelvo.lnk"));
    EXPECT_TRUE(Exists(menu + L"\\notes.txt"));
    EXPECT_TRUE(IsFolder(outer));
}

// A menu folder name that would lead out of the programs folder is not used: nothing is made, and on
// deletion no folder outside it is touched.
TEST_F(ShortcutsTest, MenuNameOutsideTheProgramsFolderIsNotUsed) {
    const std::wstring outside = programs_ + L"\\..\\QvTest outside " + Pid();
    g_texts[L"IDS_INSTALL_PROGRAM_MENU"] = L"..\\QvTest outside " + Pid();
    control_.ProgramMenu(1);
    EXPECT_FALSE(Exists(outside));

    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    control_.ProgramMenu(0);
    EXPECT_TRUE(IsFolder(outside));
    RemoveDirectoryW(outside.c_str());
}

// A user swaps their quick-launch folder for a link to another folder that holds a file of the
// shortcut's name: neither the deletion nor the creation reaches that file, wherever the link leads.
TEST_F(ShortcutsTest, QuickLaunchFolderSwappedForALinkIsNeitherDeletedNorWrittenThrough) {
    const std::wstring folder = quickLaunch_.front();
    struct SwapCase {
        const char* label;
        std::wstring target;
    };
    const SwapCase cases[] = {
        {"to a folder outside the profile", Scratch(L"C:\\qv_shortcuts_elsewhere_" + Pid())},
        {"to a folder of the same profile", Scratch(OwnProfile() + L"\\qv_shortcuts_other_" + Pid())},
    };
    for (const SwapCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring planted = c.target + L"\\" + StartName() + L".lnk";
        WriteBytes(planted, "precious");
        ASSERT_TRUE(RemoveDirectoryW(folder.c_str()));
        Link(c.target, folder);
        g_traceLines.clear();

        control_.QuickLaunchIcon(0);
        EXPECT_EQ(ReadBytes(planted), "precious");
        control_.QuickLaunchIcon(1);
        EXPECT_EQ(ReadBytes(planted), "precious");
        EXPECT_TRUE(Logged(L"is left alone")) << "the refusal is logged";

        Unlink(folder);
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    }
}

// At creation a link or a second name of another file, planted at the shortcut's name, is never written
// through: a link stays as it is, a second name is replaced by a shortcut of its own. On the desktop
// (a folder given by path) and in a user's quick-launch folder alike.
TEST_F(ShortcutsTest, PlantedLinkOrSecondNameAtTheShortcutIsNotWrittenThrough) {
    const std::wstring elsewhere = Scratch(L"C:\\qv_shortcuts_elsewhere_" + Pid());
    const std::wstring precious = elsewhere + L"\\precious.txt";
    struct PlantCase {
        const char* label;
        std::wstring shortcut;
        void (InstallControl::*step)(int);
        bool hardLink;
    };
    const PlantCase cases[] = {
        {"desktop, file link", desktop_ + L"\\" + DesktopName() + L".lnk", &InstallControl::DesktopIcon,
         false},
        {"desktop, second name", desktop_ + L"\\" + DesktopName() + L".lnk", &InstallControl::DesktopIcon,
         true},
        {"quick launch, file link", quickLaunch_.front() + L"\\" + StartName() + L".lnk",
         &InstallControl::QuickLaunchIcon, false},
        {"quick launch, second name", quickLaunch_.front() + L"\\" + StartName() + L".lnk",
         &InstallControl::QuickLaunchIcon, true},
    };
    for (const PlantCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(precious, "precious");
        if (c.hardLink) {
            ASSERT_TRUE(CreateHardLinkW(c.shortcut.c_str(), precious.c_str(), nullptr));
        } else {
            Link(precious, c.shortcut);
        }

        (control_.*c.step)(1);

        EXPECT_EQ(ReadBytes(precious), "precious");
        if (c.hardLink) {
            EXPECT_TRUE(ReadLink(c.shortcut).loaded) << "a shortcut of its own";
            EXPECT_TRUE(DeleteFileW(c.shortcut.c_str()));
        } else {
            Unlink(c.shortcut);
        }
    }
}

// At removal a link planted at a shortcut's name, or in place of the program-menu folder, is not
// deleted through: what it leads to survives, in every shell folder the steps clean.
TEST_F(ShortcutsTest, LinksAtTheShortcutsOrTheMenuFolderAreNotDeletedThrough) {
    const std::wstring elsewhere = Scratch(L"C:\\qv_shortcuts_elsewhere_" + Pid());
    const std::wstring precious = elsewhere + L"\\precious.txt";
    const std::wstring menu = programs_ + L"\\" + MenuName() + L"\\Qelvo";
    struct DeleteCase {
        const char* label;
        std::wstring shortcut;
        void (InstallControl::*step)(int);
    };
    const DeleteCase cases[] = {
        {"desktop", desktop_ + L"\\" + DesktopName() + L".lnk", &InstallControl::DesktopIcon},
        {"start menu", startMenu_ + L"\\" + StartName() + L".lnk", &InstallControl::StartupIcon},
        {"all-users quick launch", CommonQuickLaunch() + L"\\" + StartName() + L".lnk",
         &InstallControl::QuickLaunchIcon},
        {"program menu", menu + L"\\Qelvo.lnk", &InstallControl::ProgramMenu},
    };
    ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(menu));
    for (const DeleteCase& c : cases) {
        SCOPED_TRACE(c.label);
        WriteBytes(precious, "precious");
        Link(precious, c.shortcut);
        (control_.*c.step)(0);
        EXPECT_EQ(ReadBytes(precious), "precious");
        Unlink(c.shortcut);
    }

    // The menu folder itself swapped for a link to a folder with a shortcut of the run name.
    const std::wstring planted = elsewhere + L"\\Qelvo.lnk";
    WriteBytes(planted, "precious");
    ASSERT_TRUE(RemoveDirectoryW(menu.c_str()));
    Link(elsewhere, menu);
    g_pauses.clear();
    control_.ProgramMenu(0);
    EXPECT_EQ(ReadBytes(planted), "precious");
    EXPECT_TRUE(IsFolder(elsewhere));
    EXPECT_EQ(g_pauses.size(), 0u) << "a link is no menu folder to wait for";
}

// A folder of the quick-launch list that lies in no user profile is refused and logged, at removal and
// at creation: what is there stays as it is.
TEST_F(ShortcutsTest, QuickLaunchFolderOutsideEveryProfileIsRefused) {
    // Enough steps up to reach the drive root from any profile.
    const std::wstring outside = Scratch(Scratch(L"C:\\qv_shortcuts_outside_" + Pid()) + L"\\Quick Launch");
    UsePathData(true, L"..\\..\\..\\..\\..\\..\\..\\..\\qv_shortcuts_outside_" + Pid() + L"\\Quick Launch");
    std::vector<std::wstring> folders;
    ASSERT_EQ(PathModule::GetPathVariableList(L"QUICKLAUNCH", folders), 1);
    ASSERT_FALSE(folders.empty());
    const std::wstring planted = outside + L"\\" + StartName() + L".lnk";
    WriteBytes(planted, "precious");

    control_.QuickLaunchIcon(0);
    EXPECT_EQ(ReadBytes(planted), "precious");
    control_.QuickLaunchIcon(1);
    EXPECT_EQ(ReadBytes(planted), "precious");
    EXPECT_TRUE(Logged(L"lies in no user profile"));
}

// A link inside a profile on the way to the quick-launch folder is entered only when SYSTEM or
// TrustedInstaller owns it (Windows' own compatibility junctions) and it leads to a folder of the same
// profile; Wine makes no junctions, so a Unix folder link stands for one and the seam answers its owner.
TEST_F(ShortcutsTest, LinkOnTheWayIsEnteredOnlyWhenTheSystemOwnsItAndItStaysInTheProfile) {
    const std::wstring profile = OwnProfile();
    const std::wstring junction = profile + L"\\qv_shortcuts_compat_" + Pid();
    UsePathData(true, L"qv_shortcuts_compat_" + Pid() + L"\\Quick Launch");
    const std::wstring inside = Scratch(profile + L"\\qv_shortcuts_real_" + Pid());
    const std::wstring outside = Scratch(L"C:\\qv_shortcuts_outside_" + Pid());
    for (const std::wstring& folder : {inside, outside}) Scratch(folder + L"\\Quick Launch");
    struct OwnerCase {
        const char* label;
        std::wstring owner;
        std::wstring target;
        bool entered;
    };
    const OwnerCase cases[] = {
        {"SYSTEM", L"SY", inside, true},
        {"TrustedInstaller", kTrustedInstallerSid, inside, true},
        {"a user", kUserSid, inside, false},
        {"the administrators", L"BA", inside, false},
        {"SYSTEM, leading out of the profile", L"SY", outside, false},
    };
    for (const OwnerCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring shortcut = c.target + L"\\Quick Launch\\" + StartName() + L".lnk";
        Link(c.target, junction);
        g_owners = {{qvn::AsciiLowerCase(c.target), c.owner}};
        if (!c.entered) WriteBytes(shortcut, "precious");

        control_.QuickLaunchIcon(1);
        if (c.entered) {
            const LinkContents contents = ReadLink(shortcut);
            ASSERT_TRUE(contents.loaded);
            EXPECT_EQ(Narrow(contents.target), Narrow(LaunchFile()));
        } else {
            EXPECT_EQ(ReadBytes(shortcut), "precious");
        }
        control_.QuickLaunchIcon(0);
        if (c.entered) {
            EXPECT_FALSE(Exists(shortcut));
        } else {
            EXPECT_EQ(ReadBytes(shortcut), "precious");
            EXPECT_TRUE(DeleteFileW(shortcut.c_str()));
        }
        Unlink(junction);
    }
}

}  // namespace

// Without a string module to name them, the deletions find the product's shortcuts by what they lead to:
// every shortcut into the product folder goes, with the menu folders that this leaves empty. Shortcuts
// to anything else, files that are no shortcuts, folders that held something else or were empty before,
// and whatever lies behind a link stay.
TEST_F(ShortcutsTest, WithoutTheirNamesTheProductsShortcutsAreFoundByWhatTheyLeadTo) {
    g_texts[L"IDS_INSTALL_PROGRAM_MENU2"] = MenuName() + L"\\Tools\\Deep";
    control_.DesktopIcon(1);
    control_.StartupIcon(1);
    control_.QuickLaunchIcon(1);
    control_.ProgramMenu(1);
    const std::wstring outer = programs_ + L"\\" + MenuName();
    std::vector<std::wstring> productLinks = {
        desktop_ + L"\\" + DesktopName() + L".lnk",
        startMenu_ + L"\\" + StartName() + L".lnk",
        outer + L"\\Qelvo\\Qelvo.lnk",
        outer + L"\\Qelvo\\Uninstall Qelvo.lnk",
        outer + L"\\Tools\\Deep\\Uninstall Qelvo.lnk",
        CommonQuickLaunch() + L"\\" + StartName() + L".lnk",
    };
    for (const std::wstring& folder : quickLaunch_)
        productLinks.push_back(folder + L"\\" + StartName() + L".lnk");
    qvn::ShortCutToolExW().CreateShortcut(productLinks[5], LaunchFile(), L"", L"", L"");
    for (const std::wstring& link : productLinks) ASSERT_TRUE(ReadLink(link).loaded) << Narrow(link);

    // What is not the product's: a shortcut to another program, a ".lnk" file that is no shortcut, a
    // menu folder that keeps a file of the user's, an empty menu folder, and a menu folder that is a
    // link to a folder holding a shortcut into the product.
    const std::wstring other = desktop_ + L"\\QvTest Notepad " + Pid() + L".lnk";
    qvn::ShortCutToolExW().CreateShortcut(other, L"C:\\windows\\notepad.exe", L"", L"", L"");
    const std::wstring notALink = desktop_ + L"\\QvTest Garbage " + Pid() + L".lnk";
    WriteBytes(notALink, "L\x00\x00\x00 not a shell link " + Narrow(LaunchFile()));
    const std::wstring kept = Scratch(programs_ + L"\\QvTest Kept " + Pid());
    qvn::ShortCutToolExW().CreateShortcut(kept + L"\\Qelvo.lnk", LaunchFile(), L"", L"", L"");
    WriteBytes(kept + L"\\notes.txt", "mine");
    const std::wstring empty = Scratch(programs_ + L"\\QvTest Empty " + Pid());
    const std::wstring elsewhere = Scratch(L"C:\\qv_shortcuts_elsewhere_" + Pid());
    qvn::ShortCutToolExW().CreateShortcut(elsewhere + L"\\Qelvo.lnk", LaunchFile(), L"", L"", L"");
    const std::wstring linkedMenu = programs_ + L"\\QvTest Linked " + Pid();
    Link(elsewhere, linkedMenu);

    g_texts.clear();
    control_.DesktopIcon(0);
    control_.StartupIcon(0);
    control_.QuickLaunchIcon(0);
    control_.ProgramMenu(0);

    for (const std::wstring& link : productLinks) EXPECT_FALSE(Exists(link)) << Narrow(link);
    EXPECT_FALSE(Exists(outer));
    EXPECT_FALSE(Exists(kept + L"\\Qelvo.lnk"));
    EXPECT_TRUE(Exists(kept + L"\\notes.txt"));
    EXPECT_TRUE(IsFolder(empty));
    EXPECT_TRUE(IsFolder(programs_));
    EXPECT_EQ(Narrow(ReadLink(other).target), "C:\\windows\\notepad.exe");
    EXPECT_TRUE(Exists(notALink));
    EXPECT_TRUE(ReadLink(elsewhere + L"\\Qelvo.lnk").loaded);
    EXPECT_TRUE(Logged(L"found by its target"));
    Unlink(linkedMenu);
    DeleteFileW(other.c_str());
    DeleteFileW(notALink.c_str());
}

// The product file and folder removal steps, run for real on folders of this process's own: the install
// record's folders and files under the program's folder and the product data folder, the management
// agent's folders, the decoy folders on the drives, the install preparation's data folders, and the
// folder utilities. The stand-in path module answers from a data file that each test writes, so every
// path variable leads into the test's own folders (C:\qv_files_PID and C:\ProgramData\qv_files_PID).
#include <windows.h>

#include <gtest/gtest.h>
#include <sddl.h>

#include <algorithm>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "engine/install_control.h"
#include "modules/path_module.h"
#include "qvn/core/text_encoding.h"
#include "tests/support/scratch_files.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/file_security_tool.h"
#include "qvn/win/nt_file.h"
#include "standin_folders.h"
#include "tests/support/security_seams.h"
#include "tests/support/unix_links.h"
#include "tests/support/registry_value.h"

namespace {

using namespace cleanup_test;

std::wstring Pid() { return std::to_wstring(GetCurrentProcessId()); }

std::wstring ScratchRoot() { return L"C:\\qv_files_" + Pid(); }
std::wstring DataScratchRoot() { return L"C:\\ProgramData\\qv_files_" + Pid(); }

// Lays out entries below the root: a name ending in "\" is a folder, any other a small file. Missing
// folders along the way are made.
void MakeTree(const std::wstring& root, std::initializer_list<std::wstring> entries) {
    qvn::FileRemovalTool::CreateFolderTree(root);
    for (const std::wstring& entry : entries) {
        const std::wstring path = root + L"\\" + entry;
        if (entry.back() == L'\\') {
            ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(path.substr(0, path.size() - 1)))
                << Narrow(path);
        } else {
            qvn::FileRemovalTool::CreateFolderTree(path.substr(0, path.find_last_of(L'\\')));
            WriteBytes(path, "x");
        }
    }
}

// The install record: INI sections whose lines are bare paths.
std::string Record(const std::vector<std::string>& folders, const std::vector<std::string>& files) {
    std::string text;
    if (!folders.empty()) {
        text += "[Folder]\r\n";
        for (const std::string& line : folders) text += line + "\r\n";
    }
    if (!files.empty()) {
        text += "[File]\r\n";
        for (const std::string& line : files) text += line + "\r\n";
    }
    return text;
}

// What the stand-in path module answers. The product data folder is "Vendor\Qelvo" below the data base,
// whose last component decides the "commondata" rule.
struct PathData {
    std::wstring dataBase;  // below C:\ProgramData
    bool withAppDataFolder = true;
};

std::string PathDataText(const PathData& data) {
    std::string text = "[windows]\r\nCOMMON_APPDATA=35," + Narrow(data.dataBase) + "\r\nPROGRAM_FILES=35," +
                       Narrow(data.dataBase) + "\\programfiles\r\n";
    text += "[folders]\r\nPRODUCT_PATH=\r\nCONFIG_FOLDER=Config\r\n";
    text += "[subfolders]\r\n";
    if (data.withAppDataFolder) text += "APPDATA_FOLDER=Vendor\\Qelvo\r\n";
    text +=
        "LOG_FOLDER=Vendor\\Qelvo\\Log\r\nAPPCONFIG_FOLDER=Vendor\\Qelvo\\Config\r\n"
        "UPDATE_FOLDER=Vendor\\Qelvo\\Update\r\nQSM_FOLDER=Qelvo QSM\r\nAPP_QSM_FOLDER=Qelvo QSM Data\r\n"
        "APP_QSMCONFIG_FOLDER=Qelvo QSM Data\\Config\r\n";
    text +=
        "[files]\r\nCONFIG_FILE=config.dat\r\nCONFIG_USER_FILE=userconfig.dat\r\nAGENT_SERVICE_FILE=QsmAgent."
        "exe\r\n";
    return text;
}

// The machine's pending-rename list as raw text (empty when there is none).
std::wstring PendingText() {
    const auto value = testsupport::ReadRegistryValue(HKEY_LOCAL_MACHINE,
                                                      L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                                      L"PendingFileRenameOperations");
    return value ? value->Characters() : std::wstring();
}

// Drive queries presented to the trap step.
DWORD g_driveMask = 0;
UINT g_driveTypeOfC = DRIVE_FIXED;
std::vector<std::wstring> g_askedRoots;
DWORD FakeDrives() { return g_driveMask; }
UINT FakeDriveType(const wchar_t* root) {
    g_askedRoots.emplace_back(root);
    switch (root[0]) {
        case L'C':
            return g_driveTypeOfC;
        case L'D':
            return DRIVE_CDROM;
        case L'E':
            return DRIVE_REMOVABLE;
        case L'F':
            return DRIVE_REMOTE;
        case L'G':
            return DRIVE_RAMDISK;
        default:
            return DRIVE_FIXED;
    }
}

class ProductFilesTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pathtest::UseOwnJournal();
        ptlFolder_ = new std::wstring(pathtest::StageVariant(L"full"));
        CreateDirectoryW((*ptlFolder_ + L"\\Config").c_str(), nullptr);
    }

    static void TearDownTestSuite() {
        pathtest::UnloadPathModuleCompletely();
        qvn::FileRemovalTool tool;
        for (const std::wstring& folder : {ScratchRoot(), DataScratchRoot(), pathtest::ScratchFolder()}) {
            (void)tool.DeleteFolderTree(folder, false);
            // Folders left in place on purpose (kept configuration files) were also scheduled for the
            // restart; the shared machine's next restart must not meet them.
            tool.CancelScheduledDelete(folder, true);
        }
        delete ptlFolder_;
        ptlFolder_ = nullptr;
    }

    void SetUp() override {
        name_ = qvn::Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
        for (wchar_t& c : name_) {
            if (c == L'/') c = L'_';
        }
        ownFolder_ = ScratchRoot() + L"\\" + name_ + L"\\product";
        programPath_ = ownFolder_ + L"\\unins000.exe";
        qvn::FileRemovalTool::CreateFolderTree(ownFolder_);
        control_.context.seams.ownModulePath = programPath_.c_str();
        UsePathData({L"qv_files_" + Pid() + L"\\" + name_ + L"\\commondata"});
    }

    void TearDown() override {
        control_.context.seams.ownModulePath = nullptr;
        control_.context.seams.logicalDrives = nullptr;
        control_.context.seams.driveType = nullptr;
    }

    // Writes the path module's data file and starts the module on it.
    void UsePathData(const PathData& data) {
        WriteBytes(*ptlFolder_ + L"\\ptl.dat", PathDataText(data));
        // One reference to the module at a time, so that the suite's end can free it.
        if (GetModuleHandleW(L"ptl.qvm") != nullptr) PathModule::Unload();
        ASSERT_EQ(PathModule::Initialize(1, *ptlFolder_), 1);
        dataBase_ = L"C:\\ProgramData\\" + data.dataBase;
        dataFolder_ = dataBase_ + L"\\Vendor\\Qelvo";
    }

    void WriteRecord(const std::string& text) { WriteBytes(ownFolder_ + L"\\unins000.dat", text); }

    static std::wstring* ptlFolder_;
    std::wstring name_;
    std::wstring ownFolder_;
    std::wstring programPath_;
    std::wstring dataBase_;
    std::wstring dataFolder_;
    InstallControl control_;
};

std::wstring* ProductFilesTest::ptlFolder_ = nullptr;

TEST_F(ProductFilesTest, WithoutInstallRecordNothingIsRemovedAndProgressStays) {
    MakeTree(ownFolder_, {L"Util\\a.dll", L"QvTray.exe"});
    MakeTree(dataFolder_, {L"Util\\log.txt", L"ptl.dat"});
    control_.context.percent = 42;

    control_.DeleteProductFile();

    EXPECT_EQ(control_.context.percent, 42);
    for (const std::wstring& path : {ownFolder_ + L"\\Util\\a.dll", ownFolder_ + L"\\QvTray.exe",
                                     dataFolder_ + L"\\Util\\log.txt", dataFolder_ + L"\\ptl.dat"}) {
        EXPECT_TRUE(Exists(path)) << Narrow(path);
    }
}

// The main path: every listed folder and file goes on both bases, the data folder and its empty parents
// are pruned, and what the record does not list stays (the record itself included).
TEST_F(ProductFilesTest, RemovesListedFoldersAndFilesOnBothBasesAndPrunesTheDataFolder) {
    MakeTree(ownFolder_, {L"Util\\a.dll", L"Util\\Deep\\b.dll", L"Skin\\skin.dat", L"QvTray.exe",
                          L"Qelvo.exe", L"Mine\\keep.txt", L"keep.exe"});
    MakeTree(dataFolder_, {L"Util\\log.txt", L"Util\\QvTray.exe", L"Log\\", L"ptl.dat"});
    // Blanks around a line do not belong to the path.
    WriteRecord(Record({"Util", "  Skin\t", "Log"}, {"QvTray.exe", " Qelvo.exe "}));

    control_.DeleteProductFile();

    EXPECT_EQ(control_.context.percent, 90);
    for (const wchar_t* gone : {L"\\Util", L"\\Skin", L"\\QvTray.exe", L"\\Qelvo.exe"}) {
        EXPECT_FALSE(Exists(ownFolder_ + gone)) << Narrow(gone);
    }
    for (const wchar_t* kept : {L"\\Mine\\keep.txt", L"\\keep.exe", L"\\unins000.dat"}) {
        EXPECT_TRUE(Exists(ownFolder_ + kept)) << Narrow(kept);
    }
    EXPECT_FALSE(Exists(dataFolder_));
    EXPECT_FALSE(Exists(dataBase_ + L"\\Vendor"));
    // The grandparent ends in "\commondata": it goes too once empty.
    EXPECT_FALSE(Exists(dataBase_));
}

TEST_F(ProductFilesTest, WithoutFolderSectionTheFileSectionIsStillProcessed) {
    MakeTree(ownFolder_, {L"Util\\a.dll", L"QvTray.exe"});
    MakeTree(dataFolder_, {L"QvTray.exe", L"other.txt"});
    WriteRecord(Record({}, {"QvTray.exe"}));

    control_.DeleteProductFile();

    EXPECT_EQ(control_.context.percent, 90);
    EXPECT_FALSE(Exists(ownFolder_ + L"\\QvTray.exe"));
    EXPECT_FALSE(Exists(dataFolder_ + L"\\QvTray.exe"));
    EXPECT_TRUE(Exists(ownFolder_ + L"\\Util\\a.dll"));
    // Without a folder pass the data folder is not pruned.
    EXPECT_TRUE(Exists(dataFolder_ + L"\\other.txt"));
}

// Managed installations (types 4 and 5) keep their configuration files at any depth of a listed data
// folder, and with them the folders that hold them; the File section removes what it lists regardless.
TEST_F(ProductFilesTest, ManagedProductTypesKeepConfigurationFilesInListedDataFolders) {
    struct Case {
        std::int32_t productType;
        bool kept;
    };
    for (const Case& c : {Case{1, false}, Case{4, true}, Case{5, true}, Case{0, false}}) {
        SCOPED_TRACE(c.productType);
        MakeTree(dataFolder_, {L"Config\\config.dat", L"Config\\userconfig.dat", L"Config\\Sub\\CONFIG.DAT",
                               L"Config\\Sub\\other.txt", L"Config\\other.txt"});
        WriteRecord(Record({"Config"}, {"Config\\userconfig.dat"}));
        control_.context.productType = c.productType;

        control_.DeleteProductFile();

        EXPECT_EQ(Exists(dataFolder_ + L"\\Config\\config.dat"), c.kept);
        EXPECT_EQ(Exists(dataFolder_ + L"\\Config\\Sub\\CONFIG.DAT"), c.kept);
        EXPECT_FALSE(Exists(dataFolder_ + L"\\Config\\userconfig.dat"));
        EXPECT_FALSE(Exists(dataFolder_ + L"\\Config\\other.txt"));
        EXPECT_FALSE(Exists(dataFolder_ + L"\\Config\\Sub\\other.txt"));
        EXPECT_EQ(Exists(dataFolder_ + L"\\Config"), c.kept);
        (void)qvn::FileRemovalTool().DeleteFolderTree(dataBase_, false);
    }
}

// When the path module cannot name the data folder, the first line is still removed under the program's
// folder, and then the step ends: neither later lines nor the File section are touched.
TEST_F(ProductFilesTest, PathModuleWithoutDataFolderEndsAfterTheFirstLine) {
    PathData data{L"qv_files_" + Pid() + L"\\" + name_ + L"\\commondata"};
    data.withAppDataFolder = false;
    UsePathData(data);
    MakeTree(ownFolder_, {L"Util\\a.dll", L"Skin\\skin.dat", L"QvTray.exe"});
    WriteRecord(Record({"Util", "Skin"}, {"QvTray.exe"}));

    control_.DeleteProductFile();

    EXPECT_FALSE(Exists(ownFolder_ + L"\\Util"));
    EXPECT_TRUE(Exists(ownFolder_ + L"\\Skin\\skin.dat"));
    EXPECT_TRUE(Exists(ownFolder_ + L"\\QvTray.exe"));
}

// Lines that would leave their base folder, or name the base itself, remove nothing: neither the
// program's folder nor its neighbours.
TEST_F(ProductFilesTest, LinesThatLeaveTheBaseFolderAreSkipped) {
    const std::wstring testRoot = ScratchRoot() + L"\\" + name_;
    MakeTree(testRoot, {L"Sibling\\doc.txt", L"neighbour.txt"});
    MakeTree(ownFolder_, {L"Util\\a.dll"});
    MakeTree(dataBase_, {L"Vendor\\other.txt", L"Vendor\\Qelvo\\Sub\\x.txt"});
    WriteRecord(Record({"..\\Sibling", "Util\\..\\..\\Sibling", " ", "\\", ".", "..\\..\\"},
                       {"..\\neighbour.txt", "..\\other.txt"}));

    control_.DeleteProductFile();

    EXPECT_TRUE(Exists(testRoot + L"\\Sibling\\doc.txt"));
    EXPECT_TRUE(Exists(testRoot + L"\\neighbour.txt"));
    EXPECT_TRUE(Exists(ownFolder_ + L"\\Util\\a.dll"));
    EXPECT_TRUE(Exists(ownFolder_ + L"\\unins000.dat"));
    EXPECT_TRUE(Exists(dataBase_ + L"\\Vendor\\other.txt"));
    EXPECT_TRUE(Exists(dataFolder_ + L"\\Sub\\x.txt"));
}

// A section too long for the reading buffer would come back with its last line cut, naming another
// path; it counts as unreadable and the File section is processed on its own.
TEST_F(ProductFilesTest, FolderSectionTooLongToReadWholeIsIgnored) {
    MakeTree(ownFolder_, {L"Util\\a.dll", L"QvTray.exe"});
    std::vector<std::string> folders = {"Util"};
    for (int i = 0; i < 1500; ++i) folders.push_back("NotThere\\Folder_" + std::to_string(100000 + i));
    WriteRecord(Record(folders, {"QvTray.exe"}));

    control_.DeleteProductFile();

    EXPECT_TRUE(Exists(ownFolder_ + L"\\Util\\a.dll"));
    EXPECT_FALSE(Exists(ownFolder_ + L"\\QvTray.exe"));
}

// The data folder's parent goes only when no file lies below it; the grandparent only when its path
// holds "\commondata" and no file lies below it.
TEST_F(ProductFilesTest, PrunesParentAndCommondataGrandparentOnlyWhenEmpty) {
    struct Case {
        const wchar_t* base;
        std::vector<std::wstring> beside;  // entries below the data base, next to Vendor\Qelvo
        bool parentGone;
        bool grandparentGone;
    };
    const Case cases[] = {
        {L"commondata", {}, true, true},
        {L"otherdata", {}, true, false},
        {L"commondata", {L"Vendor\\Other\\Deep\\file.txt"}, false, false},
        // Only empty folders beside: the parent is tried and stays, since they are still in it.
        {L"commondata", {L"Vendor\\Empty\\Deeper\\"}, false, false},
        {L"commondata", {L"Elsewhere\\file.txt"}, true, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        UsePathData(
            {L"qv_files_" + Pid() + L"\\" + name_ + L"\\" + std::to_wstring(index++) + L"\\" + c.base});
        MakeTree(dataFolder_, {L"Util\\log.txt", L"ptl.dat"});
        for (const std::wstring& entry : c.beside) MakeTree(dataBase_, {entry});
        WriteRecord(Record({"Util"}, {}));

        control_.DeleteProductFile();

        EXPECT_FALSE(Exists(dataFolder_));
        EXPECT_EQ(!Exists(dataBase_ + L"\\Vendor"), c.parentGone);
        EXPECT_EQ(!Exists(dataBase_), c.grandparentGone);
    }
}

TEST_F(ProductFilesTest, AgentFoldersAreRemovedFromProgramFilesAndDataBases) {
    MakeTree(dataBase_, {L"programfiles\\Qelvo QSM\\QsmAgent.exe", L"Qelvo QSM Data\\Config\\agent.dat",
                         L"programfiles\\Other\\keep.exe"});

    control_.DeleteAgentSrvFile();

    EXPECT_FALSE(Exists(dataBase_ + L"\\programfiles\\Qelvo QSM"));
    EXPECT_FALSE(Exists(dataBase_ + L"\\Qelvo QSM Data"));
    EXPECT_TRUE(Exists(dataBase_ + L"\\programfiles\\Other\\keep.exe"));
}

// Only managed installations have the management agent, and their removal keeps it. When the
// configuration gives no product type (here no configuration module answers), a present agent program
// takes the removal down the managed path instead of the ordinary one that would delete the agent; a
// type set before, or an absent agent, is left as it is.
TEST_F(ProductFilesTest, AnUnreadTypeWithTheManagementAgentPresentKeepsTheAgent) {
    control_.LoadProductInfo();
    EXPECT_EQ(control_.context.productType, 0) << "no agent: the ordinary path";

    MakeTree(dataBase_, {L"programfiles\\Qelvo QSM\\QsmAgent.exe"});
    control_.context.productType = 5;
    control_.LoadProductInfo();
    EXPECT_EQ(control_.context.productType, 5) << "a managed type is kept as it is";

    control_.context.productType = 0;
    control_.LoadProductInfo();
    EXPECT_EQ(control_.context.productType, 4);
}

TEST_F(ProductFilesTest, DriveRootsAreFixedAndRemovableDrivesFromCOnward) {
    // A:, B:, C: fixed, D: CD-ROM, E: removable, F: network, G: RAM disk, Z: fixed.
    g_driveMask = 0x7F | (1u << 25);
    g_driveTypeOfC = DRIVE_FIXED;
    g_askedRoots.clear();
    control_.context.seams.logicalDrives = &FakeDrives;
    control_.context.seams.driveType = &FakeDriveType;
    std::vector<std::wstring> roots = {L"stale"};

    control_.GetLocalDriveRoots(roots);

    EXPECT_EQ(roots, (std::vector<std::wstring>{L"C:\\", L"E:\\", L"Z:\\"}));
    EXPECT_EQ(g_askedRoots,
              (std::vector<std::wstring>{L"C:\\", L"D:\\", L"E:\\", L"F:\\", L"G:\\", L"Z:\\"}));
}

// The decoy folder named by the data configuration goes from the root of fixed and removable drives
// only. The drive's type comes through the seam; the folder is a real one in C:\.
TEST_F(ProductFilesTest, RansomwareTrapIsRemovedFromFixedAndRemovableDrivesOnly) {
    const std::wstring trapName = L"qv_trap_" + Pid();
    const std::wstring trap = L"C:\\" + trapName;
    WriteBytes(*ptlFolder_ + L"\\Config\\qvconfig_data.dat",
               "currentRansomwareTrapName=" + Narrow(trapName) + "\r\n");
    ASSERT_NE(control_.context.config.LoadFromPath(pathtest::BuiltModule(L"config\\full\\qvconfig.qvm")), 0);
    control_.context.seams.logicalDrives = &FakeDrives;
    control_.context.seams.driveType = &FakeDriveType;
    g_driveMask = 1u << 2;

    struct Case {
        UINT type;
        bool removed;
    };
    for (const Case& c : {Case{DRIVE_FIXED, true}, Case{DRIVE_REMOVABLE, true}, Case{DRIVE_CDROM, false},
                          Case{DRIVE_REMOTE, false}}) {
        SCOPED_TRACE(c.type);
        g_driveTypeOfC = c.type;
        MakeTree(trap, {L"decoy.docx", L"Sub\\decoy.xlsx"});

        control_.DeleteRansomwareTrap();

        EXPECT_EQ(control_.context.ransomwareTrapName, trapName);
        EXPECT_EQ(!Exists(trap), c.removed);
    }
    (void)qvn::FileRemovalTool().DeleteFolderTree(trap, false);
    control_.context.config.Unload();
}

// The name is one folder in a drive's root: a name that reaches further, or none, removes nothing.
TEST_F(ProductFilesTest, RansomwareTrapNameMustBeOnePlainFolderName) {
    const std::wstring victim = ScratchRoot() + L"\\" + name_ + L"\\victim";
    MakeTree(victim, {L"doc.txt"});
    control_.context.seams.logicalDrives = &FakeDrives;
    control_.context.seams.driveType = &FakeDriveType;
    g_driveMask = 1u << 2;
    g_driveTypeOfC = DRIVE_FIXED;
    ASSERT_NE(control_.context.config.LoadFromPath(pathtest::BuiltModule(L"config\\full\\qvconfig.qvm")), 0);

    for (const std::wstring& name :
         {L"qv_files_" + Pid() + L"\\" + name_ + L"\\victim",
          L"qv_files_" + Pid() + L"/" + name_ + L"/victim", std::wstring(L".."), std::wstring()}) {
        SCOPED_TRACE(Narrow(name));
        WriteBytes(*ptlFolder_ + L"\\Config\\qvconfig_data.dat",
                   "currentRansomwareTrapName=" + Narrow(name) + "\r\n");

        control_.DeleteRansomwareTrap();

        EXPECT_TRUE(Exists(victim + L"\\doc.txt"));
    }
    control_.context.config.Unload();
}

// Folders that Windows and the users keep at a drive root are never a decoy, whatever the data says.
TEST_F(ProductFilesTest, RansomwareTrapNamesOfTheSystemsRootFoldersAreRefused) {
    control_.context.seams.logicalDrives = &FakeDrives;
    control_.context.seams.driveType = &FakeDriveType;
    g_driveMask = 1u << 2;
    g_driveTypeOfC = DRIVE_FIXED;
    ASSERT_NE(control_.context.config.LoadFromPath(pathtest::BuiltModule(L"config\\full\\qvconfig.qvm")), 0);
    const std::wstring canary = L"qv_canary_" + Pid() + L".txt";
    std::vector<std::wstring> made;
    for (const wchar_t* folder : {L"System Volume Information", L"$Recycle.Bin", L"Recovery", L"PerfLogs"}) {
        const std::wstring path = std::wstring(L"C:\\") + folder;
        if (!Exists(path)) made.push_back(path);
        MakeTree(path, {canary});
    }
    for (const std::wstring& name :
         {std::wstring(L"System Volume Information"), std::wstring(L"$RECYCLE.BIN"),
          std::wstring(L"recovery."), std::wstring(L"PerfLogs "), std::wstring(L"Windows"),
          std::wstring(L"program files"), std::wstring(L"Users")}) {
        SCOPED_TRACE(Narrow(name));
        WriteBytes(*ptlFolder_ + L"\\Config\\qvconfig_data.dat",
                   "currentRansomwareTrapName=" + Narrow(name) + "\r\n");
        control_.DeleteRansomwareTrap();
    }
    for (const wchar_t* folder : {L"System Volume Information", L"$Recycle.Bin", L"Recovery", L"PerfLogs"}) {
        EXPECT_TRUE(Exists(std::wstring(L"C:\\") + folder + L"\\" + canary)) << Narrow(folder);
        DeleteFileW((std::wstring(L"C:\\") + folder + L"\\" + canary).c_str());
    }
    for (const std::wstring& path : made) RemoveDirectoryW(path.c_str());
    EXPECT_TRUE(Exists(L"C:\\windows\\system32"));
    control_.context.config.Unload();
}

// Decoys live where users create and own folders: what resists there is neither taken over nor left to
// the restart (Windows would refuse the deletion; the seam says so, since Wine enforces no file
// security). A link in a decoy is not followed.
bool g_refuseLocked = false;
bool RefusesLockedFiles(const std::wstring& path) {
    return g_refuseLocked && path.find(L"locked") != std::wstring::npos;
}
int g_securityWrites = 0;
bool CountSecurityWrite(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
    ++g_securityWrites;
    return true;
}
TEST_F(ProductFilesTest, DecoysAreNeitherTakenOverNorLeftToTheRestartNorFollowed) {
    const std::wstring trapName = L"qv_decoy_" + Pid();
    const std::wstring trap = L"C:\\" + trapName;
    const std::wstring victim = ScratchRoot() + L"\\" + name_ + L"\\victim";
    MakeTree(victim, {L"precious.txt"});
    MakeTree(trap, {L"decoy.docx", L"Sub\\locked.xlsx"});
    ASSERT_TRUE(qvn::testing_links::MakeUnixLink(victim, trap + L"\\link"));
    WriteBytes(*ptlFolder_ + L"\\Config\\qvconfig_data.dat",
               "currentRansomwareTrapName=" + Narrow(trapName) + "\r\n");
    ASSERT_NE(control_.context.config.LoadFromPath(pathtest::BuiltModule(L"config\\full\\qvconfig.qvm")), 0);
    control_.context.seams.logicalDrives = &FakeDrives;
    control_.context.seams.driveType = &FakeDriveType;
    g_driveMask = 1u << 2;
    g_driveTypeOfC = DRIVE_FIXED;
    const qvn::FileRemovalHooks hooks{nullptr, nullptr, &RefusesLockedFiles};
    const qvn::FileSecurityCalls security{&qvn::testing_security::AnswerAdministratorsOnly,
                                          &CountSecurityWrite};
    qvn::SetFileRemovalHooksForTesting(&hooks);
    qvn::SetFileSecurityCallsForTesting(&security);
    g_refuseLocked = true;
    g_securityWrites = 0;
    const std::wstring pendingBefore = PendingText();

    control_.DeleteRansomwareTrap();

    g_refuseLocked = false;
    qvn::SetFileRemovalHooksForTesting(nullptr);
    qvn::SetFileSecurityCallsForTesting(nullptr);
    EXPECT_FALSE(Exists(trap + L"\\decoy.docx"));
    EXPECT_TRUE(Exists(trap + L"\\Sub\\locked.xlsx"));
    EXPECT_EQ(g_securityWrites, 0);
    EXPECT_EQ(PendingText(), pendingBefore);
    EXPECT_EQ(ReadBytes(victim + L"\\precious.txt"), "x");
    qvn::testing_links::RemoveUnixLink(trap + L"\\link");
    (void)qvn::FileRemovalTool().DeleteFolderTree(trap, false);
    control_.context.config.Unload();
}

// A data folder that a user created before the installation would stay in that user's control if the
// grant were only merged into its access list: its owner and access list are replaced. One that the
// administrators own keeps its entries and gains theirs. (Wine reports every file as owned by its own
// user, so the owner comes through the seam.)
std::wstring g_dataOwner;
struct DataWrite {
    std::wstring path;
    SECURITY_INFORMATION parts;
    std::wstring sddl;
};
std::vector<DataWrite> g_dataWrites;
bool OwnedBy(HANDLE, SECURITY_INFORMATION, qvn::Bytes& descriptor) {
    PSECURITY_DESCRIPTOR made = nullptr;
    ULONG size = 0;
    const std::wstring sddl = L"O:" + g_dataOwner + L"G:BAD:(A;OICI;FA;;;" + g_dataOwner + L")";
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), 1, &made, &size)) return false;
    descriptor.assign(static_cast<std::uint8_t*>(made), static_cast<std::uint8_t*>(made) + size);
    LocalFree(made);
    return true;
}
bool RecordDataWrite(HANDLE file, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor) {
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, parts & (OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION), &text,
        nullptr);
    const std::optional<std::wstring> path = qvn::FinalPathOf(file);
    g_dataWrites.push_back({path ? *path : L"?", parts, text != nullptr ? text : L""});
    LocalFree(text);
    return true;
}

TEST_F(ProductFilesTest, DataFoldersOwnedBySomeoneElseGetTheirOwnerAndAccessListReplaced) {
    MakeTree(dataFolder_, {L"Log\\", L"Config\\", L"ptl.dat"});
    const qvn::FileSecurityCalls security{&OwnedBy, &RecordDataWrite};
    qvn::SetFileSecurityCallsForTesting(&security);
    struct Case {
        std::wstring owner;
        bool replaced;
    };
    for (const Case& c : {Case{L"S-1-5-21-1-2-3-1001", true}, Case{L"BA", false}, Case{L"SY", false}}) {
        SCOPED_TRACE(Narrow(c.owner));
        g_dataOwner = c.owner;
        g_dataWrites.clear();
        control_.PrepareDataFolders();
        // The log folder, the configuration folder and the path data file.
        ASSERT_EQ(g_dataWrites.size(), c.replaced ? 6u : 3u);
        for (const DataWrite& write : g_dataWrites) {
            SCOPED_TRACE(Narrow(write.path + L": " + write.sddl));
            if (!c.replaced) {
                EXPECT_EQ(write.parts, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
                EXPECT_NE(write.sddl.find(L";;;" + c.owner + L")"), std::wstring::npos);  // kept
                continue;
            }
            if (write.parts & OWNER_SECURITY_INFORMATION) {
                EXPECT_EQ(write.sddl, L"O:BA");
                continue;
            }
            EXPECT_NE(write.parts & PROTECTED_DACL_SECURITY_INFORMATION, 0u);
            EXPECT_EQ(write.sddl.find(L"S-1-5-21-1-2-3-1001"), std::wstring::npos);
            const bool isLog = write.path.ends_with(L"\\Log");
            // Users may add files only in the log folder; the rest they may only read.
            EXPECT_EQ(write.sddl.find(L";;;CO)") != std::wstring::npos, isLog);
            EXPECT_EQ(write.sddl.find(L"0x1301bf;;;BU"), std::wstring::npos);
        }
    }
    qvn::SetFileSecurityCallsForTesting(nullptr);
}

TEST_F(ProductFilesTest, InstallPreparationClearsUpdatesAndCopiesTheConfiguration) {
    MakeTree(dataFolder_, {L"Update\\patch.bin", L"Update\\Sub\\", L"Config\\config.dat", L"Log\\"});
    WriteBytes(dataFolder_ + L"\\Config\\config.dat", "old");
    WriteBytes(*ptlFolder_ + L"\\Config\\config.dat", "installed");

    control_.PrepareDataFolders();
    control_.DeleteUpdateFolder();

    EXPECT_EQ(ReadBytes(dataFolder_ + L"\\Config\\config.dat"), "installed");
    EXPECT_FALSE(Exists(dataFolder_ + L"\\Update"));
    EXPECT_TRUE(Exists(dataFolder_ + L"\\Log"));
}

TEST_F(ProductFilesTest, FolderHasFilesLooksAtEveryDepth) {
    const std::wstring root = ScratchRoot() + L"\\" + name_;
    MakeTree(root, {L"empty\\", L"nested\\a\\b\\", L"nested\\c\\", L"deep\\a\\b\\file.txt", L"deep\\x\\",
                    L"flat\\file.txt"});

    EXPECT_FALSE(InstallControl::FolderHasFiles(root + L"\\empty"));
    EXPECT_FALSE(InstallControl::FolderHasFiles(root + L"\\nested"));
    EXPECT_FALSE(InstallControl::FolderHasFiles(root + L"\\missing"));
    EXPECT_TRUE(InstallControl::FolderHasFiles(root + L"\\deep"));
    EXPECT_TRUE(InstallControl::FolderHasFiles(root + L"\\flat"));
}

TEST_F(ProductFilesTest, CopyFolderTreeCopiesOrMovesEveryLevel) {
    const std::wstring root = ScratchRoot() + L"\\" + name_;
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move);
        const std::wstring source = root + (move ? L"\\moveFrom" : L"\\copyFrom");
        const std::wstring target = root + (move ? L"\\moveTo\\New" : L"\\copyTo\\New");
        MakeTree(source, {L"a.txt", L"Sub\\b.txt", L"Sub\\Empty\\"});
        MakeTree(target, {L"a.txt"});
        WriteBytes(source + L"\\a.txt", "fresh");

        InstallControl::CopyFolderTree(source, target, move);

        EXPECT_EQ(ReadBytes(target + L"\\a.txt"), "fresh");
        EXPECT_TRUE(Exists(target + L"\\Sub\\b.txt"));
        EXPECT_TRUE(Exists(target + L"\\Sub\\Empty"));
        EXPECT_EQ(Exists(source), !move);
    }
}

// A move gives up a file only once its copy is in place; a target inside the source copies nothing
// (it would copy into itself without end).
TEST_F(ProductFilesTest, CopyFolderTreeKeepsWhatItCouldNotCopy) {
    const std::wstring root = ScratchRoot() + L"\\" + name_;
    // A folder in the target holds the name of one of the files, so that file cannot be copied.
    MakeTree(root, {L"from\\a.txt", L"from\\b.txt", L"to\\b.txt\\"});
    WriteBytes(root + L"\\from\\b.txt", "only copy");

    InstallControl::CopyFolderTree(root + L"\\from", root + L"\\to", true);

    EXPECT_FALSE(Exists(root + L"\\from\\a.txt"));
    EXPECT_TRUE(Exists(root + L"\\to\\a.txt"));
    EXPECT_EQ(ReadBytes(root + L"\\from\\b.txt"), "only copy");

    InstallControl::CopyFolderTree(root + L"\\from", root + L"\\from\\Inner", false);
    EXPECT_FALSE(Exists(root + L"\\from\\Inner"));
}

// Both folders of a copy lie where users may write: links in the source are neither copied nor moved,
// and a link or a second name at a file's name in the target is never written through.
TEST_F(ProductFilesTest, CopyFolderTreeNeverReadsOrWritesThroughLinks) {
    const std::wstring root = ScratchRoot() + L"\\" + name_;
    MakeTree(root, {L"from\\a.txt", L"from\\b.txt", L"from\\c.txt", L"to\\", L"elsewhere\\precious.txt",
                    L"elsewhere\\inner\\secret.txt"});
    WriteBytes(root + L"\\elsewhere\\precious.txt", "keep");
    const std::vector<std::wstring> links = {root + L"\\from\\folderlink", root + L"\\from\\filelink.txt",
                                             root + L"\\to\\a.txt"};
    ASSERT_TRUE(qvn::testing_links::MakeUnixLink(root + L"\\elsewhere\\inner", links[0]));
    ASSERT_TRUE(qvn::testing_links::MakeUnixLink(root + L"\\elsewhere\\precious.txt", links[1]));
    ASSERT_TRUE(qvn::testing_links::MakeUnixLink(root + L"\\elsewhere\\precious.txt", links[2]));
    ASSERT_TRUE(CreateHardLinkW((root + L"\\to\\b.txt").c_str(),
                                (root + L"\\elsewhere\\precious.txt").c_str(), nullptr));

    InstallControl::CopyFolderTree(root + L"\\from", root + L"\\to", true);

    EXPECT_EQ(ReadBytes(root + L"\\elsewhere\\precious.txt"), "keep");
    EXPECT_TRUE(Exists(root + L"\\elsewhere\\inner\\secret.txt"));
    EXPECT_FALSE(Exists(root + L"\\to\\folderlink"));
    EXPECT_FALSE(Exists(root + L"\\to\\filelink.txt"));
    // The second name in the target was written anew; the file planted at a.txt's name was not written
    // through, so a.txt stays where it was.
    EXPECT_EQ(ReadBytes(root + L"\\to\\b.txt"), "x");
    EXPECT_FALSE(Exists(root + L"\\from\\b.txt"));
    EXPECT_TRUE(Exists(root + L"\\from\\a.txt"));
    EXPECT_TRUE(Exists(root + L"\\to\\c.txt"));
    for (const std::wstring& link : links) qvn::testing_links::RemoveUnixLink(link);
}

TEST_F(ProductFilesTest, RemoveEmptyParentFoldersStopsAtTheFirstFolderWithContent) {
    const std::wstring root = ScratchRoot() + L"\\" + name_;
    MakeTree(root, {L"A\\B\\", L"keep.txt", L"X\\Y\\other.txt"});

    InstallControl::RemoveEmptyParentFolders(root + L"\\A\\B\\file.txt");
    InstallControl::RemoveEmptyParentFolders(root + L"\\X\\Y\\file.txt");

    EXPECT_FALSE(Exists(root + L"\\A"));
    EXPECT_TRUE(Exists(root + L"\\keep.txt"));
    EXPECT_TRUE(Exists(root + L"\\X\\Y\\other.txt"));
}

// The walk goes up to the folder right below the drive root and takes it when it is empty.
TEST_F(ProductFilesTest, RemoveEmptyParentFoldersReachesTheFolderBelowTheDriveRoot) {
    const std::wstring top = L"C:\\qv_files_top_" + Pid();
    MakeTree(top, {L"Empty\\"});

    InstallControl::RemoveEmptyParentFolders(top + L"\\Empty\\file.txt");

    EXPECT_FALSE(Exists(top));
}

}  // namespace

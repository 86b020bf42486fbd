/*
 * Tests the path module's loading, resolving and unloading against product folders staged as
 * variants, such as "full", "old" and "noinit", plus signature variants. Each fixture test starts
 * and ends with the module completely unloaded. Tests take a journal mark, then read the entries
 * written after it to see which exports ran and with which arguments. The checks cover what
 * Initialize passes, where folders and files resolve, the choice between newer and older exports,
 * unloading that follows the module's real reference count, and refusing modules without the
 * product's signature.
 */
#include "modules/path_module.h"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin_folders.h"

namespace {

using pathtest::JournalMark;
using pathtest::JournalSince;
using pathtest::StageVariant;

// On failure the check is only recorded and the returned text stays empty, so the comparison that
// uses it fails as well.
std::wstring ShellFolder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    return path;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Narrows by truncating each character. It is meant only for failure messages, where ASCII names
// pass through unchanged.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

class PathModuleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pathtest::UseOwnJournal(); }
    // Unloading in SetUp too means a test starts clean even after an earlier one stopped half-way
    // with the module still held.
    void SetUp() override { pathtest::UnloadPathModuleCompletely(); }
    void TearDown() override { pathtest::UnloadPathModuleCompletely(); }
};

TEST_F(PathModuleTest, EveryPathVariableResolvesThroughTheModule) {
    const std::wstring product = StageVariant(L"full");
    const std::size_t mark = JournalMark();
    // Initialize with mode 0. The journal shows that mode as the fourth argument, "0".
    ASSERT_EQ(PathModule::Initialize(0, product), 1);

    // The module received the data file, the product folder, a well-formed token and the mode.
    const auto calls = JournalSince(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exportName, L"Initialize");
    ASSERT_EQ(calls[0].arguments.size(), 4u);
    EXPECT_EQ(calls[0].arguments[0], L"ptl.dat");
    EXPECT_EQ(calls[0].arguments[1], product);
    // 36 characters is the length of a module token, as the token tests check.
    EXPECT_EQ(calls[0].arguments[2].size(), 36u);
    EXPECT_EQ(calls[0].arguments[3], L"0");

    // Base folders are the shell's folders.
    const std::wstring commonAppData = ShellFolder(CSIDL_COMMON_APPDATA);
    const std::wstring programFiles = ShellFolder(CSIDL_PROGRAM_FILES);
    EXPECT_EQ(PathModule::GetPathVariable(L"COMMON_APPDATA"), commonAppData);
    EXPECT_EQ(PathModule::GetPathVariable(L"PROGRAM_FILES"), programFiles);
    EXPECT_EQ(PathModule::GetPathVariable(L"SYSTEM"), ShellFolder(CSIDL_SYSTEM));
    EXPECT_EQ(PathModule::GetPathVariable(L"WINDOWS"), ShellFolder(CSIDL_WINDOWS));
    EXPECT_EQ(PathModule::GetPathVariable(L"COMMON_PROGRAMS"), ShellFolder(CSIDL_COMMON_PROGRAMS));
    for (const wchar_t* name :
         {L"COMMON_DESKTOPDIRECTORY", L"COMMON_STARTMENU", L"COMMON_QUICKLAUNCH", L"PROGRAMS"}) {
        EXPECT_FALSE(PathModule::GetPathVariable(name).empty()) << Narrow(name);
    }
    // An unknown name resolves to an empty string rather than failing loudly.
    EXPECT_TRUE(PathModule::GetPathVariable(L"NO_SUCH_VARIABLE").empty());

    std::vector<std::wstring> quickLaunch;
    // A nonzero return is the number of entries, and each entry must lie under a Quick Launch
    // folder.
    EXPECT_NE(PathModule::GetPathVariableList(L"QUICKLAUNCH", quickLaunch), 0);
    ASSERT_FALSE(quickLaunch.empty());
    for (const std::wstring& folder : quickLaunch) {
        EXPECT_NE(folder.find(L"\\Quick Launch"), std::wstring::npos) << Narrow(folder);
    }

    std::wstring out;
    for (const wchar_t* folder :
         {L"PRODUCT_PATH", L"PROGRAM_PATH", L"UTIL_FOLDER", L"REALTIME_WATCH_FOLDER", L"ICON_FOLDER",
          L"CONFIG_FOLDER", L"SKIN_FOLDER", L"SE_DB_FOLDER", L"QSM_INSTALL_FOLDER"}) {
        EXPECT_TRUE(PathModule::GetFolderPath(folder, out, 1)) << Narrow(folder);
        EXPECT_TRUE(StartsWith(out, product)) << Narrow(out);
    }
    // With flag 0 the product folder still comes back exactly as staged.
    EXPECT_TRUE(PathModule::GetFolderPath(L"PRODUCT_PATH", out, 0));
    EXPECT_EQ(out, product);
    EXPECT_TRUE(PathModule::GetFolderPath(L"SYSTEM", out, 1));
    EXPECT_EQ(out, ShellFolder(CSIDL_SYSTEM));

    struct Below {
        const wchar_t* base;
        const wchar_t* folder;
        // A reference to the locals above; it stays valid because the array lives in the same
        // scope.
        const std::wstring& expectedBase;
    };
    const Below subfolders[] = {
        {L"COMMON_APPDATA", L"LOG_FOLDER", commonAppData},
        {L"COMMON_APPDATA", L"APPCONFIG_FOLDER", commonAppData},
        {L"COMMON_APPDATA", L"APPDATA_FOLDER", commonAppData},
        {L"COMMON_APPDATA", L"APP_QSMCONFIG_FOLDER", commonAppData},
        {L"COMMON_APPDATA", L"APP_QSM_FOLDER", commonAppData},
        {L"COMMON_APPDATA", L"UPDATE_FOLDER", commonAppData},
        {L"PROGRAM_FILES", L"QSM_FOLDER", programFiles},
        {L"PROGRAM_FILES", L"RIROZIRORU_MODULE_FOLDER", programFiles},
    };
    for (const Below& below : subfolders) {
        EXPECT_TRUE(PathModule::GetFolderPath2(below.base, below.folder, out, 1)) << Narrow(below.folder);
        EXPECT_TRUE(StartsWith(out, below.expectedBase + L"\\")) << Narrow(out);
    }

    struct FileCase {
        const wchar_t* folder;
        std::vector<const wchar_t*> files;
    };
    const FileCase files[] = {
        {L"UTIL_FOLDER",
         {L"KT_MODULE", L"CONFIG_MODULE", L"CONN_MODULE", L"HTTP_MODULE", L"SKIN_MODULE", L"VERSION_MODULE",
          L"STRING_MODULE", L"WSCHELPER_V140_MODULE"}},
        {L"REALTIME_WATCH_FOLDER",
         {L"FIREWALL_CONTROL_MODULE", L"PROCESS_MONITOR_MODULE", L"FILE_ELAM_CONTROL", L"NATIVE_APPLICATION",
          L"FILE_RTW_SYS", L"FILE_CONST_SYS", L"FILE_ELAM_SYS"}},
        {L"PRODUCT_PATH",
         {L"CONTEXT_MENU_MODULE", L"LAUNCH_FILE", L"UNINSTALL_FILE", L"MAIN_FILE", L"TRAY_FILE",
          L"SCANNER_EXE", L"RSCAN_FILE", L"RUN_SC_FILE", L"UPDATE_FILE", L"UPDATE_PATCH_FILE",
          L"UPDATE_SERVICE_FILE", L"WS_SERVICE_FILE", L"REALTIME_SERVICE_EXE", L"LOCALHOST_EXE",
          L"CON_HOST_EXE"}},
        {L"PROGRAM_PATH", {L"UPDATE_SERVICE_FILE"}},
        {L"ICON_FOLDER", {L"PROGRAM_ICON"}},
        {L"CONFIG_FOLDER", {L"CONFIG_FILE", L"SKIN_FILE", L"SKIN_FILE_JP", L"SKIN_FILE_EN"}},
        {L"SE_DB_FOLDER", {L"VERSION_FILE", L"SDB_VER_FILE"}},
        {L"SYSTEM", {L"NATIVE_APPLICATION"}},
    };
    // For each file, the full path must equal the folder lookup plus a backslash plus the
    // file-name lookup, so all three calls must agree.
    for (const FileCase& fileCase : files) {
        std::wstring folder;
        ASSERT_TRUE(PathModule::GetFolderPath(fileCase.folder, folder, 1));
        for (const wchar_t* file : fileCase.files) {
            std::wstring name;
            EXPECT_TRUE(PathModule::GetFileName(file, name)) << Narrow(file);
            EXPECT_TRUE(PathModule::GetFilePath(fileCase.folder, file, out, 1)) << Narrow(file);
            EXPECT_EQ(out, folder + L"\\" + name);
        }
    }
    EXPECT_TRUE(PathModule::GetFilePath(L"UTIL_FOLDER", L"KT_MODULE", out, 1));
    // One concrete layout: the KT module lives in the product's Util subfolder.
    EXPECT_EQ(out, product + L"\\Util\\qvkt.qvm");

    struct File2Case {
        const wchar_t* base;
        const wchar_t* folder;
        const wchar_t* file;
    };
    for (const File2Case& file : {File2Case{L"COMMON_APPDATA", L"APPCONFIG_FOLDER", L"CONFIG_FILE"},
                                  File2Case{L"COMMON_APPDATA", L"APPCONFIG_FOLDER", L"CONFIG_USER_FILE"},
                                  File2Case{L"PROGRAM_FILES", L"QSM_FOLDER", L"AGENT_SERVICE_FILE"}}) {
        std::wstring folder;
        std::wstring name;
        ASSERT_TRUE(PathModule::GetFolderPath2(file.base, file.folder, folder, 1));
        ASSERT_TRUE(PathModule::GetFileName(file.file, name));
        EXPECT_TRUE(PathModule::GetFilePath2(file.base, file.folder, file.file, out, 1)) << Narrow(file.file);
        EXPECT_EQ(out, folder + L"\\" + name);
    }

    // GetFileName gives a bare name without any backslash, even for a folder-like entry such as
    // QSM_FOLDER.
    for (const wchar_t* file :
         {L"TRACE_FILE_NAME", L"CONFIG_FILE", L"CONFIG_USER_FILE", L"FILE_RTW_SYS", L"FILE_CONST_SYS",
          L"FILE_ELAM_SYS", L"FILE_RTW_DAT", L"FILE_RTW_DAT2", L"NATIVE_APPLICATION", L"POPUP_FILE",
          L"RSCAN_FILE", L"MAIN_FILE", L"AGENT_SERVICE_FILE", L"QSM_FOLDER"}) {
        EXPECT_TRUE(PathModule::GetFileName(file, out)) << Narrow(file);
        EXPECT_FALSE(out.empty());
        EXPECT_EQ(out.find(L'\\'), std::wstring::npos) << Narrow(out);
    }
}

TEST_F(PathModuleTest, FailedResolutionClearsTheOutput) {
    std::wstring out = L"stale";
    // Even with no module loaded, a failed lookup replaces the stale text with an empty string.
    EXPECT_FALSE(PathModule::GetFolderPath(L"UTIL_FOLDER", out, 1));  // not loaded at all
    EXPECT_TRUE(out.empty());
    ASSERT_EQ(PathModule::Initialize(0, StageVariant(L"full")), 1);
    out = L"stale";
    EXPECT_FALSE(PathModule::GetFilePath(L"UTIL_FOLDER", L"NO_SUCH_FILE", out, 1));
    EXPECT_TRUE(out.empty());
}

// Each resolving operation calls the "New" export with the flag when the module has it, and the older
// export without the flag otherwise; never both.
TEST_F(PathModuleTest, NewExportsTakeTheFlagAndOlderOnesDoNot) {
    struct Case {
        const wchar_t* variant;
        int flag;
        std::vector<std::wstring> folderCall, folder2Call, fileCall, file2Call;
    };
    // The "full" variant has the New exports, and the flag is passed through as its last argument,
    // whether 1 or 0. The "old" variant has only the older exports, which are called without the
    // flag. The other arguments are identical in both.
    const Case cases[] = {
        {L"full",
         1,
         {L"GetFolderPathNew", L"UTIL_FOLDER", L"512", L"1"},
         {L"GetFolderPathNew2", L"COMMON_APPDATA", L"LOG_FOLDER", L"512", L"1"},
         {L"GetFilePathNew", L"UTIL_FOLDER", L"KT_MODULE", L"512", L"1"},
         {L"GetFilePathNew2", L"PROGRAM_FILES", L"QSM_FOLDER", L"AGENT_SERVICE_FILE", L"512", L"1"}},
        {L"full",
         0,
         {L"GetFolderPathNew", L"UTIL_FOLDER", L"512", L"0"},
         {L"GetFolderPathNew2", L"COMMON_APPDATA", L"LOG_FOLDER", L"512", L"0"},
         {L"GetFilePathNew", L"UTIL_FOLDER", L"KT_MODULE", L"512", L"0"},
         {L"GetFilePathNew2", L"PROGRAM_FILES", L"QSM_FOLDER", L"AGENT_SERVICE_FILE", L"512", L"0"}},
        {L"old",
         1,
         {L"GetFolderPath", L"UTIL_FOLDER", L"512"},
         {L"GetFolderPath2", L"COMMON_APPDATA", L"LOG_FOLDER", L"512"},
         {L"GetFilePath", L"UTIL_FOLDER", L"KT_MODULE", L"512"},
         {L"GetFilePath2", L"PROGRAM_FILES", L"QSM_FOLDER", L"AGENT_SERVICE_FILE", L"512"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.variant) + " flag " + std::to_string(c.flag));
        ASSERT_EQ(PathModule::Initialize(0, StageVariant(c.variant)), 1);
        const std::size_t mark = JournalMark();
        std::wstring out;
        EXPECT_TRUE(PathModule::GetFolderPath(L"UTIL_FOLDER", out, c.flag));
        EXPECT_TRUE(PathModule::GetFolderPath2(L"COMMON_APPDATA", L"LOG_FOLDER", out, c.flag));
        EXPECT_TRUE(PathModule::GetFilePath(L"UTIL_FOLDER", L"KT_MODULE", out, c.flag));
        EXPECT_TRUE(
            PathModule::GetFilePath2(L"PROGRAM_FILES", L"QSM_FOLDER", L"AGENT_SERVICE_FILE", out, c.flag));

        const auto calls = JournalSince(mark);
        // Exactly four calls for four operations: one export each, never a fallback call as well.
        ASSERT_EQ(calls.size(), 4u);
        const std::vector<std::wstring>* expected[] = {&c.folderCall, &c.folder2Call, &c.fileCall,
                                                       &c.file2Call};
        for (std::size_t i = 0; i < 4; ++i) {
            std::vector<std::wstring> seen{calls[i].exportName};
            seen.insert(seen.end(), calls[i].arguments.begin(), calls[i].arguments.end());
            EXPECT_EQ(seen, *expected[i]);
        }
        // Unloading here makes the next case load its own variant instead of reusing this one.
        pathtest::UnloadPathModuleCompletely();
    }
}

TEST_F(PathModuleTest, GetFileNameNeedsOnlyItsOwnExport) {
    const std::wstring folder = StageVariant(L"noinit");
    // Without "Initialize" the module is loaded and bound but not ready.
    EXPECT_FALSE(PathModule::Load(folder));
    ASSERT_NE(GetModuleHandleW(L"ptl.qvm"), nullptr);
    EXPECT_FALSE(PathModule::IsReady());

    const std::size_t mark = JournalMark();
    std::wstring out;
    // Resolving a folder needs the module to be ready. GetFileName, below, does not.
    EXPECT_FALSE(PathModule::GetFolderPath(L"SYSTEM", out, 1));
    EXPECT_TRUE(PathModule::GetPathVariable(L"SYSTEM").empty());
    EXPECT_TRUE(PathModule::GetFileName(L"MAIN_FILE", out));
    EXPECT_EQ(out, L"Qelvo.exe");

    const auto calls = JournalSince(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exportName, L"GetFileName");
}

TEST_F(PathModuleTest, AnEmptyListCountLeavesTheListUntouched) {
    ASSERT_EQ(PathModule::Initialize(0, StageVariant(L"full")), 1);
    std::vector<std::wstring> list{L"kept"};
    const std::size_t mark = JournalMark();
    // EMPTY_LIST answers a count of zero, and NO_SUCH_LIST is unknown. Both return 0 and leave the
    // caller's list alone.
    EXPECT_EQ(PathModule::GetPathVariableList(L"EMPTY_LIST", list), 0);
    EXPECT_EQ(PathModule::GetPathVariableList(L"NO_SUCH_LIST", list), 0);
    EXPECT_EQ(list, std::vector<std::wstring>{L"kept"});

    // Only the counting call was made for each.
    const auto calls = JournalSince(mark);
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& call : calls) {
        ASSERT_EQ(call.arguments.size(), 3u);
        // The second argument is null: the counting call passes no buffer, and no second call
        // follows it.
        EXPECT_EQ(call.arguments[1], L"(null)");
    }
}

// Start-up, the single-instance guard and the trace-path lookup each initialise the module; one unload
// before the module's file is deleted must leave it unloaded, so that the file goes at once.
TEST_F(PathModuleTest, InitialisingAgainTakesNoFurtherReference) {
    const std::wstring folder = StageVariant(L"full");
    // Three initialisations and a Load must together hold no more than the one reference that a
    // single Unload releases.
    for (int mode : {0, 0, 1}) ASSERT_EQ(PathModule::Initialize(mode, folder), 1);
    ASSERT_TRUE(PathModule::Load(folder));
    PathModule::Unload();
    EXPECT_EQ(GetModuleHandleW(L"ptl.qvm"), nullptr);
    EXPECT_FALSE(PathModule::IsReady());
    // Deleting the file succeeds only once no process still maps it, so success proves the module
    // really left. On failure, the error code is printed.
    EXPECT_TRUE(DeleteFileW((folder + L"\\ptl.qvm").c_str())) << GetLastError();
    // Another unload finds nothing of the program's own to free.
    PathModule::Unload();
}

TEST_F(PathModuleTest, UnloadKeepsTheTableWhileAnotherReferenceHoldsTheModule) {
    const std::wstring folder = StageVariant(L"full");
    ASSERT_EQ(PathModule::Initialize(0, folder), 1);
    // A reference the path module does not own, held by the test itself.
    HMODULE extra = LoadLibraryW((folder + L"\\ptl.qvm").c_str());
    ASSERT_NE(extra, nullptr);

    // Unload gives up only the program's own reference; the module stays mapped, so the table
    // stays usable.
    PathModule::Unload();
    EXPECT_NE(GetModuleHandleW(L"ptl.qvm"), nullptr);
    EXPECT_TRUE(PathModule::IsReady());
    std::wstring out;
    EXPECT_TRUE(PathModule::GetFolderPath(L"UTIL_FOLDER", out, 1));

    // Dropping the last reference frees the module behind the path module's back.
    FreeLibrary(extra);
    EXPECT_EQ(GetModuleHandleW(L"ptl.qvm"), nullptr);
    // Whatever the table still holds, nothing calls into the freed module.
    EXPECT_FALSE(PathModule::IsReady());
    EXPECT_FALSE(PathModule::GetFileName(L"MAIN_FILE", out));
    PathModule::Unload();
    EXPECT_FALSE(PathModule::IsReady());
}

TEST_F(PathModuleTest, BindIfLoadedBindsAModuleLoadedElsewhere) {
    const std::wstring folder = StageVariant(L"full");
    // With nothing mapped, BindIfLoaded leaves the module unready.
    PathModule::BindIfLoaded();  // nothing loaded: nothing to bind
    EXPECT_FALSE(PathModule::IsReady());

    HMODULE elsewhere = LoadLibraryW((folder + L"\\ptl.qvm").c_str());
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_FALSE(PathModule::IsReady());
    // It binds to a module mapped by someone else's LoadLibrary, without loading one of its own.
    PathModule::BindIfLoaded();
    EXPECT_TRUE(PathModule::IsReady());
    EXPECT_FALSE(PathModule::GetPathVariable(L"SYSTEM").empty());
    std::wstring out;
    EXPECT_TRUE(PathModule::GetFileName(L"MAIN_FILE", out));
    FreeLibrary(elsewhere);
}

TEST_F(PathModuleTest, AnEmptyFolderMeansTheExecutablesFolder) {
    // The build puts the full stand-in next to this program.
    const std::size_t mark = JournalMark();
    // An empty folder with mode 1. The journal shows the executable's folder and "1" passed
    // through.
    ASSERT_EQ(PathModule::Initialize(1, L""), 1);
    const auto calls = JournalSince(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments[1], pathtest::ProgramFolder());
    EXPECT_EQ(calls[0].arguments[3], L"1");

    // A bare name is loaded from the executable's folder, not from wherever the process stands.
    pathtest::UnloadPathModuleCompletely();
    const std::wstring elsewhere = StageVariant(L"old");
    wchar_t saved[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, saved);
    // The current directory points at the "old" variant, which holds its own ptl.qvm; a search
    // through the current directory would load that file instead.
    SetCurrentDirectoryW(elsewhere.c_str());
    const bool loaded = PathModule::Load(L"");
    // The directory is restored before the assertion, so a failure does not leave the process
    // standing elsewhere.
    SetCurrentDirectoryW(saved);
    ASSERT_TRUE(loaded);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(GetModuleHandleW(L"ptl.qvm"), path, MAX_PATH);
    EXPECT_EQ(std::wstring(path), pathtest::ProgramFolder() + L"\\ptl.qvm");
}

// The shared block's folder counts only when it is the executable's own folder.
TEST(ChooseProductFolderTest, TakesTheRecordedFolderOnlyWhenItIsTheExecutablesFolder) {
    struct Case {
        const wchar_t* recorded;
        const wchar_t* executable;
        const wchar_t* chosen;
    };
    // An empty record gives the executable's folder. A record naming the same folder is returned
    // as written, even with different case or a trailing backslash on either side. Another folder,
    // a subfolder, or a name that only shares a prefix ("Qelv") gives the executable's folder.
    const Case cases[] = {
        {L"", L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo"},
        {L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo"},
        {L"c:\\PROGRAM FILES\\qelvo\\", L"C:\\Program Files\\Qelvo", L"c:\\PROGRAM FILES\\qelvo\\"},
        {L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo\\", L"C:\\Program Files\\Qelvo"},
        {L"C:\\Users\\Public\\Qelvo", L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo"},
        {L"C:\\Program Files\\Qelvo\\Util", L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo"},
        {L"C:\\Program Files\\Qelv", L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PathModule::ChooseProductFolder(c.recorded, c.executable), c.chosen) << Narrow(c.recorded);
    }
}

TEST_F(PathModuleTest, AModuleWithoutTheProductsSignatureIsNeverLoaded) {
    // Each variant fails both Initialize and Load, leaves nothing mapped and writes no journal
    // entry, so not even the module's DllMain ran.
    for (const wchar_t* variant : {L"unsigned", L"foreign", L"tampered"}) {
        SCOPED_TRACE(Narrow(variant));
        const std::wstring folder = StageVariant(variant);
        const std::size_t mark = JournalMark();
        EXPECT_EQ(PathModule::Initialize(0, folder), 0);
        EXPECT_FALSE(PathModule::Load(folder));
        EXPECT_EQ(GetModuleHandleW(L"ptl.qvm"), nullptr);
        EXPECT_TRUE(JournalSince(mark).empty());
    }
}

}  // namespace

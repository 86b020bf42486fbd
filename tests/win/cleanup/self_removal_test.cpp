// The self-removal batch: its text, how it is started, what is scheduled for the restart, and one real
// run under Wine's cmd against a copy of a small program that ends when told. The folders hold blanks (and,
// where Wine allows, a "%") and are this process's own (C:\qv_self removal PID).
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "app/product_folder_check.h"
#include "app/self_removal.h"
#include "engine/install_control.h"
#include "qvn/core/text_encoding.h"
#include "tests/support/scratch_files.h"
#include "qvn/win/file_removal.h"
#include "tests/support/security_seams.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_value.h"

namespace {

using namespace cleanup_test;

std::wstring Pid() { return std::to_wstring(GetCurrentProcessId()); }
std::wstring ScratchRoot() { return L"C:\\qv_self removal " + Pid(); }

// The restart-time deletions the system holds, as "\??\path" sources, in one text.
std::wstring PendingRenames() {
    const auto stored = testsupport::ReadRegistryValue(HKEY_LOCAL_MACHINE,
                                                       L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                                       L"PendingFileRenameOperations");
    if (!stored) return std::wstring();
    // One more null than stored, so that the last name ends in a separator however the value ends.
    std::wstring value = stored->Characters() + L'\0';
    for (wchar_t& c : value) {
        if (c == L'\0') c = L'|';
    }
    return value;
}

struct StartRecord {
    int calls = 0;
    std::wstring application;
    std::wstring commandLine;
    DWORD flags = 0;
    DWORD startupFlags = 0;
    WORD showWindow = 0;
};
StartRecord g_start;

BOOL RecordStart(const wchar_t* application, wchar_t* commandLine, DWORD flags, STARTUPINFOW* startup,
                 PROCESS_INFORMATION*) {
    ++g_start.calls;
    g_start.application = application != nullptr ? application : L"(null)";
    g_start.commandLine = commandLine;
    g_start.flags = flags;
    g_start.startupFlags = startup->dwFlags;
    g_start.showWindow = startup->wShowWindow;
    return FALSE;
}

bool FailingWrite(HANDLE file, const std::string& text) {
    // Half the batch reaches the disk, then the write fails, as on a full disk.
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size() / 2), &written, nullptr);
    return false;
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

TEST(SelfRemovalBatchText, HasTheDeleteLoopAndReadsPercentSignsAsThemselves) {
    EXPECT_EQ(app::SelfRemovalBatchText("C:\\Program Files\\Q 100%PATH%\\unins000.exe",
                                        "C:\\Program Files\\Q 100%PATH%\\unins000.bat"),
              "echo off\r\n"
              "set A=\"C:\\Program Files\\Q 100%%PATH%%\\unins000.exe\"\r\n"
              ":Repeat\r\n"
              "del %A%\r\n"
              "if exist %A% goto Repeat\r\n"
              "else goto End\r\n"
              ":End\r\n"
              "del \"C:\\Program Files\\Q 100%%PATH%%\\unins000.bat\"\r\n");
}

class SelfRemovalTest : public ::testing::Test {
  protected:
    static void TearDownTestSuite() {
        qvn::FileRemovalTool tool;
        (void)tool.DeleteFolderTree(ScratchRoot(), false);
        tool.CancelScheduledDelete(ScratchRoot(), true);
    }

    void SetUp() override {
        const std::wstring name =
            qvn::Utf8ToWide(::testing::UnitTest::GetInstance()->current_test_info()->name());
        folder_ = ScratchRoot() + L"\\" + name + L" 100% sure";
        program_ = folder_ + L"\\unins000.exe";
        batch_ = folder_ + L"\\unins000.bat";
        ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(folder_));
        g_start = StartRecord{};
    }

    void TearDown() override {
        app::SetSelfRemovalSeamsForTesting(nullptr, nullptr);
        app::SetAcceptedProductFolderForTesting(nullptr);
        // The run raises the caller's priority for its last steps; the test program goes back to normal.
        SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
        SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);
    }

    std::wstring folder_;
    std::wstring program_;
    std::wstring batch_;
    InstallControl engine_;
    // The product folder is one that only the administrators control, as the installer leaves it.
    qvn::testing_security::AdministratorsOnlyFiles administratorsOnly_;
};

// An earlier batch is replaced; the new one is started once, quoted, hidden, suspended at idle priority.
// The program, which no process runs here, is deleted at once, and the batch waits for the restart.
TEST_F(SelfRemovalTest, WritesTheBatchAndStartsItHiddenSuspendedAtIdlePriority) {
    WriteBytes(program_, "program");
    WriteBytes(batch_,
               "an older batch that is much longer than the new one will be, so that leftovers show\r\n"
               "an older batch that is much longer than the new one will be, so that leftovers show\r\n"
               "an older batch that is much longer than the new one will be, so that leftovers show\r\n"
               "an older batch that is much longer than the new one will be, so that leftovers show\r\n");
    app::SetSelfRemovalSeamsForTesting(program_.c_str(), &RecordStart);

    app::WriteAndStartSelfRemovalBatch(engine_);

    const std::string folder =
        Narrow(ScratchRoot()) + "\\WritesTheBatchAndStartsItHiddenSuspendedAtIdlePriority 100%% sure";
    EXPECT_EQ(ReadBytes(batch_),
              "echo off\r\n"
              "set A=\"" +
                  folder +
                  "\\unins000.exe\"\r\n"
                  ":Repeat\r\n"
                  "del %A%\r\n"
                  "if exist %A% goto Repeat\r\n"
                  "else goto End\r\n"
                  ":End\r\n"
                  "del \"" +
                  folder + "\\unins000.bat\"\r\n");
    EXPECT_EQ(g_start.calls, 1);
    // The system's own command processor, without the commands the registry would have it run first.
    EXPECT_EQ(g_start.application, SystemFolder() + L"\\cmd.exe");
    EXPECT_EQ(g_start.commandLine, L"cmd.exe /d /q /c \"\"" + batch_ + L"\"\"");
    EXPECT_EQ(g_start.flags, static_cast<DWORD>(CREATE_SUSPENDED | IDLE_PRIORITY_CLASS));
    EXPECT_NE(g_start.startupFlags & STARTF_USESHOWWINDOW, 0u);
    EXPECT_EQ(g_start.showWindow, SW_HIDE);
    EXPECT_FALSE(Exists(program_));
    EXPECT_NE(PendingRenames().find(L"\\??\\" + batch_ + L"|"), std::wstring::npos);
}

// Where the batch cannot be written (here a folder holds its name), nothing is started or scheduled and
// the program's file stays.
TEST_F(SelfRemovalTest, FolderWhereTheBatchCannotBeWrittenIsLeftAlone) {
    WriteBytes(program_, "program");
    ASSERT_TRUE(CreateDirectoryW(batch_.c_str(), nullptr));
    app::SetSelfRemovalSeamsForTesting(program_.c_str(), &RecordStart);

    app::WriteAndStartSelfRemovalBatch(engine_);

    EXPECT_EQ(g_start.calls, 0);
    EXPECT_TRUE(Exists(program_));
    EXPECT_EQ(PendingRenames().find(folder_), std::wstring::npos);
}

// A name that the console's code page cannot spell would reach the batch as "?", a wildcard to "del": no
// batch is written or started, and the program's file still goes (here at once, since nothing runs it).
TEST_F(SelfRemovalTest, PathWithoutAConsoleFormGetsNoBatchButTheProgramStillGoes) {
    folder_ = ScratchRoot() + L"\\check \u2713 \u4e2d";
    program_ = folder_ + L"\\unins000.exe";
    batch_ = folder_ + L"\\unins000.bat";
    ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(folder_));
    WriteBytes(program_, "program");
    app::SetSelfRemovalSeamsForTesting(program_.c_str(), &RecordStart);

    app::WriteAndStartSelfRemovalBatch(engine_);

    EXPECT_EQ(g_start.calls, 0);
    EXPECT_FALSE(Exists(batch_));
    EXPECT_FALSE(Exists(program_));
}

// The command processor reads the batch in the console's (OEM) code page. Each name here is spelt
// differently in the ANSI code page 1252, or not at all there: the batch holds the console's bytes, and a
// name the console's code page cannot spell gets no batch.
TEST_F(SelfRemovalTest, BatchNamesThePathsInTheConsoleCodePage) {
    const struct {
        const wchar_t* name;
        UINT codePage;
        const char* consoleName;  // nullptr: refused
    } kCases[] = {
        {L"caf\u00e9", 437, "caf\x82"},         // 1252 has it as E9
        {L"stra\u00dfe", 437, "stra\xe1\x65"},  // 1252: DF
        {L"\u00c5ngstr\u00f6m", 850, "\x8fngstr\x94m"},
        {L"box \u2591", 437, "box \xb0"},     // not in 1252 at all
        {L"\u0416uk", 866, "\x86uk"},         // Cyrillic: not in 1252
        {L"euro \u20ac", 437, nullptr},       // in 1252 (80), not in 437
        {L"n\u00e4he \u0416", 850, nullptr},  // one character too many for 850
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(Narrow(c.name) + " in " + std::to_string(c.codePage));
        g_start = StartRecord{};
        folder_ = ScratchRoot() + L"\\" + c.name;
        program_ = folder_ + L"\\unins000.exe";
        batch_ = folder_ + L"\\unins000.bat";
        ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(folder_));
        WriteBytes(program_, "program");
        app::SetSelfRemovalSeamsForTesting(program_.c_str(), &RecordStart, nullptr, c.codePage);

        app::WriteAndStartSelfRemovalBatch(engine_);

        if (c.consoleName == nullptr) {
            EXPECT_EQ(g_start.calls, 0);
            EXPECT_FALSE(Exists(batch_));
        } else {
            const std::string folder = Narrow(ScratchRoot()) + "\\" + c.consoleName;
            EXPECT_EQ(ReadBytes(batch_),
                      app::SelfRemovalBatchText(folder + "\\unins000.exe", folder + "\\unins000.bat"));
            EXPECT_EQ(g_start.calls, 1);
            // The command line is wide: it names the batch exactly, whatever the code pages.
            EXPECT_EQ(g_start.commandLine, L"cmd.exe /d /q /c \"\"" + batch_ + L"\"\"");
        }
        EXPECT_FALSE(Exists(program_));
    }
}

// A batch that could not be written whole is no batch: it is deleted and never started, and the program
// is left to the restart alone (here deleted at once, since nothing runs it).
TEST_F(SelfRemovalTest, BatchThatCannotBeWrittenWholeIsDeletedAndNotStarted) {
    WriteBytes(program_, "program");
    app::SetSelfRemovalSeamsForTesting(program_.c_str(), &RecordStart, &FailingWrite);

    app::WriteAndStartSelfRemovalBatch(engine_);

    EXPECT_EQ(g_start.calls, 0);
    EXPECT_FALSE(Exists(batch_));
    EXPECT_FALSE(Exists(program_));
    EXPECT_EQ(PendingRenames().find(batch_), std::wstring::npos);
}

// The product folder goes at the restart after everything of the product in it: the program (running
// here, so only scheduled), the batch and the path module's file, which is still open. Only the folder
// that the product folder check accepted, and only where the restart-time rule allows it: under Wine's
// own file security (every file owned by Wine's user) nothing is left to the restart.
TEST_F(SelfRemovalTest, ProductFolderGoesAtTheRestartAfterItsFiles) {
    const struct {
        const char* what;
        bool accepted;            // the check accepted this folder
        bool otherFolder;         // the check accepted another folder
        bool administratorsOnly;  // the folders show Windows' security for a product folder
        bool folderScheduled;
    } kCases[] = {
        {"accepted", true, false, true, true},
        {"never accepted", false, false, true, false},
        {"another folder accepted", false, true, true, false},
        {"owned by another user", true, false, false, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        folder_ = ScratchRoot() + L"\\product " + qvn::Utf8ToWide(c.what);
        program_ = folder_ + L"\\unins000.exe";
        batch_ = folder_ + L"\\unins000.bat";
        const std::wstring pathModule = folder_ + L"\\ptl.qvm";
        ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(folder_));
        const std::wstring otherFolder = ScratchRoot() + L"\\other";
        const std::wstring accepted = c.accepted ? folder_ + L"\\" : (c.otherFolder ? otherFolder : L"");
        app::SetAcceptedProductFolderForTesting(accepted.empty() ? nullptr : accepted.c_str());
        if (!c.administratorsOnly) qvn::SetFileSecurityCallsForTesting(nullptr);
        WriteBytes(program_, "program");
        WriteBytes(pathModule, "module");
        // The running program and the loaded module: open without sharing deletion.
        HANDLE running =
            CreateFileW(program_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE loaded = CreateFileW(pathModule.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    0, nullptr);
        ASSERT_NE(running, INVALID_HANDLE_VALUE);
        ASSERT_NE(loaded, INVALID_HANDLE_VALUE);
        app::SetSelfRemovalSeamsForTesting(program_.c_str(), &RecordStart);

        app::WriteAndStartSelfRemovalBatch(engine_);
        app::LeaveProductFolderToRestart();

        CloseHandle(running);
        CloseHandle(loaded);
        if (!c.administratorsOnly) {
            qvn::SetFileSecurityCallsForTesting(&qvn::testing_security::kAdministratorsOnlyCalls);
        }
        const std::wstring pending = PendingRenames();
        const std::size_t folderAt = pending.find(L"\\??\\" + folder_ + L"|");
        if (!c.folderScheduled) {
            EXPECT_EQ(folderAt, std::wstring::npos) << Narrow(pending);
            continue;
        }
        ASSERT_NE(folderAt, std::wstring::npos) << Narrow(pending);
        for (const std::wstring& file : {program_, batch_, pathModule}) {
            const std::size_t fileAt = pending.find(L"\\??\\" + file + L"|");
            EXPECT_NE(fileAt, std::wstring::npos) << Narrow(file);
            EXPECT_LT(fileAt, folderAt) << Narrow(file) << " comes after its folder";
        }
    }
}

// The real thing under Wine's cmd: while the program runs the batch keeps trying; once the program has
// ended, the batch deletes it and then itself.
TEST_F(SelfRemovalTest, StartedBatchDeletesTheProgramOnceItHasEndedAndThenItself) {
    // Wine's cmd drops "%%" instead of reading it as "%" (Windows' cmd does), so this run's folder has
    // blanks only.
    folder_ = ScratchRoot() + L"\\real run";
    program_ = folder_ + L"\\unins000.exe";
    batch_ = folder_ + L"\\unins000.bat";
    ASSERT_TRUE(qvn::FileRemovalTool::CreateFolderTree(folder_));
    const std::wstring target = testsupport::ProgramFolder() + L"\\qv_self_removal_target.exe";
    ASSERT_TRUE(CopyFileW(target.c_str(), program_.c_str(), FALSE)) << Narrow(target);
    const std::wstring eventName = L"qv_self_removal_end_" + Pid();
    HANDLE endEvent = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(endEvent, nullptr);
    testsupport::ChildProcess running = testsupport::ChildProcess::Start(
        program_, testsupport::QuotedCommandLine(program_, eventName), {.flags = CREATE_NO_WINDOW});
    ASSERT_TRUE(running.started()) << "error " << running.error();
    app::SetSelfRemovalSeamsForTesting(program_.c_str(), nullptr);

    app::WriteAndStartSelfRemovalBatch(engine_);

    // The program is still running, so its file is still there.
    EXPECT_TRUE(Exists(program_));
    SetEvent(endEvent);
    EXPECT_TRUE(running.WaitForExit(5000));
    CloseHandle(endEvent);
    testsupport::WaitUntil([&] { return !Exists(program_) && !Exists(batch_); }, 5000, 50);
    EXPECT_FALSE(Exists(program_));
    EXPECT_FALSE(Exists(batch_));
}

}  // namespace

// The notification-area refresh against a stand-in shell: qv_fake_tray.exe, a process of its own, so that
// the toolbar's buttons and the icon records they point at are read out of another process's memory as
// on Windows. The stand-in answers Shell_NotifyIconW's deletions and reports what it was asked and what
// it deleted. Both run on a desktop of the suite's own: Wine's explorer keeps a hidden "Shell_TrayWnd" on
// every desktop (the stand-in's topmost one comes first), and other tests of the run that remove the
// product must not reach the stand-in's icons, nor this suite theirs.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/install_control.h"
#include "tests/win/engine/seamed_control.h"
#include "tests/support/scratch_files.h"
#include "tests/support/child_process.h"
#include "tests/support/build_paths.h"

namespace {

using namespace cleanup_test;

// What the stand-in shell saw, from its report.
struct ShellReport {
    bool written = false;
    int countQuestions = 0;
    std::vector<int> gets;
    bool freed = false;
    std::vector<int> deleted;
    std::vector<std::string> unmatched;
    std::vector<int> left;
};

ShellReport ParseReport(const std::string& text) {
    ShellReport report;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string what;
        fields >> what;
        int number = 0;
        if (what == "count") {
            ++report.countQuestions;
        } else if (what == "get" && fields >> number) {
            report.gets.push_back(number);
        } else if (what == "freed") {
            report.freed = line == "freed 1";
        } else if (what == "deleted" && fields >> number) {
            report.deleted.push_back(number);
        } else if (what == "unmatched") {
            report.unmatched.push_back(line);
        } else if (what == "left") {
            report.written = true;
            while (fields >> number) report.left.push_back(number);
        }
    }
    return report;
}

// One run of the stand-in shell on the suite's desktop, ended (by this test, its parent) if it is still
// running when the run goes.
class FakeShell {
  public:
    FakeShell(const std::wstring& desktop, const std::wstring& layout, const std::wstring& owners) {
        static int runs = 0;
        const std::wstring base =
            L"QvFakeTray." + std::to_wstring(GetCurrentProcessId()) + L"." + std::to_wstring(++runs);
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        reportPath_ = temp + base + L".txt";
        ready_.Reset(CreateEventW(nullptr, TRUE, FALSE, (base + L".ready").c_str()));
        finish_.Reset(CreateEventW(nullptr, TRUE, FALSE, (base + L".finish").c_str()));
        if (!ready_ || !finish_) return;
        const std::wstring program = testsupport::ProgramFolder() + L"\\qv_fake_tray.exe";
        process_ = testsupport::ChildProcess::Start(
            program,
            testsupport::QuotedCommandLine(
                program, layout + L" " + owners + L" " + base + L" \"" + reportPath_ + L"\""),
            {.flags = CREATE_NO_WINDOW, .desktop = L"WinSta0\\" + desktop});
        if (!process_.started()) return;
        // The first program on a new desktop also waits for Wine to start that desktop's explorer.
        const HANDLE waitFor[] = {ready_.get(), process_.handle()};
        started_ = WaitForMultipleObjects(2, waitFor, FALSE, 60000) == WAIT_OBJECT_0;
    }

    ~FakeShell() {
        process_.End();
        DeleteFileW(reportPath_.c_str());
    }

    FakeShell(const FakeShell&) = delete;
    FakeShell& operator=(const FakeShell&) = delete;

    bool Started() const { return started_; }
    DWORD Id() const { return process_.id(); }

    // Asks for the report and waits for the stand-in to end.
    ShellReport Finish() {
        SetEvent(finish_.get());
        EXPECT_TRUE(process_.WaitForExit(20000)) << "the stand-in shell did not end";
        EXPECT_EQ(process_.ExitCode(), 0u);
        return ParseReport(ReadBytes(reportPath_));
    }

  private:
    std::wstring reportPath_;
    qvn::UniqueHandle ready_;
    qvn::UniqueHandle finish_;
    testsupport::ChildProcess process_;
    bool started_ = false;
};

class TrayRefreshTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        desktopName_ = new std::wstring(L"QvTrayRefresh" + std::to_wstring(GetCurrentProcessId()));
        desktop_ = CreateDesktopW(desktopName_->c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
    }

    static void TearDownTestSuite() {
        if (desktop_ != nullptr) CloseDesktop(desktop_);
        desktop_ = nullptr;
        delete desktopName_;
        desktopName_ = nullptr;
    }

    void SetUp() override { ASSERT_NE(desktop_, nullptr); }

    // Runs the refresh on a thread of the suite's desktop, where FindWindowW and Shell_NotifyIconW look.
    // Gives the process that owns the taskbar window found there.
    static DWORD RefreshOnDesktop() {
        DWORD taskbarOwner = 0;
        std::thread worker([&] { taskbarOwner = RefreshOnThisThread(); });
        worker.join();
        return taskbarOwner;
    }

    // The same for a stand-in that may not answer: true when the refresh returned within the real time
    // given. Otherwise the stand-in is told to write its report and end, which ends the refresh's wait.
    static bool RefreshOnDesktopReturnsWithin(FakeShell& shell, DWORD milliseconds, ShellReport& report) {
        const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread worker([&] {
            RefreshOnThisThread();
            SetEvent(done);
        });
        const bool returned = WaitForSingleObject(done, milliseconds) == WAIT_OBJECT_0;
        report = shell.Finish();
        worker.join();
        CloseHandle(done);
        return returned;
    }

    static DWORD RefreshOnThisThread() {
        // A handle of the thread's own: Wine closes a thread's desktop handle when the thread ends.
        const HDESK desktop = OpenDesktopW(desktopName_->c_str(), 0, FALSE, GENERIC_ALL);
        const bool onDesktop = desktop != nullptr && SetThreadDesktop(desktop) != FALSE;
        EXPECT_TRUE(onDesktop);
        if (!onDesktop) return 0;
        DWORD taskbarOwner = 0;
        GetWindowThreadProcessId(FindWindowW(L"Shell_TrayWnd", nullptr), &taskbarOwner);
        SeamedControl control;
        control.TrayRefresh();
        return taskbarOwner;
    }

    static std::wstring* desktopName_;
    static HDESK desktop_;
};

std::wstring* TrayRefreshTest::desktopName_ = nullptr;
HDESK TrayRefreshTest::desktop_ = nullptr;

// Each icon is read once, from the highest index down, and exactly the icons whose owner window is gone
// are deleted, in that order; the buffer in the shell's process is released afterwards. Consecutive
// orphans show the direction: walking upwards would skip the icon that slides into a deleted one's place.
TEST_F(TrayRefreshTest, DeletesOnlyTheIconsOfClosedWindows) {
    struct Case {
        const char* name;
        const wchar_t* layout;
        const wchar_t* owners;
        std::vector<int> deleted;
        std::vector<int> left;
    };
    const Case cases[] = {
        {"three icons, the middle one's window closed", L"pager", L"+-+", {1}, {0, 2}},
        {"no pager: the toolbar right inside TrayNotifyWnd", L"nopager", L"+-+", {1}, {0, 2}},
        {"consecutive and outer orphans", L"pager", L"-+--+-", {5, 3, 2, 0}, {1, 4}},
        {"every window closed", L"pager", L"---", {2, 1, 0}, {}},
        {"every window open", L"nopager", L"++", {}, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell shell(*desktopName_, c.layout, c.owners);
        ASSERT_TRUE(shell.Started());
        EXPECT_EQ(RefreshOnDesktop(), shell.Id()) << "the refresh must find the stand-in's taskbar";
        const ShellReport report = shell.Finish();
        ASSERT_TRUE(report.written);
        EXPECT_EQ(report.countQuestions, 1);
        std::vector<int> walk;
        for (int index = static_cast<int>(std::wstring(c.owners).size()) - 1; index >= 0; --index) {
            walk.push_back(index);
        }
        EXPECT_EQ(report.gets, walk);
        EXPECT_EQ(report.deleted, c.deleted);
        EXPECT_TRUE(report.unmatched.empty()) << report.unmatched.front();
        EXPECT_EQ(report.left, c.left);
        EXPECT_TRUE(report.freed) << "the button buffer stays reserved in the shell's process";
    }
}

// An empty notification area is asked for its count and nothing else.
TEST_F(TrayRefreshTest, EmptyAreaReadsNothing) {
    FakeShell shell(*desktopName_, L"pager", L"none");
    ASSERT_TRUE(shell.Started());
    EXPECT_EQ(RefreshOnDesktop(), shell.Id());
    const ShellReport report = shell.Finish();
    ASSERT_TRUE(report.written);
    EXPECT_EQ(report.countQuestions, 1);
    EXPECT_TRUE(report.gets.empty());
    EXPECT_TRUE(report.deleted.empty());
    EXPECT_TRUE(report.unmatched.empty());
}

// Hierarchies that are not the notification area's: the toolbar is never asked and no icon goes, though
// every icon's window is closed. Without the stand-in's "Shell_TrayWnd" the refresh meets only the hidden
// taskbar of Wine's explorer, which has no notification window: a desktop without that shell's taskbar.
TEST_F(TrayRefreshTest, IgnoresToolbarsOutsideTheNotificationArea) {
    struct Case {
        const char* name;
        const wchar_t* layout;
    };
    const Case cases[] = {
        {"the hierarchy under a top-level window of another class", L"otherclass"},
        {"no TrayNotifyWnd: the toolbar right inside the taskbar", L"nonotify"},
        {"a pager without a toolbar: the one beside it is not the area's", L"emptypager"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeShell shell(*desktopName_, c.layout, L"--");
        ASSERT_TRUE(shell.Started());
        RefreshOnDesktop();
        const ShellReport report = shell.Finish();
        ASSERT_TRUE(report.written);
        EXPECT_EQ(report.countQuestions, 0);
        EXPECT_TRUE(report.gets.empty());
        EXPECT_TRUE(report.deleted.empty());
        EXPECT_EQ(report.left, (std::vector<int>{0, 1}));
    }
}

}  // namespace

namespace {

// The shell's toolbar is another process's window, and any program of the session can put one up under
// the notification area's names. A toolbar that never answers ends the refresh at its first question,
// once that question's time is up; nothing is read or deleted.
TEST_F(TrayRefreshTest, HungToolbarDoesNotStopTheRefresh) {
    TestSeams().trayMessageTimeoutMs = 50;
    TestSeams().trayBudgetMs = 0;
    FakeShell shell(*desktopName_, L"hung", L"-+-");
    ASSERT_TRUE(shell.Started());
    ShellReport report;
    const bool returned = RefreshOnDesktopReturnsWithin(shell, 10000, report);
    TestSeams().trayMessageTimeoutMs = 0;
    TestSeams().trayBudgetMs = 0;
    EXPECT_TRUE(returned) << "the refresh waited for a toolbar that does not answer";
    ASSERT_TRUE(report.written);
    EXPECT_TRUE(report.gets.empty());
    EXPECT_TRUE(report.deleted.empty());
    EXPECT_EQ(report.left, (std::vector<int>{0, 1, 2}));
}

// A toolbar that answers, but slowly, costs the refresh no more than its budget: the walk ends part-way,
// every icon read before then is handled as usual, and the buffer that a late answer may still write to
// is not freed under the shell.
TEST_F(TrayRefreshTest, SlowToolbarCostsNoMoreThanTheBudget) {
    TestSeams().trayMessageTimeoutMs = 0;
    TestSeams().trayBudgetMs = 400;
    FakeShell shell(*desktopName_, L"slow", L"------");
    ASSERT_TRUE(shell.Started());
    ShellReport report;
    const bool returned = RefreshOnDesktopReturnsWithin(shell, 10000, report);
    TestSeams().trayMessageTimeoutMs = 0;
    TestSeams().trayBudgetMs = 0;
    EXPECT_TRUE(returned);
    ASSERT_TRUE(report.written);
    EXPECT_LT(report.gets.size(), 6u) << "the walk went on past its budget";
    for (std::size_t i = 0; i < report.gets.size(); ++i) EXPECT_EQ(report.gets[i], 5 - static_cast<int>(i));
    for (const int icon : report.deleted) {
        EXPECT_NE(std::find(report.gets.begin(), report.gets.end(), icon), report.gets.end()) << icon;
    }
}

// A toolbar that claims more buttons than any notification area holds is not one: nothing is read.
TEST_F(TrayRefreshTest, ImplausibleButtonCountReadsNothing) {
    FakeShell shell(*desktopName_, L"inflated", L"--");
    ASSERT_TRUE(shell.Started());
    ShellReport report;
    EXPECT_TRUE(RefreshOnDesktopReturnsWithin(shell, 10000, report));
    ASSERT_TRUE(report.written);
    EXPECT_EQ(report.countQuestions, 1);
    EXPECT_TRUE(report.gets.empty());
    EXPECT_TRUE(report.deleted.empty());
    EXPECT_EQ(report.left, (std::vector<int>{0, 1}));
}

}  // namespace

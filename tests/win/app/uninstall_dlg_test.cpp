// The progress dialog on a real window: its controls, the bar following the engine's progress value,
// the keys that may not end the run, and the unseen close when the run is declined.
#include "app/uninstall_dlg.h"

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "app/self_removal.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/trace_log.h"
#include "res/resource.h"

namespace {

using namespace std::chrono_literals;

// A finished run ends in the restart question and the program's self-removal. Here it works on a stand-in
// program path in a scratch folder and starts nothing, so that the test program itself is neither deleted by
// a batch nor scheduled for deletion.
class SelfRemovalOff : public ::testing::Environment {
  public:
    void SetUp() override {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        folder_ = std::wstring(temp) + L"qv_dialog_self_removal_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(folder_.c_str(), nullptr);
        program_ = folder_ + L"\\unins000.exe";
        app::SetSelfRemovalSeamsForTesting(
            program_.c_str(),
            [](const wchar_t*, wchar_t*, DWORD, STARTUPINFOW*, PROCESS_INFORMATION*) { return FALSE; });
        // The restart question is answered No without a box on the screen, and Windows is never restarted.
        app::SetDialogSeamsForTesting(
            [] { return true; }, [](HWND, const wchar_t*, const wchar_t*, UINT) { return IDNO; },
            [](UINT, DWORD) { ADD_FAILURE() << "a test asked to restart Windows"; });
    }
    void TearDown() override {
        app::SetDialogSeamsForTesting(nullptr, nullptr, nullptr);
        app::SetSelfRemovalSeamsForTesting(nullptr, nullptr);
        DeleteFileW((folder_ + L"\\unins000.bat").c_str());
        RemoveDirectoryW(folder_.c_str());
    }

  private:
    std::wstring folder_;
    std::wstring program_;
};
const ::testing::Environment* const kSelfRemovalOff = ::testing::AddGlobalTestEnvironment(new SelfRemovalOff);

// Waits up to a few seconds for a condition that the dialog's 100 ms timers bring about.
bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// The dialog with the confirmation answered and the engine replaced by a progress value the test moves.
class TestDialog : public CUninstallDlg {
  public:
    explicit TestDialog(bool agree) : agree_(agree) { finish_ = CreateEventW(nullptr, TRUE, FALSE, nullptr); }
    ~TestDialog() override { CloseHandle(finish_); }

    std::atomic<HWND> window{nullptr};
    std::atomic<bool> engineRan{false};
    HANDLE finish_;

  protected:
    BOOL OnInitDialog() override {
        window = GetSafeHwnd();
        return CUninstallDlg::OnInitDialog();
    }
    bool ConfirmRun() noexcept override {
        if (!agree_) return false;
        return StartRun();
    }
    void RunEngine() noexcept override {
        engineRan = true;
        WaitForSingleObject(finish_, 30000);
    }

  private:
    bool agree_;
};

// Position and size converted apart, as the dialog manager places a control.
RECT DialogUnits(HWND dialog, int x, int y, int width, int height) {
    RECT units = {x, y, width, height};
    MapDialogRect(dialog, &units);
    return RECT{units.left, units.top, units.left + units.right, units.top + units.bottom};
}

RECT ClientRectOf(HWND dialog, HWND control) {
    RECT rect;
    GetWindowRect(control, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void ExpectRect(const RECT& actual, const RECT& expected) {
    EXPECT_EQ(actual.left, expected.left);
    EXPECT_EQ(actual.top, expected.top);
    EXPECT_EQ(actual.right, expected.right);
    EXPECT_EQ(actual.bottom, expected.bottom);
}

LONG Position(HWND dialog) {
    return static_cast<LONG>(SendDlgItemMessageW(dialog, IDC_UNINSTALL_PROGRESS, PBM_GETPOS, 0, 0));
}

TEST(UninstallDialogTest, BarFollowsTheEngineAndTheRunCannotBeCancelled) {
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    TestDialog dialog(true);

    std::thread observer([&dialog] {
        ASSERT_TRUE(WaitFor([&] { return dialog.window.load() != nullptr && dialog.engineRan.load(); }));
        const HWND hwnd = dialog.window;
        ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(hwnd) != FALSE; }));

        // The template: style, extended style, the three controls at their places.
        const LONG style = GetWindowLongW(hwnd, GWL_STYLE);
        EXPECT_EQ(style & (WS_POPUP | WS_CAPTION | WS_SYSMENU), WS_POPUP | WS_CAPTION | WS_SYSMENU);
        EXPECT_TRUE(GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_APPWINDOW);
        RECT client;
        GetClientRect(hwnd, &client);
        const RECT size = DialogUnits(hwnd, 0, 0, 225, 58);
        EXPECT_EQ(client.right, size.right);
        EXPECT_EQ(client.bottom, size.bottom);
        const HWND bar = GetDlgItem(hwnd, IDC_UNINSTALL_PROGRESS);
        const HWND status = GetDlgItem(hwnd, IDC_STATUS_TEXT);
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(status, nullptr);
        wchar_t className[64] = {};
        GetClassNameW(bar, className, 64);
        EXPECT_STREQ(className, PROGRESS_CLASSW);
        EXPECT_TRUE(GetWindowLongW(bar, GWL_STYLE) & PBS_SMOOTH);
        ExpectRect(ClientRectOf(hwnd, bar), DialogUnits(hwnd, 7, 37, 211, 14));
        ExpectRect(ClientRectOf(hwnd, status), DialogUnits(hwnd, 34, 12, 184, 8));
        EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);

        // The bar shows the engine's value and stays put between steps.
        EXPECT_EQ(Position(hwnd), 0);
        dialog.Engine().context.percent = 37;
        EXPECT_TRUE(WaitFor([&] { return Position(hwnd) == 37; }));
        dialog.Engine().context.percent = 80;
        EXPECT_TRUE(WaitFor([&] { return Position(hwnd) == 80; }));

        // Enter, Escape, Alt+F4 and the close button do not end the run.
        PostMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 0);
        PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
        PostMessageW(hwnd, WM_SYSKEYDOWN, VK_F4, 1 << 29);
        PostMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        PostMessageW(hwnd, WM_CLOSE, 0, 0);
        dialog.Engine().context.percent = 90;
        EXPECT_TRUE(WaitFor([&] { return Position(hwnd) == 90; }));
        EXPECT_TRUE(IsWindow(hwnd));
        EXPECT_EQ(dialog.Done(), 0);

        // The system menu's about command shows the about box over the running dialog.
        PostMessageW(hwnd, WM_SYSCOMMAND, 0x0010, 0);
        // The box's window exists before its controls and before its owner is disabled: wait for all three.
        HWND about = nullptr;
        EXPECT_TRUE(WaitFor([&] {
            about = FindWindowW(L"#32770", L"About Uninstall");
            return about != nullptr && GetDlgItem(about, IDOK) != nullptr && !IsWindowEnabled(hwnd);
        }));
        if (about != nullptr) {
            EXPECT_NE(GetDlgItem(about, IDOK), nullptr);
            EXPECT_FALSE(IsWindowEnabled(hwnd));
            PostMessageW(about, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            EXPECT_TRUE(WaitFor([&] { return !IsWindow(about); }));
            EXPECT_TRUE(IsWindowEnabled(hwnd));
        }

        dialog.Engine().context.percent = 100;
        EXPECT_TRUE(WaitFor([&] { return Position(hwnd) == 100; }));
        SetEvent(dialog.finish_);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    SetEvent(dialog.finish_);
    observer.join();
    EXPECT_EQ(dialog.Done(), 1);
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr);
}

TEST(UninstallDialogTest, DeclinedRunClosesUnseen) {
    TestDialog dialog(false);
    std::atomic<bool> running{true};
    std::atomic<bool> seen{false};
    std::thread observer([&] {
        while (running) {
            const HWND hwnd = dialog.window;
            if (hwnd != nullptr && IsWindow(hwnd) && IsWindowVisible(hwnd)) seen = true;
            std::this_thread::sleep_for(2ms);
        }
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    running = false;
    observer.join();
    EXPECT_FALSE(seen);
    EXPECT_FALSE(dialog.engineRan);
    EXPECT_EQ(dialog.Done(), 0);
}

// A worker thread that cannot be started would leave a dialog that never ends and cannot be closed: the
// dialog closes unseen instead (so that the caller goes on to release the single-instance guard), nothing
// runs, the failure is logged and the exit status says so.
TEST(UninstallDialogTest, WorkerThatCannotStartClosesTheDialogAndReportsTheFailure) {
    std::wstring logged;
    static std::wstring* sink = nullptr;
    sink = &logged;
    qvn::SetTraceLogOutputsForTesting([](const wchar_t* text) { *sink += text; }, nullptr);
    app::SetWorkerStarterForTesting([](AfxThreadProc, LPVOID) -> BOOL {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    });
    TestDialog dialog(true);
    std::atomic<bool> running{true};
    std::atomic<bool> seen{false};
    std::thread observer([&] {
        while (running) {
            const HWND hwnd = dialog.window;
            if (hwnd != nullptr && IsWindow(hwnd) && IsWindowVisible(hwnd)) seen = true;
            std::this_thread::sleep_for(2ms);
        }
    });
    std::thread stopper([&] {
        // Should the dialog never close, the test ends it rather than hang.
        if (!WaitFor([&] { return !running; })) {
            const HWND hwnd = dialog.window;
            if (hwnd != nullptr) PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
        }
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(dialog.DoModal(), IDOK);
    const auto took = std::chrono::steady_clock::now() - started;
    running = false;
    observer.join();
    stopper.join();
    app::SetWorkerStarterForTesting(nullptr);
    qvn::SetTraceLogOutputsForTesting(nullptr, nullptr);
    EXPECT_LT(took, 4s) << "the dialog did not close by itself";
    EXPECT_FALSE(seen);
    EXPECT_FALSE(dialog.engineRan);
    EXPECT_EQ(dialog.Done(), 0);
    EXPECT_EQ(dialog.ExitStatus(), 1603);
    EXPECT_NE(logged.find(L"worker thread could not be started"), std::wstring::npos)
        << qvn::WideToUtf8(logged);
}

}  // namespace

#include "app/uninstall_dlg.h"

#include <commctrl.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iterator>

#include "app/exit_status.h"
#include "app/self_removal.h"
#include "app/silent_removal.h"
#include "framework/thread.h"
#include "modules/config_connector.h"
#include "modules/path_module.h"
#include "modules/skin_ctl.h"
#include "modules/string_module.h"
#include "qvn/core/product_type.h"
#include "qvn/win/privilege_tool.h"
#include "qvn/win/security_ids.h"
#include "qvn/win/step_trace.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"
#include "res/resource.h"

namespace {

// Sent by the worker when it could not start the close timer itself.
constexpr UINT kWorkerFinishedMessage = WM_APP + 1;

// The about command that the system menu of a dialog-based program carries.
constexpr UINT kAboutCommand = 0x0010;

// The lock's option values and the item bit that puts removal under the lock.
constexpr int kLockForbidsRemoval = 1;
constexpr int kLockNeedsPassword = 2;
constexpr int kLockAppliesToRemoval = 0x2;

// OK, topmost.
constexpr UINT kNotAdministratorStyle = 0x40000;
// Yes and No, information icon, No as the default button, topmost.
constexpr UINT kRestartQuestionStyle = 0x40144;
// Planned, operating system, installation.
constexpr DWORD kPlannedInstallationRestart = 0x80020003;

std::atomic<app::AdministratorTest> g_administratorTest{nullptr};
std::atomic<app::MessageBoxFn> g_messageBox{nullptr};
std::atomic<app::RestartFn> g_restart{nullptr};
std::atomic<app::WorkerStarter> g_workerStarter{nullptr};

int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style) {
    if (const app::MessageBoxFn seam = g_messageBox.load(); seam != nullptr) {
        return seam(owner, text, caption, style);
    }
    return MessageBoxW(owner, text, caption, style);
}

void RestartSystem(UINT flags, DWORD reason) {
    if (const app::RestartFn seam = g_restart.load(); seam != nullptr) {
        seam(flags, reason);
        return;
    }
    (void)ExitWindowsEx(flags, reason);
}

}  // namespace

CUninstallDlg::CUninstallDlg(HWND parent) noexcept
    : CDialog(IDD_UNINSTALL_DIALOG, parent), exitStatus_(app::kExitRefusedOrFailed) {
    icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
}

CUninstallDlg::~CUninstallDlg() = default;

std::span<const CDialog::MessageMapEntry> CUninstallDlg::GetMessageMap() const noexcept {
    static const std::array<MessageMapEntry, 8> kMap = {{
        {WM_SYSCOMMAND, static_cast<MessageHandler>(&CUninstallDlg::OnSysCommand)},
        {WM_PAINT, static_cast<MessageHandler>(&CUninstallDlg::OnPaint)},
        {WM_QUERYDRAGICON, static_cast<MessageHandler>(&CUninstallDlg::OnQueryDragIcon)},
        {WM_WINDOWPOSCHANGING, static_cast<MessageHandler>(&CUninstallDlg::OnWindowPosChanging)},
        {WM_DESTROY, static_cast<MessageHandler>(&CUninstallDlg::OnDestroy)},
        {WM_CLOSE, static_cast<MessageHandler>(&CUninstallDlg::OnClose)},
        {WM_TIMER, static_cast<MessageHandler>(&CUninstallDlg::OnTimer)},
        {kWorkerFinishedMessage, static_cast<MessageHandler>(&CUninstallDlg::OnWorkerFinished)},
    }};
    return kMap;
}

BOOL CUninstallDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    SendMessageW(GetSafeHwnd(), WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(GetSafeHwnd(), WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
    if (!PathModule::IsReady()) PathModule::Initialize(1, std::wstring());

    // The template makes the window visible; it stays off the screen until the user has agreed.
    hidden_ = 1;
    if (qvn::IsTraceCategoryOn(qvn::kStepTraceCategory)) {
        // The product's own spelling of this trace text, which its tools look for: keep it as it is.
        qvn::TraceStep(qvn::kStepTraceCategory, qvn::kStepTraceTag, L"QELVO Unisntall");
    }
    if (CheckAdministratorLock()) {
        hidden_ = 0;
        if (ConfirmRun()) return TRUE;
        hidden_ = 1;
    }
    SetTimer(GetSafeHwnd(), kCloseTimer, kTimerPeriodMs, nullptr);
    return TRUE;
}

bool CUninstallDlg::CheckAdministratorLock() noexcept {
    bool mayGoOn = true;
    try {
        ConfigConnector config;
        config.Load();
        // The connector does not give its module back by itself; every way out of here does.
        const qvn::ScopeExit closeConfig{[&config] { config.Unload(); }};
        config.CallLoadConfig(std::wstring());
        // Only managed installations carry a lock: the settings are not read for any other product type.
        if (config.IsBound(ConfigConnector::kLoadAgentInfo) &&
            qvn::IsManagedInstallation(config.CallGetQelvoProductType()) && config.CallLoadAgentInfo() != 0) {
            int option = 0;
            int items = 0;
            config.GetAgentInt(L"lockAdminOptionUse", option);
            config.GetAgentInt(L"lockAdminItems", items);
            if (option != 0 && (items & kLockAppliesToRemoval) != 0) {
                std::wstring skinFolder;
                std::wstring skinFile;
                PathModule::GetFolderPath(L"SKIN_FOLDER", skinFolder, 1);
                SkinCtl::GetSkinFilePath(skinFile);
                SkinCtl skin;
                // Without the skin module or its skin file no lock popup can be shown, and removal may go on.
                if (skin.Load(GetSafeHwnd(), 0)) {
                    if (skin.LoadFile(skinFile, skinFolder) != 0) {
                        if (option == kLockNeedsPassword) {
                            mayGoOn = skin.ShowPopup(L"popup_lock_password_admin") != 0;
                        } else if (option == kLockForbidsRemoval) {
                            (void)skin.ShowPopup(L"popup_lock_admin");
                            mayGoOn = false;
                        }
                    }
                    skin.Unload();
                }
            }
        }
    } catch (...) {
    }
    return mayGoOn;
}

bool CUninstallDlg::ConfirmRun() noexcept {
    try {
        if (qvn::WindowsVersion().isNtPlatform != 0 && !app::IsAdministratorsMember()) {
            std::wstring text;
            StringModule::GetText(L"IDS_IS_UNINSTALL", text);
            // The title is not looked up yet: the box has the dialog's title as it is at this moment.
            ShowMessageBox(nullptr, text.c_str(), title_.c_str(), kNotAdministratorStyle);
            NoteDeclined();
            return false;
        }
        if (!StringModule::GetText(L"IDS_UNINSTALL_TITLE", title_)) return false;

        ConfigConnector config;
        config.Load();
        const qvn::ScopeExit closeConfig{[&config] { config.Unload(); }};
        config.CallLoadConfig(std::wstring());
        config.LoadDataConfig();
        // The code goes to the data store, where the skin module's popup reads it; the program neither
        // shows nor compares it. Runs started within the same second draw the same code.
        srand(static_cast<unsigned>(_time64(nullptr)));
        const int first = rand();
        const int second = rand();
        config.SetDataString(L"uninstallCapchaData", app::ConfirmationCodeText(first, second));

        std::wstring skinFolder;
        std::wstring skinFile;
        PathModule::GetFolderPath(L"SKIN_FOLDER", skinFolder, 1);
        SkinCtl::GetSkinFilePath(skinFile);
        bool agreed = false;
        {
            SkinCtl skin;
            if (!skin.Load(GetSafeHwnd(), 0)) return false;
            // Without the skin file no question was asked: that is a failure, not the user's answer.
            if (skin.LoadFile(skinFile, skinFolder) != 0) {
                agreed = skin.ShowPopup(L"popup_uninstall_confirm") != 0;
                if (!agreed) NoteDeclined();
            }
            skin.Unload();
        }
        if (!agreed) return false;
        // The popups' modules are given back before the worker starts: the sequence loads the configuration
        // module itself, and an "UnInitialize" from here in the middle of its work would drop what it set.
        config.Unload();
        return StartRun();
    } catch (...) {
        return false;
    }
}

void CUninstallDlg::RunEngine() noexcept { engine_.UnInstall(); }

void CUninstallDlg::NoteDeclined() noexcept { exitStatus_ = app::kExitUserDeclined; }

bool CUninstallDlg::StartRun() noexcept {
    try {
        StringModule::GetText(L"IDS_UNINSTALL_REBOOT", restartQuestion_);
        SetWindowTextW(GetSafeHwnd(), title_.c_str());
        std::wstring status;
        StringModule::GetText(L"IDS_UNINSTALL_STATIC", status);
        SetDlgItemTextW(GetSafeHwnd(), IDC_STATUS_TEXT, status.c_str());
    } catch (...) {
    }
    SetTimer(GetSafeHwnd(), kProgressTimer, kTimerPeriodMs, nullptr);
    const app::WorkerStarter starter = g_workerStarter.load();
    const BOOL started = starter != nullptr ? starter(&CUninstallDlg::WorkerThread, this)
                                            : AfxBeginThread(&CUninstallDlg::WorkerThread, this);
    if (started) return true;
    // Without its worker the run would never end and the dialog could never be closed: it closes unseen
    // instead, and the caller's clean-up releases the single-instance guard.
    const DWORD error = GetLastError();
    KillTimer(GetSafeHwnd(), kProgressTimer);
    qvn::TraceLog(L"UninstallDialog: the worker thread could not be started (error %lu); nothing was removed",
                  error);
    exitStatus_ = app::kExitRefusedOrFailed;
    return false;
}

UINT CUninstallDlg::WorkerThread(LPVOID parameter) {
    auto* dialog = static_cast<CUninstallDlg*>(parameter);
    dialog->RunEngine();
    // The dialog may be gone soon after the close timer starts, so the worker touches it no more after.
    const HWND hwnd = dialog->GetSafeHwnd();
    dialog->done_ = 1;
    // When the system refuses a timer for a window of another thread, the dialog is asked to start it.
    if (SetTimer(hwnd, kCloseTimer, kTimerPeriodMs, nullptr) == 0) {
        PostMessageW(hwnd, kWorkerFinishedMessage, 0, 0);
    }
    return 0;
}

INT_PTR CUninstallDlg::OnWorkerFinished(WPARAM, LPARAM) {
    SetTimer(GetSafeHwnd(), kCloseTimer, kTimerPeriodMs, nullptr);
    return TRUE;
}

BOOL CUninstallDlg::PreTranslateMessage(MSG* message) {
    // The run cannot be cancelled: Enter, Escape and Alt+F4 never reach the dialog.
    if (message->message == WM_KEYDOWN && (message->wParam == VK_RETURN || message->wParam == VK_ESCAPE)) {
        return TRUE;
    }
    if (message->message == WM_SYSKEYDOWN && message->wParam == VK_F4) return TRUE;
    return CDialog::PreTranslateMessage(message);
}

INT_PTR CUninstallDlg::OnSysCommand(WPARAM wParam, LPARAM) {
    if ((wParam & 0xFFF0) == kAboutCommand) {
        CAboutDlg about(GetSafeHwnd());
        about.DoModal();
        return TRUE;
    }
    return FALSE;
}

INT_PTR CUninstallDlg::OnPaint(WPARAM, LPARAM) {
    if (!IsIconic(GetSafeHwnd())) return FALSE;
    PAINTSTRUCT paint;
    const HDC dc = BeginPaint(GetSafeHwnd(), &paint);
    SendMessageW(GetSafeHwnd(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    const int iconWidth = GetSystemMetrics(SM_CXICON);
    const int iconHeight = GetSystemMetrics(SM_CYICON);
    RECT client;
    GetClientRect(GetSafeHwnd(), &client);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    DrawIcon(dc, x, y, icon_);
    EndPaint(GetSafeHwnd(), &paint);
    return TRUE;
}

INT_PTR CUninstallDlg::OnQueryDragIcon(WPARAM, LPARAM) { return reinterpret_cast<INT_PTR>(icon_); }

INT_PTR CUninstallDlg::OnWindowPosChanging(WPARAM, LPARAM lParam) {
    auto* position = reinterpret_cast<WINDOWPOS*>(lParam);
    if (hidden_ == 1 && position != nullptr) position->flags &= ~static_cast<UINT>(SWP_SHOWWINDOW);
    return FALSE;
}

INT_PTR CUninstallDlg::OnClose(WPARAM, LPARAM) {
    // Closing is not offered: the run ends by itself.
    return TRUE;
}

INT_PTR CUninstallDlg::OnTimer(WPARAM wParam, LPARAM) {
    if (wParam == kCloseTimer) {
        KillTimer(GetSafeHwnd(), kCloseTimer);
        OnOK();
    } else if (wParam == kProgressTimer) {
        SendDlgItemMessageW(GetSafeHwnd(), IDC_UNINSTALL_PROGRESS, PBM_SETPOS,
                            static_cast<WPARAM>(engine_.context.percent.load()), 0);
    }
    return FALSE;
}

INT_PTR CUninstallDlg::OnDestroy(WPARAM, LPARAM) {
    if (done_ != 0) {
        // No is the default button, so that Enter does not restart Windows.
        if (ShowMessageBox(nullptr, restartQuestion_.c_str(), title_.c_str(), kRestartQuestionStyle) ==
            IDYES) {
            RestartWindows();
            return FALSE;
        }
        app::WriteAndStartSelfRemovalBatch(engine_);
    }
    PathModule::Unload();
    if (done_ != 0) {
        app::DeletePathModuleFile();
        app::LeaveProductFolderToRestart();
        exitStatus_ = app::FinishedRemovalStatus();
    }
    return FALSE;
}

void CUninstallDlg::RestartWindows() noexcept {
    // The program's file first: it is left to the restart even when the batch cannot be written.
    app::DeleteOrScheduleProgramFile();
    app::WriteAndStartSelfRemovalBatch(engine_);
    // The path module is let go before its file is deleted: the file of a loaded module cannot be deleted.
    PathModule::Unload();
    app::DeletePathModuleFile();
    app::LeaveProductFolderToRestart();
    exitStatus_ = app::FinishedRemovalStatus();
    if (qvn::WindowsVersion().isNtPlatform != 0) {
        (void)qvn::PrivilegeToolExW().EnableShutdownPrivilege();
        RestartSystem(EWX_REBOOT | EWX_FORCE, kPlannedInstallationRestart);
    } else {
        RestartSystem(EWX_REBOOT, 0);
    }
}

namespace app {

std::wstring ConfirmationCodeText(int first, int second) {
    const long long value = (static_cast<long long>(first) * second) % 10000;
    wchar_t text[16] = {};
    swprintf(text, std::size(text), L"%04d", static_cast<int>(value < 0 ? -value : value));
    return text;
}

bool IsAdministratorsMember() noexcept {
    if (const AdministratorTest seam = g_administratorTest.load(); seam != nullptr) return seam();
    const qvn::UniqueSid administrators = qvn::MakeAdministratorsSid();
    if (!administrators) return false;
    BOOL member = FALSE;
    const bool answered = CheckTokenMembership(nullptr, administrators.get(), &member) != FALSE;
    return answered && member != FALSE;
}

void SetDialogSeamsForTesting(AdministratorTest administratorTest, MessageBoxFn messageBox,
                              RestartFn restart) noexcept {
    g_administratorTest = administratorTest;
    g_messageBox = messageBox;
    g_restart = restart;
}

void SetWorkerStarterForTesting(WorkerStarter starter) noexcept { g_workerStarter = starter; }

}  // namespace app

CAboutDlg::CAboutDlg(HWND parent) noexcept : CDialog(IDD_ABOUTBOX, parent) {}

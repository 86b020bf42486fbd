#include "app/uninstall_dlg.h"

#include <commctrl.h>

#include <array>

#include "app/self_removal.h"
#include "app/silent_removal.h"
#include "framework/thread.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "qvn/win/step_trace.h"
#include "res/resource.h"

namespace {

// Sent by the worker when it could not start the close timer itself.
constexpr UINT kWorkerFinishedMessage = WM_APP + 1;

// The about command that the system menu of a dialog-based program carries.
constexpr UINT kAboutCommand = 0x0010;

// A text of the product's string module; one that the module does not have is its identifier.
std::wstring ProductString(const wchar_t* id) {
    std::wstring text;
    StringModule::GetText(id, text);
    return text;
}

}  // namespace

CUninstallDlg::CUninstallDlg(HWND parent) noexcept : CDialog(IDD_UNINSTALL_DIALOG, parent) {
    icon_ = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME));
    try {
        title_ = ProductString(L"IDS_UNINSTALL_TITLE");
        restartQuestion_ = ProductString(L"IDS_UNINSTALL_REBOOT");
    } catch (...) {
    }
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
    // UNFINISHED: the administrator lock (an optional password asked through the skin module) is built by
    // its own work item. Until then the lock counts as passed and the confirmation decides.
    return true;
}

bool CUninstallDlg::ConfirmRun() noexcept {
    // UNFINISHED: the confirmation popup with its four-digit code is shown through the skin module, whose
    // connector is built by its own work item. A popup that cannot be shown counts as declined: the
    // dialog closes unseen and nothing is removed.
    return false;
}

void CUninstallDlg::RunEngine() noexcept { engine_.UnInstall(); }

void CUninstallDlg::StartRun() noexcept {
    SetWindowTextW(GetSafeHwnd(), title_.c_str());
    SetDlgItemTextW(GetSafeHwnd(), IDC_STATUS_TEXT, title_.c_str());
    SetTimer(GetSafeHwnd(), kProgressTimer, kTimerPeriodMs, nullptr);
    AfxBeginThread(&CUninstallDlg::WorkerThread, this);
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
                            static_cast<WPARAM>(engine_.percent), 0);
    }
    return FALSE;
}

INT_PTR CUninstallDlg::OnDestroy(WPARAM, LPARAM) {
    if (done_ != 0) {
        // UNFINISHED: the restart question (Yes restarts Windows after scheduling this program's deletion)
        // is built by its own work item. Until then the answer counts as No.
        app::WriteAndStartSelfRemovalBatch(engine_);
    }
    PathModule::Unload();
    if (done_ != 0) app::DeletePathModuleFile();
    return FALSE;
}

CAboutDlg::CAboutDlg(HWND parent) noexcept : CDialog(IDD_ABOUTBOX, parent) {}

// The progress dialog of an interactive removal and the about box.
#pragma once

#include <windows.h>

#include <string>

#include "engine/install_control.h"
#include "framework/dialog.h"
#include "framework/thread.h"

class CUninstallDlg : public CDialog {
  public:
    static constexpr UINT_PTR kProgressTimer = 1000;
    static constexpr UINT_PTR kCloseTimer = 10001;
    static constexpr UINT kTimerPeriodMs = 100;

    explicit CUninstallDlg(HWND parent = nullptr) noexcept;
    ~CUninstallDlg() override;

    // Shows the run: the restart question's text, caption and status text, the progress timer and the
    // worker thread. Called by the confirmation once the user has agreed. False when the worker thread
    // cannot be started: the failure is logged, nothing runs and the dialog is to close unseen.
    [[nodiscard]] bool StartRun() noexcept;

    // The program's exit status for what this dialog did (exit_status.h), once DoModal has returned:
    // declined, refused or failed, or the status of the finished removal.
    [[nodiscard]] int ExitStatus() const noexcept { return exitStatus_; }

    [[nodiscard]] InstallControl& Engine() noexcept { return engine_; }
    [[nodiscard]] LONG Done() const noexcept { return done_; }
    [[nodiscard]] const std::wstring& Title() const noexcept { return title_; }

  protected:
    BOOL OnInitDialog() override;
    BOOL PreTranslateMessage(MSG* message) override;
    [[nodiscard]] std::span<const MessageMapEntry> GetMessageMap() const noexcept override;

    // The administrator lock: true when the run may be offered.
    virtual bool CheckAdministratorLock() noexcept;
    // The confirmation popup: calls StartRun when the user agrees and then returns true.
    virtual bool ConfirmRun() noexcept;
    // The worker's work.
    virtual void RunEngine() noexcept;
    // For the confirmation: the user declined (the popup, or the message to a user who is not an
    // administrator). Any other way of not starting counts as refused or failed.
    void NoteDeclined() noexcept;

  private:
    static UINT WorkerThread(LPVOID parameter);
    // The answer Yes to the restart question: self-removal, then the restart of Windows.
    void RestartWindows() noexcept;

    INT_PTR OnSysCommand(WPARAM wParam, LPARAM lParam);
    INT_PTR OnPaint(WPARAM wParam, LPARAM lParam);
    INT_PTR OnQueryDragIcon(WPARAM wParam, LPARAM lParam);
    INT_PTR OnWindowPosChanging(WPARAM wParam, LPARAM lParam);
    INT_PTR OnDestroy(WPARAM wParam, LPARAM lParam);
    INT_PTR OnClose(WPARAM wParam, LPARAM lParam);
    INT_PTR OnTimer(WPARAM wParam, LPARAM lParam);
    INT_PTR OnWorkerFinished(WPARAM wParam, LPARAM lParam);

    volatile LONG done_ = 0;
    InstallControl engine_;
    volatile LONG hidden_ = 0;
    std::wstring title_;
    std::wstring restartQuestion_;
    HICON icon_ = nullptr;
    int exitStatus_;
};

namespace app {

// The confirmation code of a run: the product of the two draws, modulo 10000, as four digits with leading
// zeros ("0000" to "9999").
[[nodiscard]] std::wstring ConfirmationCodeText(int first, int second);

// True when the calling process's token is a member of the local Administrators group.
[[nodiscard]] bool IsAdministratorsMember() noexcept;

// Test seams, each put back to the system's own by null. The membership test replaces
// IsAdministratorsMember's answer (the non-administrator token cannot be produced under Wine); the message
// box replaces MessageBoxW, so that no test waits for a user; the restart replaces ExitWindowsEx (flags and
// reason), so that a test never ends its own session.
using AdministratorTest = bool (*)();
using MessageBoxFn = int (*)(HWND owner, const wchar_t* text, const wchar_t* caption, UINT style);
using RestartFn = void (*)(UINT flags, DWORD reason);
void SetDialogSeamsForTesting(AdministratorTest administratorTest, MessageBoxFn messageBox,
                              RestartFn restart) noexcept;

// Test seam: replaces AfxBeginThread for the dialog's worker (null: AfxBeginThread).
using WorkerStarter = BOOL (*)(AfxThreadProc procedure, LPVOID parameter);
void SetWorkerStarterForTesting(WorkerStarter starter) noexcept;

}  // namespace app

// The about box: no behaviour of its own.
class CAboutDlg : public CDialog {
  public:
    explicit CAboutDlg(HWND parent = nullptr) noexcept;
};

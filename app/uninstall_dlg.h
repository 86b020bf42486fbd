// The progress dialog of an interactive removal and the about box.
#pragma once

#include <windows.h>

#include <string>

#include "engine/install_control.h"
#include "framework/dialog.h"

class CUninstallDlg : public CDialog {
  public:
    static constexpr UINT_PTR kProgressTimer = 1000;
    static constexpr UINT_PTR kCloseTimer = 10001;
    static constexpr UINT kTimerPeriodMs = 100;

    explicit CUninstallDlg(HWND parent = nullptr) noexcept;
    ~CUninstallDlg() override;

    // Shows the run: caption and status text, the progress timer and the worker thread. Called by the
    // confirmation once the user has agreed.
    void StartRun() noexcept;

    [[nodiscard]] InstallControl& Engine() noexcept { return engine_; }
    [[nodiscard]] LONG Done() const noexcept { return done_; }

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

  private:
    static UINT WorkerThread(LPVOID parameter);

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
};

// The about box: no behaviour of its own.
class CAboutDlg : public CDialog {
  public:
    explicit CAboutDlg(HWND parent = nullptr) noexcept;
};

// A modal dialog built from a template in the program's resources. The modal loop hands each message to
// PreTranslateMessage before the dialog manager sees it, and the window's messages go through the
// derived class's message map.
#pragma once

#include <windows.h>

#include <span>

class CDialog {
  public:
    explicit CDialog(UINT templateId, HWND parent = nullptr) noexcept;
    virtual ~CDialog();

    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;

    // Creates the dialog, runs it until EndDialog and destroys it. Returns the code given to EndDialog,
    // or -1 when the dialog could not be created.
    INT_PTR DoModal() noexcept;

    [[nodiscard]] HWND GetSafeHwnd() const noexcept { return hwnd_; }
    [[nodiscard]] HWND GetDlgItem(int id) const noexcept { return ::GetDlgItem(hwnd_, id); }

  protected:
    // One entry of a message map: the message and the member that handles it. The handler's result is
    // the dialog procedure's: FALSE leaves the message to the default handling.
    using MessageHandler = INT_PTR (CDialog::*)(WPARAM wParam, LPARAM lParam);
    struct MessageMapEntry {
        UINT message;
        MessageHandler handler;
    };
    // The derived class's map, searched in order; the first entry for a message handles it.
    [[nodiscard]] virtual std::span<const MessageMapEntry> GetMessageMap() const noexcept { return {}; }

    virtual BOOL OnInitDialog() { return TRUE; }
    virtual void OnOK() { EndDialog(IDOK); }
    virtual void OnCancel() { EndDialog(IDCANCEL); }
    // TRUE when the message was consumed. The base hands keyboard messages to the dialog manager.
    virtual BOOL PreTranslateMessage(MSG* message);

    // Ends the modal loop; the window is destroyed when the loop has returned.
    void EndDialog(INT_PTR result) noexcept;

    // The modal loop's instance, which holds the dialog templates.
    [[nodiscard]] static HINSTANCE ResourceInstance() noexcept { return GetModuleHandleW(nullptr); }

  private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    UINT templateId_;
    HWND parent_;
    HWND hwnd_ = nullptr;
    bool ending_ = false;
    INT_PTR result_ = -1;
};

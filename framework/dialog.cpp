#include "framework/dialog.h"

namespace {

// The dialog being created on this thread: messages that arrive before WM_INITDIALOG find it here.
thread_local CDialog* creatingDialog = nullptr;

}  // namespace

CDialog::CDialog(UINT templateId, HWND parent) noexcept : templateId_(templateId), parent_(parent) {}

CDialog::~CDialog() {
    if (hwnd_ != nullptr) {
        SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        DestroyWindow(hwnd_);
    }
}

BOOL CDialog::PreTranslateMessage(MSG* message) {
    return hwnd_ != nullptr && IsDialogMessageW(hwnd_, message);
}

void CDialog::EndDialog(INT_PTR result) noexcept {
    ending_ = true;
    result_ = result;
    // Wakes the modal loop, which may be waiting for a message.
    if (hwnd_ != nullptr) PostMessageW(hwnd_, WM_NULL, 0, 0);
}

INT_PTR CDialog::DoModal() noexcept {
    if (hwnd_ != nullptr) return -1;
    ending_ = false;
    result_ = -1;
    const bool parentWasEnabled = parent_ != nullptr && IsWindowEnabled(parent_);
    creatingDialog = this;
    const HWND hwnd = CreateDialogParamW(ResourceInstance(), MAKEINTRESOURCEW(templateId_), parent_,
                                         DialogProc, reinterpret_cast<LPARAM>(this));
    creatingDialog = nullptr;
    if (hwnd == nullptr) return -1;
    if (parentWasEnabled) EnableWindow(parent_, FALSE);

    MSG message;
    // The loop also ends when the window is destroyed from outside.
    while (!ending_ && hwnd_ != nullptr) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // WM_QUIT belongs to an outer loop: hand it on and end this one.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        if (got == -1) break;
        if (!PreTranslateMessage(&message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    if (parentWasEnabled) EnableWindow(parent_, TRUE);
    if (hwnd_ != nullptr) {
        // WM_DESTROY reaches the message map while the object is still attached.
        DestroyWindow(hwnd_);
    }
    hwnd_ = nullptr;
    return result_;
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* dialog = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
    if (dialog == nullptr) {
        if (message == WM_INITDIALOG) {
            dialog = reinterpret_cast<CDialog*>(lParam);
        } else if (creatingDialog != nullptr && creatingDialog->hwnd_ == nullptr) {
            dialog = creatingDialog;
        }
        if (dialog == nullptr) return FALSE;
        dialog->hwnd_ = hwnd;
        SetWindowLongPtrW(hwnd, DWLP_USER, reinterpret_cast<LONG_PTR>(dialog));
    }
    // No exception may leave the window procedure into the system's code.
    try {
        return dialog->HandleMessage(message, wParam, lParam);
    } catch (...) {
        return FALSE;
    }
}

INT_PTR CDialog::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) return OnInitDialog();
    for (const MessageMapEntry& entry : GetMessageMap()) {
        if (entry.message == message) return (this->*entry.handler)(wParam, lParam);
    }
    if (message == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == IDOK) {
            OnOK();
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            OnCancel();
            return TRUE;
        }
    }
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(hwnd_, DWLP_USER, 0);
        hwnd_ = nullptr;
    }
    return FALSE;
}

// The notification-area refresh: once the product's programs have been ended, their icons would stay in
// the notification area until the mouse passes over them. The icons are read out of the shell's process
// (the notification area's toolbar buttons and the icon records they point at), and every icon whose
// owner window no longer exists is deleted through Shell_NotifyIconW. Every failure ends the operation
// without a word.
#include "cleanup/tray_refresh.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "context/step_line.h"
#include "qvn/core/tray_records.h"
#include "qvn/win/unique_handle.h"

namespace {

// Where the shell keeps what this operation reads, and how its buttons and icon records are decoded, is
// qvn/core/tray_records.h: the bytes come out of another process and are read as untrusted.
//
// The record as this program's compiler lays it out, to hold the layouts to the system's own structures
// in each build (the 32-bit build checks the 32-bit rows, the 64-bit build the 64-bit ones).
struct NativeIconRecord {
    HWND owner;
    UINT id;
    UINT callbackMessage;
    DWORD unused[2];
    HICON icon;
};
constexpr qvn::TrayLayout kNativeLayout = sizeof(void*) == 8 ? qvn::kTray64BitShell : qvn::kTray32BitShell;
static_assert(sizeof(TBBUTTON) == kNativeLayout.buttonSize);
static_assert(offsetof(TBBUTTON, dwData) == kNativeLayout.itemDataOffset);
static_assert(sizeof(TBBUTTON::dwData) == kNativeLayout.pointerSize);
static_assert(sizeof(NativeIconRecord) == kNativeLayout.recordSize);
static_assert(offsetof(NativeIconRecord, id) == kNativeLayout.idOffset);
static_assert(offsetof(NativeIconRecord, callbackMessage) == kNativeLayout.callbackOffset);
static_assert(offsetof(NativeIconRecord, icon) == kNativeLayout.iconOffset);
// The deletion record carries the full size of its structure; in the 32-bit build that is the 956 bytes
// (0x3BC) of the Vista-era NOTIFYICONDATAW, and the 64-bit build gives its own full size, since a size
// that matches no known version is not taken as the full structure.
static_assert(sizeof(void*) != 4 || sizeof(NOTIFYICONDATAW) == 956);

// The shell's toolbar belongs to another process, and any program of the session can put up a window of
// that name: every question to it is bounded. One that answers slowly costs at most this much, and the
// whole refresh no more than its budget; the first question left unanswered ends the refresh.
constexpr UINT kShellMessageTimeoutMs = 1000;
constexpr DWORD kRefreshBudgetMs = 10000;
// No notification area holds this many icons; a toolbar that claims more is not one, and nothing is read.
constexpr LRESULT kMostButtons = 1024;

// The questions of one refresh to the shell's windows, each bounded by the time the budget has left.
class ShellQuestions {
  public:
    explicit ShellQuestions(const engine::StepSeams& seams) noexcept
        : start_(GetTickCount()),
          messageTimeoutMs_(seams.trayMessageTimeoutMs != 0 ? seams.trayMessageTimeoutMs
                                                            : kShellMessageTimeoutMs),
          budgetMs_(seams.trayBudgetMs != 0 ? seams.trayBudgetMs : kRefreshBudgetMs) {}

    // The window's answer; false when it gave none in time (hung, slow, gone, or the budget spent).
    bool Ask(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer) const noexcept {
        const DWORD elapsed = GetTickCount() - start_;
        if (elapsed >= budgetMs_) return false;
        const UINT timeout = static_cast<UINT>(std::min<DWORD>(messageTimeoutMs_, budgetMs_ - elapsed));
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, timeout, &result) == 0) {
            return false;
        }
        answer = static_cast<LRESULT>(result);
        return true;
    }

  private:
    DWORD start_;
    UINT messageTimeoutMs_;
    DWORD budgetMs_;
};

// Window and icon handles carry only 32 significant bits, also in a 64-bit shell, so a 32-bit build
// may keep the low half of the shell's 64-bit value.
template <typename Handle>
Handle ToHandle(std::uint64_t value) noexcept {
    return reinterpret_cast<Handle>(static_cast<ULONG_PTR>(value));
}

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE process, BOOL* wow64);

// Whether the process runs under WOW64 (a 32-bit program on 64-bit Windows). Windows before the
// function existed had no WOW64. False when the question itself fails.
bool AskWow64(HANDLE process, bool& wow64) noexcept {
    wow64 = false;
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return false;
    const auto isWow64Process =
        reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
    if (isWow64Process == nullptr) return true;
    BOOL answer = FALSE;
    if (!isWow64Process(process, &answer)) return false;
    wow64 = answer != FALSE;
    return true;
}

// The layouts the shell process writes: 64-bit only when Windows is 64-bit and the shell is not one of
// its 32-bit programs. False when that cannot be told.
bool ShellLayoutOf(HANDLE shell, const qvn::TrayLayout*& layout) noexcept {
    bool windowsIs64Bit = sizeof(void*) == 8;
    if (!windowsIs64Bit && !AskWow64(GetCurrentProcess(), windowsIs64Bit)) return false;
    bool shellIs32Bit = !windowsIs64Bit;
    if (windowsIs64Bit && !AskWow64(shell, shellIs32Bit)) return false;
    layout = shellIs32Bit ? &qvn::kTray32BitShell : &qvn::kTray64BitShell;
    return true;
}

// The notification area's toolbar: "ToolbarWindow32" inside the pager when the notification window has
// one, else right inside the notification window. Null when the taskbar or any of them is missing.
HWND FindNotificationToolbar() noexcept {
    const HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (taskbar == nullptr) return nullptr;
    const HWND notification = FindWindowExW(taskbar, nullptr, L"TrayNotifyWnd", nullptr);
    if (notification == nullptr) return nullptr;
    const HWND pager = FindWindowExW(notification, nullptr, L"SysPager", nullptr);
    return FindWindowExW(pager != nullptr ? pager : notification, nullptr, L"ToolbarWindow32", nullptr);
}

}  // namespace

namespace cleanup {

void TrayRefresh(engine::StepContext& context) noexcept {
    NoteStep(context, L"TrayRefresh");

    const HWND toolbar = FindNotificationToolbar();
    if (toolbar == nullptr) return;
    const ShellQuestions shellQuestions(context.seams);
    LRESULT count = 0;
    if (!shellQuestions.Ask(toolbar, TB_BUTTONCOUNT, 0, 0, count) || count <= 0 || count > kMostButtons)
        return;

    DWORD shellId = 0;
    GetWindowThreadProcessId(toolbar, &shellId);
    const qvn::UniqueHandle shell{OpenProcess(PROCESS_ALL_ACCESS, FALSE, shellId)};
    if (!shell) return;
    const qvn::TrayLayout* layout = nullptr;
    if (!ShellLayoutOf(shell.get(), layout)) return;

    // The toolbar copies a button into memory of its own process; room for the larger of the two buttons.
    void* const remoteButton =
        VirtualAllocEx(shell.get(), nullptr, qvn::kLargestTrayButton, MEM_COMMIT, PAGE_READWRITE);
    if (remoteButton == nullptr) return;
    // A question that was not answered in time may still be answered later, into this buffer: it is then
    // left to the shell rather than freed under it.
    bool unanswered = false;
    const qvn::ScopeExit release{[&] {
        if (!unanswered) VirtualFreeEx(shell.get(), remoteButton, 0, MEM_RELEASE);
    }};

    // A read that fails leaves the previous button or record in place; at worst that repeats the
    // deletion of an icon that is already gone.
    std::uint8_t button[qvn::kLargestTrayButton] = {};
    std::uint8_t record[qvn::kLargestTrayRecord] = {};
    // From the highest index down, so that a deletion never moves a button that is still to be read.
    for (LRESULT index = count - 1; index >= 0; --index) {
        LRESULT copied = 0;
        if (!shellQuestions.Ask(toolbar, TB_GETBUTTON, static_cast<WPARAM>(index),
                                reinterpret_cast<LPARAM>(remoteButton), copied)) {
            unanswered = true;
            return;
        }
        // A button the toolbar no longer has (another program's icon went meanwhile) is passed over.
        if (copied == 0) continue;
        (void)ReadProcessMemory(shell.get(), remoteButton, button, layout->buttonSize, nullptr);
        const std::uint64_t recordAddress =
            qvn::TrayRecordAddress(qvn::ByteSpan(button, layout->buttonSize), *layout).value_or(0);
        // A 32-bit build cannot name an address above 4 GiB; such a record counts as not read.
        if (static_cast<std::uint64_t>(static_cast<ULONG_PTR>(recordAddress)) == recordAddress) {
            (void)ReadProcessMemory(shell.get(),
                                    reinterpret_cast<const void*>(static_cast<ULONG_PTR>(recordAddress)),
                                    record, layout->recordSize, nullptr);
        }

        const std::optional<qvn::TrayIconRecord> fields =
            qvn::DecodeTrayIconRecord(qvn::ByteSpan(record, layout->recordSize), *layout);
        if (!fields) continue;
        const HWND owner = ToHandle<HWND>(fields->owner);
        DWORD ownerProcessId = 0;
        GetWindowThreadProcessId(owner, &ownerProcessId);
        if (ownerProcessId != 0) continue;

        NOTIFYICONDATAW icon = {};
        icon.cbSize = sizeof(NOTIFYICONDATAW);
        icon.hWnd = owner;
        icon.uID = fields->id;
        icon.uCallbackMessage = fields->callbackMessage;
        icon.hIcon = ToHandle<HICON>(fields->icon);
        Shell_NotifyIconW(NIM_DELETE, &icon);
    }
}

}  // namespace cleanup

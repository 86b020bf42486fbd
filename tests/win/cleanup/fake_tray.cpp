// A stand-in for the shell's notification area in the tray refresh tests. It builds the taskbar's window
// hierarchy around a real toolbar whose buttons carry, as item data, the address of an icon record in this
// process's memory, and it answers the deletions that Shell_NotifyIconW sends to "Shell_TrayWnd" the way
// Wine delivers them: WM_COPYDATA with the message in dwData and the owner window (32 bits) and the icon
// id at the start of the data.
//
//   fake_tray LAYOUT OWNERS EVENTS REPORT
//
// LAYOUT   "pager"       Shell_TrayWnd > TrayNotifyWnd > SysPager > ToolbarWindow32
//          "nopager"     Shell_TrayWnd > TrayNotifyWnd > ToolbarWindow32
//          "emptypager"  Shell_TrayWnd > TrayNotifyWnd > [SysPager without a toolbar, ToolbarWindow32]
//          "nonotify"    Shell_TrayWnd > ToolbarWindow32
//          "otherclass"  the "pager" hierarchy under a top-level window of another class
//          "hung"        the "pager" hierarchy, but this program never answers another program's question
//          "slow"        the "pager" hierarchy, whose toolbar takes 100 ms over each button it is asked for
//          "inflated"    the "pager" hierarchy, whose toolbar claims a million buttons when asked
// OWNERS   one character per icon: "+" an owner window that lives, "-" one destroyed before the test
//          looks; "none" for a toolbar without buttons
// EVENTS   the base name of two events the test made: EVENTS.ready is set once the windows stand,
//          EVENTS.finish tells this program to write its report and end
// REPORT   the file the report goes to, one fact a line:
//            count            the toolbar was asked for its button count
//            get INDEX        the toolbar was asked for the button at INDEX (in the order asked)
//            freed 0|1        whether every buffer given with those questions is free memory again
//            deleted ICON     a deletion matched icon ICON (its position in OWNERS) and removed its button
//            unmatched HWND ID a deletion that matched no icon
//            left ICON...     the icons whose buttons remain, in toolbar order
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The icon record as the shell keeps it (the 64-bit shell's record as the tests assume it): the owner
// window, the icon id, the callback message, two unused words and the icon handle.
struct IconRecord {
    HWND owner;
    UINT id;
    UINT callbackMessage;
    DWORD unused[2];
    HICON icon;
};

std::vector<IconRecord> g_records;
HWND g_toolbar = nullptr;
WNDPROC g_toolbarProc = nullptr;
std::string g_report;
std::vector<LPARAM> g_buffers;

void Note(const std::string& line) { g_report += line + "\n"; }

// The toolbar's own answer, past the spy below, for this program's own questions.
LRESULT AskToolbar(UINT message, WPARAM wParam, LPARAM lParam) {
    return CallWindowProcW(g_toolbarProc, g_toolbar, message, wParam, lParam);
}

int IconOf(const TBBUTTON& button) {
    for (std::size_t i = 0; i < g_records.size(); ++i) {
        if (button.dwData == reinterpret_cast<DWORD_PTR>(&g_records[i])) return static_cast<int>(i);
    }
    return -1;
}

bool g_slow = false;
bool g_inflated = false;

// Records the questions other processes put to the toolbar, then lets the toolbar answer.
LRESULT CALLBACK ToolbarSpy(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == TB_BUTTONCOUNT) {
        Note("count");
        if (g_inflated) return 1000000;
    }
    if (message == TB_GETBUTTON) {
        Note("get " + std::to_string(wParam));
        g_buffers.push_back(lParam);
        if (g_slow) Sleep(100);
    }
    return CallWindowProcW(g_toolbarProc, window, message, wParam, lParam);
}

// Deletes the button of the icon that a NIM_DELETE names.
LRESULT DeleteIcon(const COPYDATASTRUCT& data) {
    if (data.dwData != NIM_DELETE || data.cbData < 2 * sizeof(DWORD)) return FALSE;
    LONG owner = 0;
    UINT id = 0;
    std::memcpy(&owner, data.lpData, sizeof(owner));
    std::memcpy(&id, static_cast<const char*>(data.lpData) + sizeof(owner), sizeof(id));
    const int count = static_cast<int>(AskToolbar(TB_BUTTONCOUNT, 0, 0));
    for (int index = 0; index < count; ++index) {
        TBBUTTON button = {};
        if (!AskToolbar(TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&button))) continue;
        const int icon = IconOf(button);
        if (icon < 0) continue;
        const IconRecord& record = g_records[icon];
        if (static_cast<LONG>(reinterpret_cast<LONG_PTR>(record.owner)) == owner && record.id == id) {
            AskToolbar(TB_DELETEBUTTON, index, 0);
            Note("deleted " + std::to_string(icon));
            return TRUE;
        }
    }
    char line[64];
    std::snprintf(line, sizeof(line), "unmatched %lx %u", static_cast<unsigned long>(owner), id);
    Note(line);
    return FALSE;
}

LRESULT CALLBACK TaskbarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_COPYDATA) return DeleteIcon(*reinterpret_cast<const COPYDATASTRUCT*>(lParam));
    return DefWindowProcW(window, message, wParam, lParam);
}

bool Register(const wchar_t* className, WNDPROC proc) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = proc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    return RegisterClassW(&windowClass) != 0;
}

HWND Child(const wchar_t* className, HWND parent) {
    return CreateWindowExW(0, className, nullptr, WS_CHILD | WS_VISIBLE, 0, 0, 200, 30, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}

// The toolbar with one button per icon; the records' owners are made here, and the "-" ones destroyed.
bool FillToolbar(HWND parent, const std::wstring& owners) {
    g_toolbar = CreateWindowExW(0, TOOLBARCLASSNAMEW, nullptr, WS_CHILD | WS_VISIBLE | CCS_NORESIZE, 0, 0,
                                200, 30, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (g_toolbar == nullptr) return false;
    SendMessageW(g_toolbar, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    const std::size_t count = owners == L"none" ? 0 : owners.size();
    g_records.resize(count);
    std::vector<TBBUTTON> buttons(count);
    for (std::size_t i = 0; i < count; ++i) {
        const HWND owner = CreateWindowExW(0, L"STATIC", nullptr, WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                           GetModuleHandleW(nullptr), nullptr);
        if (owner == nullptr) return false;
        g_records[i] = IconRecord{owner,
                                  static_cast<UINT>(100 + i),
                                  static_cast<UINT>(WM_APP + i),
                                  {0, 0},
                                  LoadIconW(nullptr, IDI_APPLICATION)};
        if (owners[i] == L'-') DestroyWindow(owner);
        buttons[i].iBitmap = I_IMAGENONE;
        buttons[i].idCommand = static_cast<int>(1000 + i);
        buttons[i].fsState = TBSTATE_ENABLED;
        buttons[i].fsStyle = BTNS_BUTTON;
        buttons[i].dwData = reinterpret_cast<DWORD_PTR>(&g_records[i]);
        buttons[i].iString = -1;
    }
    if (count > 0 &&
        !SendMessageW(g_toolbar, TB_ADDBUTTONSW, count, reinterpret_cast<LPARAM>(buttons.data()))) {
        return false;
    }
    g_toolbarProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(g_toolbar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ToolbarSpy)));
    return g_toolbarProc != nullptr;
}

bool Build(std::wstring layout, const std::wstring& owners) {
    g_slow = layout == L"slow";
    g_inflated = layout == L"inflated";
    if (layout == L"hung" || g_slow || g_inflated) layout = L"pager";
    const bool otherClass = layout == L"otherclass";
    const HWND taskbar =
        CreateWindowExW(0, otherClass ? L"QvOtherTrayWnd" : L"Shell_TrayWnd", nullptr, WS_POPUP, 0, 0, 400,
                        40, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (taskbar == nullptr) return false;
    // Topmost, so that FindWindowW meets this taskbar before the hidden one of Wine's explorer.
    SetWindowPos(taskbar, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (layout == L"nonotify") return FillToolbar(taskbar, owners);
    const HWND notification = Child(L"TrayNotifyWnd", taskbar);
    if (notification == nullptr) return false;
    if (layout == L"nopager") return FillToolbar(notification, owners);
    const HWND pager = Child(L"SysPager", notification);
    if (pager == nullptr) return false;
    return FillToolbar(layout == L"emptypager" ? notification : pager, owners);
}

void Report() {
    bool freed = true;
    for (const LPARAM buffer : g_buffers) {
        MEMORY_BASIC_INFORMATION region = {};
        if (VirtualQuery(reinterpret_cast<const void*>(buffer), &region, sizeof(region)) == 0 ||
            region.State != MEM_FREE) {
            freed = false;
        }
    }
    Note(std::string("freed ") + (freed ? "1" : "0"));
    std::string left = "left";
    const int count = static_cast<int>(AskToolbar(TB_BUTTONCOUNT, 0, 0));
    for (int index = 0; index < count; ++index) {
        TBBUTTON button = {};
        if (AskToolbar(TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&button))) {
            left += " " + std::to_string(IconOf(button));
        }
    }
    Note(left);
}

bool WriteReport(const std::wstring& path) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file, g_report.data(), static_cast<DWORD>(g_report.size()), &written, nullptr);
    CloseHandle(file);
    return wrote && written == g_report.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    const std::wstring events = argv[3];
    const HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (events + L".ready").c_str());
    const HANDLE finish = OpenEventW(SYNCHRONIZE, FALSE, (events + L".finish").c_str());
    if (ready == nullptr || finish == nullptr) return 3;

    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    if (!Register(L"Shell_TrayWnd", &TaskbarProc) || !Register(L"QvOtherTrayWnd", &TaskbarProc) ||
        !Register(L"TrayNotifyWnd", &DefWindowProcW) || !Register(L"SysPager", &DefWindowProcW) ||
        !Build(argv[1], argv[2])) {
        return 4;
    }
    // A shell whose thread has not looked at its messages for five seconds, and is not waiting for one,
    // counts as hung, and the refresh's questions pass it over (SMTO_ABORTIFHUNG). The queue may be that
    // old by now: the first program on a new desktop waits for the desktop's explorer to start. Looking
    // once, just before the test is told to ask, keeps a loaded machine from making this shell "hung" in
    // the moment between the signal and the wait below.
    MSG pending;
    PeekMessageW(&pending, nullptr, 0, 0, PM_NOREMOVE);
    SetEvent(ready);

    // A hung shell answers nothing until the test asks for the report.
    if (std::wstring(argv[1]) == L"hung" && WaitForSingleObject(finish, 30000) != WAIT_OBJECT_0) return 5;
    // Serve the test's questions until it asks for the report; a test that went away ends this too.
    for (;;) {
        if (WaitForSingleObject(finish, 0) == WAIT_OBJECT_0) break;
        const DWORD woken = MsgWaitForMultipleObjects(1, &finish, FALSE, 30000, QS_ALLINPUT);
        if (woken == WAIT_OBJECT_0) break;
        if (woken != WAIT_OBJECT_0 + 1) return 5;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    Report();
    return WriteReport(argv[4]) ? 0 : 6;
}

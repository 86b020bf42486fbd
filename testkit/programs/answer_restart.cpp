// answer_restart.exe PROGRAM CAPTION [SECONDS]: answers the uninstaller's restart question "No" for the
// sandbox's interactive removal, so that the run ends without restarting the machine.
//
// It looks for a message box (class "#32770" with a No button) of a process whose program's file name is
// PROGRAM (the uninstaller's name in the product folder) and whose caption is CAPTION (the dialog's title
// from the product's skin), clicks No on it and ends with 0. The progress dialog has the same class and
// caption but no No button, so it is never touched. Without such a box within SECONDS (default 600) it ends
// with 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace {

constexpr DWORD kPollMs = 100;

struct Search {
    const wchar_t* program;
    const wchar_t* caption;
    HWND found = nullptr;
};

bool IsProgramWindow(HWND window, const wchar_t* program) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) return false;
    wchar_t path[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    const bool named = QueryFullProcessImageNameW(process, 0, path, &length) != FALSE;
    CloseHandle(process);
    if (!named) return false;
    const wchar_t* slash = std::wcsrchr(path, L'\\');
    return _wcsicmp(slash != nullptr ? slash + 1 : path, program) == 0;
}

BOOL CALLBACK Visit(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    if (std::wcscmp(className, L"#32770") != 0 || GetDlgItem(window, IDNO) == nullptr) return TRUE;
    wchar_t caption[256] = {};
    GetWindowTextW(window, caption, 256);
    if (std::wcscmp(caption, search->caption) != 0 || !IsProgramWindow(window, search->program)) return TRUE;
    search->found = window;
    return FALSE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: answer_restart PROGRAM CAPTION [SECONDS]\n");
        return 2;
    }
    const DWORD seconds = argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 600;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    while (GetTickCount64() < deadline) {
        Search search{argv[1], argv[2]};
        EnumWindows(&Visit, reinterpret_cast<LPARAM>(&search));
        if (search.found != nullptr) {
            PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDNO, BN_CLICKED),
                         reinterpret_cast<LPARAM>(GetDlgItem(search.found, IDNO)));
            std::wprintf(L"answer_restart: answered No to \"%ls\"\n", argv[2]);
            return 0;
        }
        Sleep(kPollMs);
    }
    std::wprintf(L"answer_restart: no restart question within %lu seconds\n", seconds);
    return 1;
}

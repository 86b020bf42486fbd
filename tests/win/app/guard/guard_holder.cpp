// Holds a single-instance guard the way a running removal does, so that a test can start the uninstaller
// while another run is active:
//
//     guard_holder.exe RUN_NAME STOP_FILE SECONDS
//
// Creates the mutex "Local\RUN_NAME", says "held" on its output, and keeps it until STOP_FILE exists or
// SECONDS have passed. Exit status 0; 2 for wrong arguments; 3 when the mutex cannot be made or exists.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    const std::wstring name = std::wstring(L"Local\\") + argv[1];
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr || GetLastError() == ERROR_ALREADY_EXISTS) return 3;
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    const ULONGLONG end = GetTickCount64() + 1000ULL * std::wcstoul(argv[3], nullptr, 10);
    while (GetTickCount64() < end && GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES) Sleep(50);
    CloseHandle(mutex);
    return 0;
}

// hold_file.exe FILE SECONDS: a program of the user's that holds a file open without sharing, for the
// fault matrix.
//
// It opens FILE (which must exist) for reading with no sharing at all, so that nobody can open, delete or
// rename it while it runs, writes "held FILE by process N" on its standard output, and waits SECONDS (at
// most 600) before it closes the file and ends with 0, so that it never outlives the test that started
// it. Ends with 1 when the file cannot be opened, 2 on bad arguments.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    constexpr unsigned long kLongestHoldSeconds = 600;
    if (argc != 3) {
        std::fwprintf(stderr, L"usage: hold_file FILE SECONDS\n");
        return 2;
    }
    wchar_t* end = nullptr;
    const unsigned long seconds = std::wcstoul(argv[2], &end, 10);
    if (end == argv[2] || *end != L'\0' || seconds == 0 || seconds > kLongestHoldSeconds) {
        std::fwprintf(stderr, L"hold_file: SECONDS must be a number from 1 to %lu\n", kLongestHoldSeconds);
        return 2;
    }
    const HANDLE file =
        CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fwprintf(stderr, L"hold_file: cannot open %ls (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    std::wprintf(L"held %ls by process %lu\n", argv[1], GetCurrentProcessId());
    std::fflush(stdout);
    Sleep(seconds * 1000);
    CloseHandle(file);
    return 0;
}

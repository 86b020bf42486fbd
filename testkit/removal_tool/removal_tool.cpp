// The stand-in removal tool "RmQelvo_x64.exe": starts the uninstaller with the command line it is given,
// waits for it and ends with its exit status.
//
//     RmQelvo_x64.exe UNINSTALLER_PATH [ARGS...]
//
// The uninstaller's command line is the quoted path followed by the arguments, joined with spaces as
// given. When the uninstaller has ended, one line on the output tells when it started and ended (the times
// its process was made and ended, UTC with milliseconds) and its exit status. Usage errors end with status
// 2 and a message on the error stream.
#include <windows.h>

#include <cstdio>
#include <string>

#include "qvn/win/unique_handle.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"RmQelvo_x64.exe";
constexpr int kUsageError = 2;
// Status when the uninstaller could not be started or waited for.
constexpr int kStartFailed = 3;

std::wstring TimeText(const FILETIME& time) {
    SYSTEMTIME parts{};
    if (!FileTimeToSystemTime(&time, &parts)) return L"(unknown)";
    wchar_t text[32];
    std::swprintf(text, 32, L"%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", parts.wYear, parts.wMonth, parts.wDay,
                  parts.wHour, parts.wMinute, parts.wSecond, parts.wMilliseconds);
    return text;
}

ULONGLONG Ticks(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

int Usage(const wchar_t* problem) {
    std::fwprintf(stderr, L"RmQelvo_x64: %ls\nusage: RmQelvo_x64.exe UNINSTALLER_PATH [ARGS...]\n", problem);
    return kUsageError;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return Usage(L"the uninstaller's path is missing");
    const std::wstring uninstaller = argv[1];
    // A quote inside the path would end the quoted program name early and let the rest of the path
    // become arguments.
    if (uninstaller.empty() || uninstaller.find(L'"') != std::wstring::npos) {
        return Usage(L"the uninstaller's path is empty or holds a quote");
    }
    std::wstring arguments;
    for (int i = 2; i < argc; ++i) {
        if (!arguments.empty()) arguments += L' ';
        arguments += argv[i];
    }
    testkit::JournalAppend(kModule, L"Start", {uninstaller, arguments});

    std::wstring commandLine = L"\"" + uninstaller + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // The program is named separately, so nothing in the arguments can change which program starts.
    if (!CreateProcessW(uninstaller.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fwprintf(stderr, L"RmQelvo_x64: cannot start %ls (error %lu)\n", uninstaller.c_str(),
                      GetLastError());
        return kStartFailed;
    }
    qvn::UniqueHandle processHandle{process.hProcess};
    qvn::UniqueHandle threadHandle{process.hThread};
    DWORD status = kStartFailed;
    if (WaitForSingleObject(processHandle.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(processHandle.get(), &status)) {
        return kStartFailed;
    }
    FILETIME created{};
    FILETIME ended{};
    FILETIME kernel{};
    FILETIME user{};
    if (GetProcessTimes(processHandle.get(), &created, &ended, &kernel, &user)) {
        std::fwprintf(stdout,
                      L"RmQelvo_x64: the uninstaller ran from %ls to %ls (%llu ms), exit status %lu\n",
                      TimeText(created).c_str(), TimeText(ended).c_str(),
                      (Ticks(ended) - Ticks(created)) / 10000ULL, status);
        std::fflush(stdout);
    }
    return static_cast<int>(status);
}

// Starting one of the product's programs with an argument and waiting for it.
#include <windows.h>

#include <algorithm>
#include <string>

#include "engine/engine_internal.h"
#include "qvn/win/unique_handle.h"

namespace engine {
namespace {

// How often the wait lets the calling thread's window messages through.
constexpr DWORD kMessagePumpIntervalMs = 100;

void PumpWindowMessages() noexcept {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

}  // namespace

std::optional<DWORD> RunProgramAndWait(const std::wstring& program, const std::wstring& argument,
                                       DWORD timeoutMs, bool hidden) noexcept {
    try {
        if (program.empty()) return std::nullopt;
        // The program is named separately as well, so that the command line's parsing can never start
        // another file than the one the path module resolved.
        std::wstring application = program;
        if (application.size() >= 2 && application.front() == L'"' && application.back() == L'"') {
            application = application.substr(1, application.size() - 2);
        }
        std::wstring commandLine = program.front() == L'"' ? program : L"\"" + program + L"\"";
        if (!argument.empty()) commandLine += L" " + argument;

        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        if (hidden) {
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_HIDE;
        }
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process)) {
            return std::nullopt;
        }
        const qvn::UniqueHandle processHandle{process.hProcess};
        const qvn::UniqueHandle threadHandle{process.hThread};

        // The caller's thread may own windows (the install preparation runs on the program's main
        // thread): they keep answering while the program works.
        const ULONGLONG start = GetTickCount64();
        for (;;) {
            DWORD slice = kMessagePumpIntervalMs;
            if (timeoutMs != INFINITE) {
                const ULONGLONG elapsed = GetTickCount64() - start;
                if (elapsed >= timeoutMs) return std::nullopt;
                slice = static_cast<DWORD>(std::min<ULONGLONG>(slice, timeoutMs - elapsed));
            }
            if (WaitForSingleObject(processHandle.get(), slice) != WAIT_TIMEOUT) break;
            PumpWindowMessages();
        }
        DWORD exitCode = 0;
        if (!GetExitCodeProcess(processHandle.get(), &exitCode)) return std::nullopt;
        return exitCode;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace engine

// Starting one of the product's programs with an argument and waiting for it.
#include "context/run_program.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "qvn/win/clock.h"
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

ProgramRun RunProgramAndWait(const std::wstring& program, const std::wstring& argument, DWORD timeoutMs,
                             bool hidden) noexcept {
    ProgramRun run;
    try {
        if (program.empty()) return run;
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
            return run;
        }
        run.started = true;
        const qvn::UniqueHandle processHandle{process.hProcess};
        const qvn::UniqueHandle threadHandle{process.hThread};

        // The caller's thread may own windows (the install preparation runs on the program's main
        // thread): they keep answering while the program works. The bound is measured by the tick count,
        // whose differences stay right across its wrap.
        const DWORD start = qvn::TickCount();
        for (;;) {
            const DWORD elapsed = qvn::TickCount() - start;
            if (elapsed >= timeoutMs) return run;
            const DWORD slice = std::min(kMessagePumpIntervalMs, timeoutMs - elapsed);
            if (WaitForSingleObject(processHandle.get(), slice) != WAIT_TIMEOUT) break;
            PumpWindowMessages();
        }
        // A status read from a process that has not ended would be STILL_ACTIVE, not the program's.
        DWORD exitCode = 0;
        if (WaitForSingleObject(processHandle.get(), 0) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(processHandle.get(), &exitCode)) {
            run.exitCode = exitCode;
        }
        return run;
    } catch (...) {
        return run;
    }
}

}  // namespace engine

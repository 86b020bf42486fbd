// A program that a test starts: its handles have one owner, every wait for it has a bound, and what it
// wrote to its standard output and error can be kept.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "qvn/win/unique_handle.h"

namespace testsupport {

// The command line `"program" arguments` (just the quoted program when there are none).
std::wstring QuotedCommandLine(const std::wstring& program, const std::wstring& arguments);

class ChildProcess {
  public:
    struct Options {
        // Creation flags for CreateProcessW, e.g. CREATE_SUSPENDED or CREATE_NO_WINDOW.
        DWORD flags = 0;
        // Standard output and error go to a file of the child's own that Output() reads; standard input
        // stays this process's.
        bool captureOutput = false;
        // The program is found from the command line's first word instead of being named to the system.
        bool searchFromCommandLine = false;
        // The desktop the child's first window station and desktop come from ("WinSta0\\name"); empty
        // for this process's own.
        std::wstring desktop = {};
    };

    ChildProcess() = default;
    ChildProcess(ChildProcess&&) noexcept = default;
    ChildProcess& operator=(ChildProcess&&) noexcept = default;
    // A child still running when its owner goes is ended, so that no test leaves one behind.
    ~ChildProcess();

    // Starts `program` with the whole `commandLine` (its first word included). started() says whether
    // the system started it; when not, error() holds GetLastError(). Wine starts a Unix program (a
    // "\\?\unix\..." path) without a process handle: started() but handle() null, and its end is not seen.
    static ChildProcess Start(const std::wstring& program, const std::wstring& commandLine, Options options);
    static ChildProcess Start(const std::wstring& program, const std::wstring& commandLine) {
        return Start(program, commandLine, Options{});
    }

    bool started() const { return started_; }
    DWORD error() const { return error_; }
    DWORD id() const { return id_; }
    HANDLE handle() const { return process_.get(); }

    // Lets the first thread of a suspended start run.
    bool Resume();
    // Waits at most `timeoutMs` for the end: true when it has ended.
    bool WaitForExit(DWORD timeoutMs);
    // The exit status once it has ended; nothing while it runs or when it never started.
    std::optional<DWORD> ExitCode() const;
    // Ends it with `status` (when it still runs) and waits at most `timeoutMs` for the end.
    void End(UINT status = 1, DWORD timeoutMs = 30000);
    // What it wrote to standard output and error, once it has ended (captureOutput only).
    std::string Output() const;

  private:
    qvn::UniqueHandle process_;
    qvn::UniqueHandle thread_;
    qvn::UniqueFile output_;
    DWORD id_ = 0;
    DWORD error_ = ERROR_SUCCESS;
    bool started_ = false;
};

struct RunResult {
    bool started = false;
    // GetLastError() of a start that failed.
    DWORD error = ERROR_SUCCESS;
    // False when the bound passed first; the child was then ended with kTimedOutStatus.
    bool ended = false;
    std::optional<DWORD> exitCode;
    std::string output;
};
inline constexpr UINT kTimedOutStatus = 0xDEAD;

// Starts the program, waits at most `timeoutMs` for its end (ending it when the bound passes) and gives
// its exit status and, with captureOutput, what it wrote.
RunResult Run(const std::wstring& program, const std::wstring& commandLine, DWORD timeoutMs,
              ChildProcess::Options options = {});

}  // namespace testsupport

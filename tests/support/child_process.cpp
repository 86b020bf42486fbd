/*
 * Starts, waits for and ends a test's child process, and collects what it wrote. When output is
 * captured, Start first makes an inheritable temporary file that is deleted on close and hands it
 * to the child as standard output and error; ChildProcess then owns the process, thread and file
 * handles. ExitCode reports an exit only once the process handle is signalled, End terminates a
 * child that still runs, and Output rereads the file from its start. Run chains these in order:
 * start, bounded wait, ending with kTimedOutStatus on timeout, then the exit code and the output.
 */
#include "tests/support/child_process.h"

#include <atomic>

namespace testsupport {
namespace {

// A new file in the temporary folder that the child writes its output to. It goes when the last handle
// to it closes, so neither a failed test nor an ended child leaves it behind.
qvn::UniqueFile OutputFile() {
    // The counter together with the process id gives each file a distinct name, since CREATE_NEW
    // fails on an existing file.
    static std::atomic<unsigned> counter{0};
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    // A length of MAX_PATH or more means the folder did not fit, and an empty UniqueFile tells
    // Start that the file could not be made.
    if (length == 0 || length >= MAX_PATH) return {};
    const std::wstring path = std::wstring(folder) + L"qv_child_output_" +
                              std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter) +
                              L".txt";
    // The handle must be inheritable to reach the child through STARTF_USESTDHANDLES.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return qvn::UniqueFile{CreateFileW(
        path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        &inherit, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr)};
}

}  // namespace

std::wstring QuotedCommandLine(const std::wstring& program, const std::wstring& arguments) {
    // The quotes keep a program path with spaces as one word, while the arguments are appended as
    // given.
    std::wstring line = L"\"" + program + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    return line;
}

ChildProcess::~ChildProcess() {
    // An empty ExitCode means the child is still running, so it is ended with status 1 and a wait
    // of at most 5 seconds.
    if (process_ && !ExitCode()) End(1, 5000);
}

ChildProcess ChildProcess::Start(const std::wstring& program, const std::wstring& commandLine,
                                 Options options) {
    ChildProcess child;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (options.captureOutput) {
        child.output_ = OutputFile();
        if (!child.output_) {
            child.error_ = GetLastError();
            return child;
        }
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = child.output_.get();
        startup.hStdError = child.output_.get();
        // Once STARTF_USESTDHANDLES is set, all three handles are taken from startup, so standard
        // input is passed on from this process.
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    // lpDesktop takes a non-const pointer, and the copy keeps that buffer alive until
    // CreateProcessW returns.
    std::wstring desktop = options.desktop;
    if (!desktop.empty()) startup.lpDesktop = desktop.data();
    // CreateProcessW may write into its command-line buffer, so it gets a writable copy.
    std::wstring line = commandLine;
    PROCESS_INFORMATION info{};
    // A null application name makes the system find the program from the first word of the command
    // line.
    if (!CreateProcessW(options.searchFromCommandLine ? nullptr : program.c_str(), line.data(), nullptr,
                        nullptr, options.captureOutput ? TRUE : FALSE, options.flags, nullptr, nullptr,
                        &startup, &info)) {
        child.error_ = GetLastError();
        // Dropping the file on a failed start closes its last handle here, which deletes it.
        child.output_.Reset();
        return child;
    }
    child.started_ = true;
    child.process_.Reset(info.hProcess);
    child.thread_.Reset(info.hThread);
    child.id_ = info.dwProcessId;
    return child;
}

// ResumeThread returns (DWORD)-1 on failure, and with no thread handle the result is false.
bool ChildProcess::Resume() { return thread_ && ResumeThread(thread_.get()) != static_cast<DWORD>(-1); }

bool ChildProcess::WaitForExit(DWORD timeoutMs) {
    return process_ && WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0;
}

std::optional<DWORD> ChildProcess::ExitCode() const {
    // The zero-length wait checks for an end without blocking, so a running child's STILL_ACTIVE
    // status is never returned as an exit code.
    if (!process_ || WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    if (!GetExitCodeProcess(process_.get(), &status)) return std::nullopt;
    return status;
}

void ChildProcess::End(UINT status, DWORD timeoutMs) {
    if (!process_) return;
    if (!ExitCode()) TerminateProcess(process_.get(), status);
    WaitForSingleObject(process_.get(), timeoutMs);
}

std::string ChildProcess::Output() const {
    std::string text;
    if (!output_) return text;
    // The child shares this handle's file position; it has ended, so the position is this process's now.
    if (SetFilePointer(output_.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return text;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(output_.get(), chunk, sizeof chunk, &read, nullptr) && read > 0) text.append(chunk, read);
    return text;
}

RunResult Run(const std::wstring& program, const std::wstring& commandLine, DWORD timeoutMs,
              ChildProcess::Options options) {
    RunResult result;
    ChildProcess child = ChildProcess::Start(program, commandLine, options);
    result.started = child.started();
    result.error = child.error();
    if (!result.started) return result;
    result.ended = child.WaitForExit(timeoutMs);
    // End waits at most its default 30 seconds, so exitCode after a timeout can still be empty.
    if (!result.ended) child.End(kTimedOutStatus);
    result.exitCode = child.ExitCode();
    result.output = child.Output();
    return result;
}

}  // namespace testsupport

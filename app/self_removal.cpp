#include "app/self_removal.h"

#include <atomic>
#include <optional>
#include <vector>

#include "engine/install_control.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/unique_handle.h"

namespace app {
namespace {

constexpr wchar_t kBatchName[] = L"unins000.bat";
constexpr DWORD kPathCapacity = 512;
// Write access, normal attributes with sequential scan: the file is written once, front to back.
constexpr DWORD kBatchAttributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;

std::atomic<const wchar_t*> g_programPath{nullptr};
std::atomic<BatchStarter> g_starter{nullptr};

// The program's full path; empty when it does not fit the buffer, since a cut path names another file.
std::wstring ProgramPath() {
    if (const wchar_t* seam = g_programPath.load(); seam != nullptr) {
        const std::wstring path(seam);
        return path.size() < kPathCapacity ? path : std::wstring();
    }
    wchar_t buffer[kPathCapacity] = {};
    const DWORD length = GetModuleFileNameW(nullptr, buffer, kPathCapacity);
    if (length == 0 || length >= kPathCapacity) return std::wstring();
    return std::wstring(buffer, length);
}

// The path in the system's ANSI code page, or nothing when a character has no exact ANSI form: the
// replacement "?" is a wildcard to "del" and would let the batch delete other files.
std::optional<std::string> ExactAnsi(const std::wstring& path) {
    if (path.empty()) return std::nullopt;
    // A UTF-8 code page names every path exactly, and it refuses the flag and the replacement question.
    const UINT codePage = GetACP();
    const bool lossless = codePage == CP_UTF8;
    const DWORD flags = lossless ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* askUsedDefault = lossless ? nullptr : &usedDefault;
    const int length = static_cast<int>(path.size());
    const int size =
        WideCharToMultiByte(codePage, flags, path.c_str(), length, nullptr, 0, nullptr, askUsedDefault);
    if (size <= 0 || usedDefault) return std::nullopt;
    std::string ansi(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, flags, path.c_str(), length, ansi.data(), size, nullptr,
                            askUsedDefault) != size ||
        usedDefault) {
        return std::nullopt;
    }
    return ansi;
}

std::string EscapePercent(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

bool WriteBatch(const std::string& batchPath, const std::string& text) {
    qvn::UniqueFile file{
        CreateFileA(batchPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, kBatchAttributes, nullptr)};
    if (!file) return false;
    DWORD written = 0;
    WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return true;
}

// Starts the batch suspended and hidden, gives it idle priority, and lets it run only after this process
// has raised its own priority, so that the batch's busy loop never competes with the uninstaller.
void StartBatch(const std::string& batchPath) {
    std::string commandText = "\"" + batchPath + "\"";
    std::vector<char> commandLine(commandText.begin(), commandText.end());
    commandLine.push_back('\0');
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    const DWORD flags = CREATE_SUSPENDED | IDLE_PRIORITY_CLASS;
    const BatchStarter starter = g_starter.load();
    const BOOL created = starter != nullptr
                             ? starter(commandLine.data(), flags, &startup, &process)
                             : CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags,
                                              nullptr, nullptr, &startup, &process);
    if (!created) return;
    // Some systems (Wine among them) ignore the priority class given at creation; setting it again makes
    // the batch idle everywhere.
    SetPriorityClass(process.hProcess, IDLE_PRIORITY_CLASS);
    SetThreadPriority(process.hThread, THREAD_PRIORITY_IDLE);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    CloseHandle(process.hProcess);
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
}

}  // namespace

std::string SelfRemovalBatchText(const std::string& programPath, const std::string& batchPath) {
    const std::string lines[] = {
        "echo off",
        "set A=\"" + EscapePercent(programPath) + "\"",
        ":Repeat",
        "del %A%",
        "if exist %A% goto Repeat",
        "else goto End",
        ":End",
        "del \"" + EscapePercent(batchPath) + "\"",
    };
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

void SetSelfRemovalSeamsForTesting(const wchar_t* programPath, BatchStarter starter) noexcept {
    g_programPath = programPath;
    g_starter = starter;
}

// The engine object is not needed here: the Windows version facts come with the file removal tool.
void WriteAndStartSelfRemovalBatch(InstallControl& /*engine*/) noexcept {
    try {
        const std::wstring programPath = ProgramPath();
        const std::size_t slash = programPath.find_last_of(L'\\');
        if (slash == std::wstring::npos) return;
        const std::wstring batchPath = programPath.substr(0, slash) + L"\\" + kBatchName;

        const std::optional<std::string> ansiProgram = ExactAnsi(programPath);
        const std::optional<std::string> ansiBatch = ExactAnsi(batchPath);
        // A path that the batch cannot name exactly gets no batch; the restart still removes the program.
        const bool useBatch = ansiProgram && ansiBatch;
        if (useBatch) {
            // A folder where the batch cannot be written is left exactly as it is.
            if (!WriteBatch(*ansiBatch, SelfRemovalBatchText(*ansiProgram, *ansiBatch))) return;
            StartBatch(*ansiBatch);
        }

        bool isFolder = false;
        if (qvn::FileRemovalTool::PathExists(programPath, &isFolder) && !isFolder) {
            // Deleted now if it can be, otherwise scheduled under its own name: a file renamed out of the
            // way would escape the batch's loop and stay until the restart.
            (void)qvn::FileRemovalTool().ScheduleDeleteOnRestart(programPath);
            // The batch is still needed until then: it is scheduled, not deleted.
            if (useBatch) (void)qvn::FileRemovalTool().LeaveToRestart(batchPath);
        }
    } catch (...) {
    }
}

}  // namespace app

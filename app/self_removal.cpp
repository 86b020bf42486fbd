#include "app/self_removal.h"

#include <atomic>
#include <vector>

#include "app/product_folder_check.h"
#include "engine/install_control.h"
#include "qvn/core/bytes.h"
#include "qvn/core/path_rules.h"
#include "qvn/win/checked_write.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/own_program.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"

namespace app {
namespace {

constexpr wchar_t kPathModuleFileName[] = L"ptl.qvm";
constexpr DWORD kPathCapacity = 512;
// Written once, front to back.
constexpr DWORD kBatchAttributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN;

std::atomic<const wchar_t*> g_programPath{nullptr};
std::atomic<BatchStarter> g_starter{nullptr};
std::atomic<BatchWriter> g_writer{nullptr};
std::atomic<UINT> g_consoleCodePage{0};

// The command processor reads a batch file in the console's code page, which is the OEM one, not the
// ANSI one the rest of the system's narrow calls use.
UINT ConsoleCodePage() noexcept {
    const UINT seam = g_consoleCodePage.load();
    return seam != 0 ? seam : GetOEMCP();
}

// The system folder's command processor: the batch is never handed to whatever the system would pick
// for a ".bat" name.
std::wstring SystemCommandProcessor() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return std::wstring(folder, length) + L"\\cmd.exe";
}

std::string EscapePercent(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c;
        if (c == '%') escaped += '%';
    }
    return escaped;
}

bool WriteText(HANDLE file, const std::string& text) {
    if (const BatchWriter seam = g_writer.load(); seam != nullptr) return seam(file, text);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return qvn::WriteAll(file, qvn::ByteSpan(bytes, text.size()));
}

enum class BatchWrite { kNotCreated, kFailed, kWritten };

BatchWrite WriteBatch(const std::wstring& batchPath, const std::string& text) {
    qvn::UniqueFile file{
        CreateFileW(batchPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, kBatchAttributes, nullptr)};
    if (!file) return BatchWrite::kNotCreated;
    const bool written = WriteText(file.get(), text);
    // A batch is complete only once its file is closed without an error.
    const bool closed = CloseHandle(file.Take()) != FALSE;
    return written && closed ? BatchWrite::kWritten : BatchWrite::kFailed;
}

// Starts the batch suspended and hidden, gives it idle priority, and lets it run only after this process
// has raised its own priority, so that the batch's busy loop never competes with the uninstaller. The
// command processor is named by its full path; "/d" keeps the commands that the registry asks it to run
// at every start out of this run, which has the administrator's rights.
void StartBatch(const std::wstring& batchPath) {
    const std::wstring application = SystemCommandProcessor();
    if (application.empty()) return;
    // The outer quotes are the ones the command processor strips after "/c"; the inner ones keep a path
    // with blanks or special characters one name.
    std::wstring commandText = L"cmd.exe /d /q /c \"\"" + batchPath + L"\"\"";
    std::vector<wchar_t> commandLine(commandText.begin(), commandText.end());
    commandLine.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    const DWORD flags = CREATE_SUSPENDED | IDLE_PRIORITY_CLASS;
    const BatchStarter starter = g_starter.load();
    const BOOL created = starter != nullptr
                             ? starter(application.c_str(), commandLine.data(), flags, &startup, &process)
                             : CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr,
                                              FALSE, flags, nullptr, nullptr, &startup, &process);
    if (!created) {
        qvn::TraceLog(L"SelfRemoval: the batch %ls could not be started (error %lu)", batchPath.c_str(),
                      GetLastError());
        return;
    }
    qvn::UniqueHandle batchProcess{process.hProcess};
    const qvn::UniqueHandle batchThread{process.hThread};
    // Some systems (Wine among them) ignore the priority class given at creation; setting it again makes
    // the batch idle everywhere.
    SetPriorityClass(batchProcess.get(), IDLE_PRIORITY_CLASS);
    SetThreadPriority(batchThread.get(), THREAD_PRIORITY_IDLE);
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS);
    // Nobody waits for the batch: its process handle goes before it runs.
    batchProcess.Reset();
    ResumeThread(batchThread.get());
}

}  // namespace

std::wstring SelfRemovalProgramPath() {
    if (const wchar_t* seam = g_programPath.load(); seam != nullptr) {
        const std::wstring path(seam);
        return path.size() < kPathCapacity ? path : std::wstring();
    }
    // A cut path names another file: such a path is not used at all.
    return qvn::OwnProgramPath(kPathCapacity);
}

std::optional<std::string> ExactInCodePage(const std::wstring& path, UINT codePage) {
    if (path.empty()) return std::nullopt;
    // A UTF-8 code page names every path exactly, and it refuses the flag and the replacement question.
    const bool lossless = codePage == CP_UTF8;
    const DWORD flags = lossless ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    BOOL* askUsedDefault = lossless ? nullptr : &usedDefault;
    const int length = static_cast<int>(path.size());
    const int size =
        WideCharToMultiByte(codePage, flags, path.c_str(), length, nullptr, 0, nullptr, askUsedDefault);
    if (size <= 0 || usedDefault) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (WideCharToMultiByte(codePage, flags, path.c_str(), length, text.data(), size, nullptr,
                            askUsedDefault) != size ||
        usedDefault) {
        return std::nullopt;
    }
    return text;
}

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

void SetSelfRemovalSeamsForTesting(const wchar_t* programPath, BatchStarter starter, BatchWriter writer,
                                   UINT consoleCodePage) noexcept {
    g_programPath = programPath;
    g_starter = starter;
    g_writer = writer;
    g_consoleCodePage = consoleCodePage;
}

void DeleteOrScheduleProgramFile() noexcept {
    try {
        const std::wstring programPath = SelfRemovalProgramPath();
        // Deleted now if it can be, otherwise scheduled under its own name: a file renamed out of the way
        // would escape the batch's loop and stay until the restart.
        if (qvn::FileRemovalTool::IsPresentFile(programPath))
            (void)qvn::FileRemovalTool().ScheduleDeleteOnRestart(programPath);
    } catch (...) {
    }
}

// The engine object is not needed here: the Windows version facts come with the file removal tool.
void WriteAndStartSelfRemovalBatch(InstallControl& /*engine*/) noexcept {
    try {
        const std::wstring programPath = SelfRemovalProgramPath();
        const std::wstring folder = qvn::FolderOfPath(programPath);
        if (folder.empty()) return;
        const std::wstring batchPath = folder + L"\\" + kSelfRemovalBatchName;

        const UINT codePage = ConsoleCodePage();
        const std::optional<std::string> consoleProgram = ExactInCodePage(programPath, codePage);
        const std::optional<std::string> consoleBatch = ExactInCodePage(batchPath, codePage);
        // A path that the batch cannot name exactly gets no batch; the restart still removes the program.
        bool useBatch = consoleProgram && consoleBatch;
        if (!useBatch) {
            qvn::TraceLog(L"SelfRemoval: %ls has no exact form in code page %u: no batch",
                          programPath.c_str(), codePage);
        } else {
            switch (WriteBatch(batchPath, SelfRemovalBatchText(*consoleProgram, *consoleBatch))) {
                case BatchWrite::kNotCreated:
                    // A folder where the batch cannot be written is left exactly as it is.
                    return;
                case BatchWrite::kFailed:
                    // Part of a batch is no batch: it is never run, and the restart removes the program.
                    qvn::TraceLog(L"SelfRemoval: the batch %ls could not be written whole",
                                  batchPath.c_str());
                    useBatch = false;
                    if (!qvn::FileRemovalTool().DeleteFileNow(batchPath) &&
                        qvn::FileRemovalTool::IsPresentFile(batchPath)) {
                        (void)qvn::FileRemovalTool().LeaveToRestart(batchPath);
                    }
                    break;
                case BatchWrite::kWritten:
                    StartBatch(batchPath);
                    break;
            }
        }

        if (qvn::FileRemovalTool::IsPresentFile(programPath)) {
            (void)qvn::FileRemovalTool().ScheduleDeleteOnRestart(programPath);
            // The batch is still needed until then: it is scheduled, not deleted.
            if (useBatch) (void)qvn::FileRemovalTool().LeaveToRestart(batchPath);
        }
    } catch (...) {
    }
}

void LeaveProductFolderToRestart() noexcept {
    try {
        const std::wstring folder = qvn::FolderOfPath(SelfRemovalProgramPath());
        const std::wstring accepted = AcceptedProductFolder();
        // Only the folder whose recorded path this program was found in: no other folder is ever left to
        // go at the restart by this step.
        if (folder.empty() || accepted.empty() || !IsSameFolder(folder, accepted)) return;
        qvn::FileRemovalTool tool;
        // Restart-time deletions run in the order they were asked for, and a folder goes only when empty:
        // whatever of the product is still in it is scheduled first.
        const std::wstring pathModuleFile = folder + L"\\" + kPathModuleFileName;
        if (qvn::FileRemovalTool::IsPresentFile(pathModuleFile))
            (void)tool.ScheduleDeleteOnRestart(pathModuleFile);
        (void)tool.ScheduleFolderRemovalOnRestart(folder);
    } catch (...) {
    }
}

}  // namespace app

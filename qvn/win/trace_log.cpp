#include "qvn/win/trace_log.h"

#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <string>
#include <vector>

#include "qvn/core/path_rules.h"
#include "qvn/win/checked_write.h"
#include "qvn/win/format_text.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/own_program.h"
#include "qvn/win/sync_object.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/verified_open.h"

namespace qvn {
namespace {

constexpr std::size_t kMessageMaxChars = 510;

TraceFilePathSource g_pathSource = nullptr;
TraceReportMethodSource g_methodSource = nullptr;
TraceDebugOutput g_debugOutput = nullptr;
std::FILE* g_standardOutput = nullptr;

// Cached for the run once known; guarded by the diagnostic lock.
std::wstring* g_tracePath = nullptr;
int g_reportMethod = 0;
// Set while a source runs on this thread, so that its own records do not ask it again.
thread_local bool t_inSource = false;

SyncObjectEx& DiagnosticLock() noexcept {
    static SyncObjectEx lock;
    return lock;
}

void DebugOutput(const wchar_t* text) noexcept {
    if (g_debugOutput != nullptr) {
        g_debugOutput(text);
    } else {
        OutputDebugStringW(text);
    }
}

std::wstring TimeStamp(const SYSTEMTIME& time) {
    wchar_t text[64] = {};
    _snwprintf(text, 63, L"[ %04u-%02u-%02u %02u:%02u:%02u %03ums ]", time.wYear, time.wMonth, time.wDay,
               time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    return text;
}

std::wstring ExecutableName() {
    std::wstring folder;
    std::wstring name;
    SplitPath(OwnProgramPath(512), folder, name);
    return name;
}

// The bytes a wide stream in the C locale writes: one byte per character (characters beyond Latin-1
// become '?'), and a text-mode end of line.
std::string FileBytes(const std::wstring& text) {
    std::string bytes;
    bytes.reserve(text.size() + 8);
    for (const wchar_t c : text) {
        if (c == L'\n') {
            bytes += "\r\n";
        } else {
            bytes += static_cast<char>(c <= 0xFF ? c : L'?');
        }
    }
    return bytes;
}

bool WriteAllText(HANDLE file, const std::string& bytes) noexcept {
    return WriteAll(file, ByteSpan(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Set while this thread writes the trace file, so that what the checked opening itself logs does not
// come back here.
thread_local bool t_inTraceWrite = false;

// The trace file lies in the log folder, where the product's programs that run without elevation write
// too. It is appended to, and deleted when too large, only through handles opened without following a
// link, and only while it is a plain file with one name; otherwise it is begun anew.
void AppendToTraceFile(const std::wstring& path, const std::wstring& stamp, const std::wstring& record) {
    if (path.empty() || t_inTraceWrite) return;
    t_inTraceWrite = true;
    const ScopeExit done{[] { t_inTraceWrite = false; }};
    const std::size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 >= path.size()) return;
    std::wstring folderPath = path.substr(0, slash);
    if (folderPath.size() == 2 && folderPath[1] == L':') folderPath += L'\\';
    VerifiedItem folder;
    if (OpenPath(folderPath, FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_READ_ATTRIBUTES, folder) !=
            OpenVerdict::kOpened ||
        !folder.IsFolder()) {
        return;
    }
    const std::wstring name = path.substr(slash + 1);
    VerifiedItem file;
    if (OpenForWriting(folder, name, WriteMode::kAppend, file) != OpenVerdict::kOpened) return;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.handle.get(), &size)) return;
    if (static_cast<std::uint64_t>(size.QuadPart) > kTraceFileRotationBytes) {
        (void)MarkForDeletion(file.handle.get());
        file = VerifiedItem{};
        if (OpenForWriting(folder, name, WriteMode::kAppend, file) != OpenVerdict::kOpened) return;
        WriteAllText(file.handle.get(), FileBytes(stamp + L" deleted\n"));
    }
    WriteAllText(file.handle.get(), FileBytes(record + L"\n"));
}

int CachedReportMethod() {
    if (g_reportMethod == 0 && g_methodSource != nullptr && !t_inSource) {
        t_inSource = true;
        g_reportMethod = g_methodSource();
        t_inSource = false;
    }
    return g_reportMethod;
}

std::wstring CachedTracePath() {
    if (g_tracePath == nullptr) g_tracePath = new std::wstring();
    if (g_tracePath->empty() && g_pathSource != nullptr && !t_inSource) {
        t_inSource = true;
        std::wstring path;
        try {
            path = g_pathSource();
        } catch (...) {
        }
        t_inSource = false;
        *g_tracePath = path;
    }
    return *g_tracePath;
}

void WriteDiagnosticRecord(const std::wstring& message) noexcept {
    try {
        SyncLock lock(DiagnosticLock());
        const int method = CachedReportMethod();
        if (method == 0 || method == 1) return;
        SYSTEMTIME local{};
        GetLocalTime(&local);
        const std::wstring stamp = TimeStamp(local);
        std::wstring record = stamp;
        const std::wstring executable = ExecutableName();
        if (!executable.empty()) record += L" [" + executable + L"]";
        if (!message.empty()) record += L"        [" + message + L"]\n";
        switch (method) {
            case 2:
                DebugOutput(record.c_str());
                DebugOutput(L"\n");
                break;
            case 3: {
                std::FILE* out = g_standardOutput != nullptr ? g_standardOutput : stdout;
                std::string bytes;
                for (const wchar_t c : record + L"\n") bytes += static_cast<char>(c <= 0xFF ? c : L'?');
                std::fwrite(bytes.data(), 1, bytes.size(), out);
                std::fflush(out);
                break;
            }
            case 4:
                // The path is resolved only when a record goes to the file: resolving it may start the
                // product's path module.
                AppendToTraceFile(CachedTracePath(), stamp, record);
                break;
            default:
                break;
        }
    } catch (...) {
    }
}

}  // namespace

void TraceLog(const wchar_t* format, ...) noexcept {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    const std::wstring message = FormatWideText(format, args, kMessageMaxChars);
    va_end(args);
    WriteDiagnosticRecord(message);
    DebugOutput(message.c_str());
}

std::wstring GetTraceFilePath() noexcept {
    try {
        SyncLock lock(DiagnosticLock());
        return CachedTracePath();
    } catch (...) {
        return std::wstring();
    }
}

int GetReportMethod() noexcept {
    try {
        SyncLock lock(DiagnosticLock());
        return CachedReportMethod();
    } catch (...) {
        return 0;
    }
}

void SetTraceFilePathSource(TraceFilePathSource source) noexcept {
    SyncLock lock(DiagnosticLock());
    g_pathSource = source;
}

void SetTraceReportMethodSource(TraceReportMethodSource source) noexcept {
    SyncLock lock(DiagnosticLock());
    g_methodSource = source;
}

void SetTraceLogOutputsForTesting(TraceDebugOutput debugOutput, std::FILE* standardOutput) noexcept {
    g_debugOutput = debugOutput;
    g_standardOutput = standardOutput;
}

void ResetTraceLogForTesting() noexcept {
    SyncLock lock(DiagnosticLock());
    if (g_tracePath != nullptr) g_tracePath->clear();
    g_reportMethod = 0;
}

}  // namespace qvn

// "trace [--out FILE] [--count N] [--seconds S] [--timestamps]": a step-trace viewer. It creates the
// viewer's named objects, switches the step category on in the shared trace mask and prints every line it
// is handed: PID, category, tag and message, and with --timestamps the time it received the line in front
// (UTC, "2026-12-01T09:30:15.123Z"), so that the time each step took can be read from the lines.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>

#include "qvn/core/text_encoding.h"
#include "qvn/win/step_trace.h"
#include "qvn/win/unique_handle.h"
#include "tools/qvtool/commands.h"
#include "tools/qvtool/windows_commands.h"

namespace qvtool {
namespace {

// The longest single wait for a record when --seconds is given.
constexpr std::uint64_t kLongestWaitMs = 24ull * 60 * 60 * 1000;

// Set by Ctrl+C (or a console close) so that the viewer ends cleanly and clears the bit it set.
HANDLE g_stopEvent = nullptr;

BOOL WINAPI OnConsoleControl(DWORD) {
    if (g_stopEvent != nullptr) SetEvent(g_stopEvent);
    return TRUE;
}

bool ParseCount(const std::wstring& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + static_cast<std::uint64_t>(c - L'0');
    }
    return true;
}

std::string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
    return text;
}

// The current time in UTC with milliseconds, as the first field of a timestamped line.
std::string TimeText() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME time{};
    FileTimeToSystemTime(&now, &time);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ", time.wYear, time.wMonth,
                  time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    return text;
}

// The viewer's buffer belongs to the writer between BUFFER_READY and DATA_READY; a message without its
// terminator is read up to the end of its field.
std::string RecordLine(const qvn::TraceViewerRecord& record, bool timestamps) {
    std::size_t length = 0;
    constexpr std::size_t kMessageChars = sizeof record.message / sizeof record.message[0];
    while (length < kMessageChars && record.message[length] != L'\0') ++length;
    std::string line = timestamps ? TimeText() + '\t' : std::string();
    line += std::to_string(record.processId);
    line += '\t';
    line += std::to_string(record.category);
    line += '\t';
    line += GuidText(record.tag);
    line += '\t';
    line += qvn::WideToUtf8(std::wstring_view(record.message, length));
    line += '\n';
    return line;
}

// The step category's bit in the shared mask, set for the viewer's lifetime and cleared again only when
// the viewer was the one that set it.
class StepCategorySwitch {
  public:
    StepCategorySwitch() {
        // Opening the mask here makes the block with the product's own access rules when no process of
        // the product has made it yet.
        qvn::OpenTraceMask();
        mapping_.Reset(OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, qvn::kTraceMaskName));
        if (!mapping_) return;
        view_.Reset(MapViewOfFile(mapping_.get(), FILE_MAP_ALL_ACCESS, 0, 0, qvn::kTraceMaskBlockSize));
        if (!view_) return;
        const LONG bit = static_cast<LONG>(1u << qvn::kStepTraceCategory);
        setByUs_ = (InterlockedOr(Mask(), bit) & bit) == 0;
    }
    // The bit is cleared before the view goes, and the view before the mapping.
    ~StepCategorySwitch() {
        if (view_ && setByUs_) InterlockedAnd(Mask(), ~static_cast<LONG>(1u << qvn::kStepTraceCategory));
    }
    [[nodiscard]] bool IsOn() const { return static_cast<bool>(view_); }

  private:
    [[nodiscard]] volatile LONG* Mask() const { return static_cast<volatile LONG*>(view_.get()); }

    qvn::UniqueHandle mapping_;
    qvn::MappedView view_;
    bool setByUs_ = false;
};

}  // namespace

int RunTraceCommand(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
    std::wstring outPath;
    std::uint64_t maxCount = 0;
    std::uint64_t seconds = 0;
    bool hasCount = false;
    bool hasSeconds = false;
    bool timestamps = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const bool hasValue = i + 1 < args.size();
        if (args[i] == L"--out" && hasValue && !args[i + 1].empty()) {
            outPath = args[++i];
        } else if (args[i] == L"--count" && hasValue && ParseCount(args[i + 1], maxCount) && maxCount > 0) {
            hasCount = true;
            ++i;
        } else if (args[i] == L"--seconds" && hasValue && ParseCount(args[i + 1], seconds) && seconds > 0) {
            hasSeconds = true;
            ++i;
        } else if (args[i] == L"--timestamps" && !timestamps) {
            timestamps = true;
        } else {
            err << "usage: qvtool trace [--out FILE] [--count N] [--seconds S] [--timestamps]\n";
            return kExitUsage;
        }
    }

    std::ofstream file;
    if (!outPath.empty()) {
        file.open(std::filesystem::path(outPath), std::ios::binary | std::ios::trunc);
        if (!file) {
            err << "qvtool: cannot write " << qvn::WideToUtf8(outPath) << "\n";
            return kExitFailed;
        }
    }

    qvn::UniqueHandle mutex{CreateMutexW(nullptr, FALSE, qvn::kTraceViewerMutexName)};
    if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
        err << "qvtool: another trace viewer is running\n";
        return kExitFailed;
    }
    qvn::UniqueHandle bufferReady{CreateEventW(nullptr, FALSE, FALSE, qvn::kTraceViewerBufferReadyName)};
    qvn::UniqueHandle dataReady{CreateEventW(nullptr, FALSE, FALSE, qvn::kTraceViewerDataReadyName)};
    qvn::UniqueHandle buffer{CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                                sizeof(qvn::TraceViewerRecord), qvn::kTraceViewerBufferName)};
    const qvn::MappedView view{
        buffer ? MapViewOfFile(buffer.get(), FILE_MAP_READ, 0, 0, sizeof(qvn::TraceViewerRecord)) : nullptr};
    qvn::UniqueHandle stop{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    if (!mutex || !bufferReady || !dataReady || !view || !stop) {
        err << "qvtool: cannot create the trace viewer's objects (error " << GetLastError() << ")\n";
        return kExitFailed;
    }
    const auto* viewerRecord = static_cast<const qvn::TraceViewerRecord*>(view.get());

    StepCategorySwitch category;
    if (!category.IsOn()) {
        err << "qvtool: cannot open the trace mask\n";
        return kExitFailed;
    }
    g_stopEvent = stop.get();
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);

    // The time spent adds up the tick count's differences, which stay right across its wrap as long as
    // each is shorter than 49 days: the wait is cut into pieces of a day at most.
    const std::uint64_t totalMs = seconds * 1000;
    std::uint64_t elapsedMs = 0;
    DWORD lastTick = GetTickCount();
    std::uint64_t received = 0;
    int status = kExitOk;
    while (!hasCount || received < maxCount) {
        DWORD waitMs = INFINITE;
        if (hasSeconds) {
            const DWORD now = GetTickCount();
            elapsedMs += static_cast<DWORD>(now - lastTick);
            lastTick = now;
            if (elapsedMs >= totalMs) break;
            waitMs = static_cast<DWORD>(std::min<std::uint64_t>(totalMs - elapsedMs, kLongestWaitMs));
        }
        SetEvent(bufferReady.get());
        const HANDLE waits[] = {dataReady.get(), stop.get()};
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, waitMs);
        if (woken == WAIT_TIMEOUT) continue;
        if (woken == WAIT_OBJECT_0 + 1) break;
        if (woken != WAIT_OBJECT_0) {
            err << "qvtool: waiting for trace records failed (error " << GetLastError() << ")\n";
            status = kExitFailed;
            break;
        }
        const qvn::TraceViewerRecord record = *viewerRecord;
        const std::string line = RecordLine(record, timestamps);
        out << line << std::flush;
        if (file.is_open()) file << line << std::flush;
        ++received;
    }

    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
    g_stopEvent = nullptr;
    return status;
}

}  // namespace qvtool

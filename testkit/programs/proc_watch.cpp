// proc_watch.exe PROGRAM OUT [SECONDS]: watches one run of a program from outside, for the soak.
//
// It waits (up to SECONDS, default 600) for a process whose program file is named PROGRAM to appear,
// then samples it every few milliseconds until it ends: its working set, its peak working set, its
// private bytes and its handle count. OUT gets one "name=value" line per figure:
//   pid, samples, run_ms (from when it was found to its end), peak_working_set_kb, peak_private_kb,
//   peak_handles, end_working_set_kb, end_private_kb, end_handles  (the last sample taken before the process
//   ended), exit_status.
// While it waits for the program, OUT.ready exists (so that a script can start the program only once
// the watch is on); it is deleted when the watch ends.
// Ends with 0 when it watched a run to its end, 1 when no such process appeared or it could not be
// opened, 2 on bad arguments.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kFindPollMs = 5;
constexpr DWORD kSamplePollMs = 10;

DWORD FindProcess(const wchar_t* program) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD found = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (_wcsicmp(entry.szExeFile, program) == 0) {
            found = entry.th32ProcessID;
            break;
        }
    }
    CloseHandle(snapshot);
    return found;
}

struct Sample {
    SIZE_T workingSet = 0;
    SIZE_T peakWorkingSet = 0;
    SIZE_T privateBytes = 0;
    DWORD handles = 0;
};

// The process's handles from the system's handle table, for systems whose handle-count query for
// another process answers 0 (Wine).
struct SystemHandleEntry {
    USHORT processId;
    USHORT creatorBackTraceIndex;
    UCHAR objectTypeIndex;
    UCHAR handleAttributes;
    USHORT handleValue;
    PVOID object;
    ULONG grantedAccess;
};
struct SystemHandleTable {
    ULONG count;
    SystemHandleEntry entries[1];
};
using QuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
constexpr ULONG kSystemHandleInformation = 16;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);

DWORD HandlesFromSystemTable(DWORD processId) {
    static const auto query = reinterpret_cast<QuerySystemInformationFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (query == nullptr) return 0;
    static std::vector<unsigned char> buffer(1 << 20);
    LONG status = kInfoLengthMismatch;
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status != kInfoLengthMismatch) break;
        buffer.resize(std::max<std::size_t>(buffer.size() * 2, needed + 4096));
    }
    if (status < 0) return 0;
    const auto* table = reinterpret_cast<const SystemHandleTable*>(buffer.data());
    DWORD count = 0;
    for (ULONG i = 0; i < table->count; ++i) {
        // The table's process field is 16 bits wide.
        if (table->entries[i].processId == static_cast<USHORT>(processId)) ++count;
    }
    return count;
}

bool TakeSample(HANDLE process, DWORD processId, Sample& sample) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
        return false;
    }
    DWORD handles = 0;
    if (!GetProcessHandleCount(process, &handles) || handles == 0)
        handles = HandlesFromSystemTable(processId);
    sample.workingSet = counters.WorkingSetSize;
    sample.peakWorkingSet = counters.PeakWorkingSetSize;
    sample.privateBytes = counters.PrivateUsage;
    sample.handles = handles;
    return true;
}

unsigned long long Kb(SIZE_T bytes) { return static_cast<unsigned long long>(bytes) / 1024; }

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fwprintf(stderr, L"usage: proc_watch PROGRAM OUT [SECONDS]\n");
        return 2;
    }
    const DWORD seconds = argc > 3 ? std::wcstoul(argv[3], nullptr, 10) : 600;
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;

    std::wstring ready = std::wstring(argv[2]) + L".ready";
    HANDLE readyFile =
        CreateFileW(ready.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (readyFile != INVALID_HANDLE_VALUE) CloseHandle(readyFile);
    struct RemoveReady {
        const std::wstring& path;
        ~RemoveReady() { DeleteFileW(path.c_str()); }
    } removeReady{ready};

    DWORD processId = 0;
    while ((processId = FindProcess(argv[1])) == 0) {
        if (GetTickCount64() >= deadline) {
            std::fwprintf(stderr, L"proc_watch: no %ls appeared within %lu s\n", argv[1], seconds);
            return 1;
        }
        Sleep(kFindPollMs);
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, processId);
    if (process == nullptr) {
        std::fwprintf(stderr, L"proc_watch: %ls (%lu) cannot be opened: %lu\n", argv[1], processId,
                      GetLastError());
        return 1;
    }

    const ULONGLONG started = GetTickCount64();
    Sample last, peak;
    unsigned long samples = 0;
    // Sampling ends when the process has ended, or at the deadline: the figures are those of the last
    // sample, taken while it still ran.
    for (;;) {
        Sample now;
        if (TakeSample(process, processId, now)) {
            // A process that is ending closes its handles first: the count it ran with is the last one
            // seen before that.
            if (now.handles == 0) now.handles = last.handles;
            last = now;
            peak.peakWorkingSet = std::max(peak.peakWorkingSet, now.peakWorkingSet);
            peak.privateBytes = std::max(peak.privateBytes, now.privateBytes);
            peak.handles = std::max(peak.handles, now.handles);
            ++samples;
        }
        const ULONGLONG now_ms = GetTickCount64();
        if (now_ms >= deadline) break;
        const DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(kSamplePollMs, deadline - now_ms));
        if (WaitForSingleObject(process, wait) != WAIT_TIMEOUT) break;
    }
    const ULONGLONG runMs = GetTickCount64() - started;
    DWORD status = STILL_ACTIVE;
    GetExitCodeProcess(process, &status);
    CloseHandle(process);

    FILE* out = _wfopen(argv[2], L"w");
    if (out == nullptr) {
        std::fwprintf(stderr, L"proc_watch: %ls cannot be written\n", argv[2]);
        return 1;
    }
    std::fprintf(out, "pid=%lu\nsamples=%lu\nrun_ms=%llu\n", processId, samples, runMs);
    std::fprintf(out, "peak_working_set_kb=%llu\npeak_private_kb=%llu\npeak_handles=%lu\n",
                 Kb(peak.peakWorkingSet), Kb(peak.privateBytes), peak.handles);
    std::fprintf(out, "end_working_set_kb=%llu\nend_private_kb=%llu\nend_handles=%lu\n", Kb(last.workingSet),
                 Kb(last.privateBytes), last.handles);
    std::fprintf(out, "exit_status=%lu\n", status);
    std::fclose(out);
    return status == STILL_ACTIVE || samples == 0 ? 1 : 0;
}

// The stand-in process-monitor module "qvpm.qvm": it lists the machine's real processes (a Toolhelp
// snapshot, with their real parent ids and image paths), tells a process's image path and ends a process.
// The other exports of the product's module are journalled and do nothing.
#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "modules/process_monitor_abi.h"
#include "qvn/win/sync_object.h"
#include "qvn/win/unique_handle.h"
#include "testkit/common/fault_lists.h"
#include "testkit/journal/journal.h"

namespace {

// The module name that every journal entry of this file carries.
constexpr wchar_t kModule[] = L"qvpm.qvm";
// How long "KillProcessByPid" waits for the process to be gone when asked to.
constexpr DWORD kKillWaitMs = 5000;

// One list handed out by "GetProcesses"; the records point into the strings and vectors kept here.
struct HeldList {
    // The list handed to the caller. Its address is the key in g_heldLists and is the value that
    // "ReleaseProcesses" must be given back.
    QvPmProcessList list{};
    // Backs list.records. It is filled once and not grown afterwards, so the records pointer stays
    // valid.
    std::vector<QvPmProcessRecord> records;
    // One image path per record, in record order. Each record's exePath points at the matching
    // string, which is empty when the path could not be read.
    std::vector<std::wstring> paths;
    // One thread-id vector per record, in record order, pointed at by that record's threadIds.
    std::vector<std::vector<std::uint32_t>> threads;
};

// Made when the module is loaded, before any export can run. A function-local static would be guarded by
// the runtime's once-lock, which gives the calling thread a record (a handle to the thread and an event)
// that the runtime never closes when the module is freed: every load and free would leave both behind.
qvn::SyncObjectEx g_lock;
// Each list still held by a caller, keyed by the address handed out. The unique_ptr keeps each
// HeldList at a fixed heap address while the map changes, and erasing an entry frees the strings
// its records point into.
std::map<const QvPmProcessList*, std::unique_ptr<HeldList>> g_heldLists;

qvn::SyncObjectEx& Lock() { return g_lock; }

std::map<const QvPmProcessList*, std::unique_ptr<HeldList>>& HeldLists() { return g_heldLists; }

// 1 after an accepted "Initialize" and 0 after "Uninitialize". It is read only by "IsInitialized";
// no other export checks it.
LONG g_initialized = 0;

std::wstring Number(unsigned long long value) { return std::to_wstring(value); }

// Fills path with the full Win32 image path and returns true. If the process cannot be opened with
// limited query rights, or the query fails, path is left as it was and the result is false.
bool ImagePath(DWORD processId, std::wstring& path) {
    qvn::UniqueHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId)};
    if (!process) return false;
    std::wstring buffer(qvpm::kExePathBufferLength, L'\0');
    // In: the buffer's capacity in characters. Out: the characters written without the terminator,
    // which the resize below relies on.
    DWORD length = qvpm::kExePathBufferLength;
    if (!QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) return false;
    buffer.resize(length);
    path = std::move(buffer);
    return true;
}

// Groups the snapshot's thread ids by owning process id; a process that owns no listed thread gets
// no entry.
std::map<DWORD, std::vector<std::uint32_t>> ThreadsByProcess(HANDLE snapshot) {
    std::map<DWORD, std::vector<std::uint32_t>> threads;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        threads[entry.th32OwnerProcessID].push_back(entry.th32ThreadID);
    }
    return threads;
}

// Takes one snapshot of both processes and threads, so that the thread lists match the processes
// of the same moment. It returns null when the snapshot cannot be taken.
std::unique_ptr<HeldList> Snapshot() {
    qvn::UniqueFile snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS | TH32CS_SNAPTHREAD, 0)};
    if (!snapshot) return nullptr;
    auto held = std::make_unique<HeldList>();
    std::map<DWORD, std::vector<std::uint32_t>> threads = ThreadsByProcess(snapshot.get());

    struct Found {
        PROCESSENTRY32W entry;
        std::wstring path;
    };
    std::vector<Found> found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        Found item{entry, std::wstring()};
        // A failed path lookup keeps the process in the list, with an empty path.
        ImagePath(entry.th32ProcessID, item.path);
        found.push_back(std::move(item));
    }

    // The strings and vectors are complete before any record points into them.
    held->paths.reserve(found.size());
    held->threads.reserve(found.size());
    for (Found& item : found) {
        held->paths.push_back(std::move(item.path));
        // operator[] yields an empty vector for a process with no threads in the snapshot, so
        // every record gets a thread vector.
        held->threads.push_back(std::move(threads[item.entry.th32ProcessID]));
    }
    for (std::size_t i = 0; i < found.size(); ++i) {
        const PROCESSENTRY32W& process = found[i].entry;
        QvPmProcessRecord record{};
        record.processId = process.th32ProcessID;
        // The idle pseudo-process and a process without an image that calls itself "System" belong to the
        // system itself.
        const bool system = process.th32ProcessID == 0 ||
                            (held->paths[i].empty() && std::wstring(process.szExeFile) == L"System");
        // For example, pid 4 named "System" with no readable path is of system kind, while a
        // process named "System" whose path can be read is an ordinary process.
        record.kind = system ? qvpm::kKindSystem : qvpm::kKindProcess;
        record.exePath = held->paths[i].c_str();
        record.pathLength = static_cast<std::uint32_t>(held->paths[i].size());
        record.parentProcessId = process.th32ParentProcessID;
        record.threadIds = held->threads[i].data();
        record.threadCount = static_cast<std::uint32_t>(held->threads[i].size());
        DWORD session = 0;
        // A session of 0 stands both for session 0 and for a failed lookup.
        record.sessionId = ProcessIdToSessionId(process.th32ProcessID, &session) ? session : 0;
        record.basePriority = static_cast<std::uint32_t>(process.pcPriClassBase);
        held->records.push_back(record);
    }
    // The caller steps through the records by recordSize.
    held->list.recordSize = sizeof(QvPmProcessRecord);
    held->list.count = static_cast<std::uint32_t>(held->records.size());
    held->list.records = held->records.data();
    return held;
}

int Journalled(const wchar_t* exportName) {
    testkit::JournalAppend(kModule, exportName, {});
    return 0;
}

}  // namespace

extern "C" {

// When the module is listed as refusing initialisation, the export answers 0 and leaves the flag
// as it was.
int __cdecl PmInitialize() {
    testkit::JournalAppend(kModule, L"Initialize", {});
    if (testkit::InitialisationRefused(kModule)) return 0;
    InterlockedExchange(&g_initialized, 1);
    return 1;
}

int __cdecl PmUninitialize() {
    testkit::JournalAppend(kModule, L"Uninitialize", {});
    InterlockedExchange(&g_initialized, 0);
    return 1;
}

int __cdecl PmIsInitialized() {
    testkit::JournalAppend(kModule, L"IsInitialized", {});
    // Compare-exchange with equal values reads the flag atomically without changing it; the answer
    // is 1 or 0.
    return InterlockedCompareExchange(&g_initialized, 0, 0);
}

// Hands out a fresh snapshot that the module owns until "ReleaseProcesses" is called with the same
// pointer. Every successful call adds another held list.
int __cdecl PmGetProcesses(QvPmProcessList** list) {
    if (list == nullptr) {
        testkit::JournalAppend(kModule, L"GetProcesses", {L"(null)"});
        return 0;
    }
    *list = nullptr;
    // Cleared just before this, so that every failure below leaves the caller with null.
    try {
        // Built outside the lock; only the insertion into the shared map is guarded.
        std::unique_ptr<HeldList> held = Snapshot();
        // The journal records the count before the map is touched, or 0 when no snapshot was made.
        testkit::JournalAppend(kModule, L"GetProcesses", {Number(held ? held->list.count : 0)});
        if (!held) return 0;
        qvn::SyncLock hold(Lock());
        QvPmProcessList* handedOut = &held->list;
        HeldLists()[handedOut] = std::move(held);
        *list = handedOut;
        return 1;
    } catch (...) {
        // An exception while building or storing the list frees the partial list through its
        // unique_ptr, and *list stays null.
        return 0;
    }
}

// Answers 1 only for a pointer that is currently held; null, unknown or already released pointers
// answer 0. After a release, every exePath and threadIds pointer of that list is freed.
int __cdecl PmReleaseProcesses(QvPmProcessList* list) {
    testkit::JournalAppend(kModule, L"ReleaseProcesses", {list == nullptr ? L"(null)" : L"list"});
    qvn::SyncLock hold(Lock());
    return HeldLists().erase(list) != 0 ? 1 : 0;
}

int __cdecl PmKillProcessByPid(std::uint32_t processId, int wait) {
    testkit::JournalAppend(kModule, L"KillProcessByPid", {Number(processId), std::to_wstring(wait)});
    qvn::UniqueHandle process{OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId)};
    // The process is ended with exit code 1.
    if (!process || !TerminateProcess(process.get(), 1)) return 0;
    // With wait set, a process still running after kKillWaitMs counts as a failure, even though
    // its termination was requested.
    if (wait != 0 && WaitForSingleObject(process.get(), kKillWaitMs) != WAIT_OBJECT_0) return 0;
    return 1;
}

// length is in characters and includes the terminator: "C:\a.exe" (8 characters) needs at least 9.
int __cdecl PmGetExePathByPid(std::uint32_t processId, wchar_t* buffer, std::uint32_t length) {
    testkit::JournalAppend(kModule, L"GetExePathByPid", {Number(processId), Number(length)});
    if (buffer == nullptr || length == 0) return 0;
    // Cleared first, so that a failed lookup or a buffer that is too small leaves an empty string.
    buffer[0] = L'\0';
    try {
        std::wstring path;
        if (!ImagePath(processId, path) || path.size() + 1 > length) return 0;
        wmemcpy(buffer, path.c_str(), path.size() + 1);
        return 1;
    } catch (...) {
        return 0;
    }
}

int __cdecl PmGetProcessesByBruteForce() { return Journalled(L"GetProcessesByBruteForce"); }
int __cdecl PmGetVdmProcesses() { return Journalled(L"GetVdmProcesses"); }
int __cdecl PmGetModules() { return Journalled(L"GetModules"); }
int __cdecl PmGetModulesByPid() { return Journalled(L"GetModulesByPid"); }
int __cdecl PmGetThreads() { return Journalled(L"GetThreads"); }
int __cdecl PmGetThreadsByPid() { return Journalled(L"GetThreadsByPid"); }
int __cdecl PmGetProcessCmdLine() { return Journalled(L"GetProcessCmdLine"); }
int __cdecl PmReleaseVdmProcesses() { return Journalled(L"ReleaseVdmProcesses"); }
int __cdecl PmReleaseModules() { return Journalled(L"ReleaseModules"); }
int __cdecl PmReleaseThreads() { return Journalled(L"ReleaseThreads"); }
int __cdecl PmReleaseString() { return Journalled(L"ReleaseString"); }
int __cdecl PmKillProcessByTid() { return Journalled(L"KillProcessByTid"); }
int __cdecl PmKillProcessesByExePath() { return Journalled(L"KillProcessesByExePath"); }
int __cdecl PmKillProcessesByModulePath() { return Journalled(L"KillProcessesByModulePath"); }
int __cdecl PmKillThreadByTid() { return Journalled(L"KillThreadByTid"); }
int __cdecl PmKillThreadsByPid() { return Journalled(L"KillThreadsByPid"); }
int __cdecl PmKillThreadsByExePath() { return Journalled(L"KillThreadsByExePath"); }
int __cdecl PmKillThreadsByModulePath() { return Journalled(L"KillThreadsByModulePath"); }
int __cdecl PmForceUnloadDllByModulePath() { return Journalled(L"ForceUnloadDllByModulePath"); }
int __cdecl PmForceCloseHandleByFilePath() { return Journalled(L"ForceCloseHandleByFilePath"); }
int __cdecl PmForceCloseOurProcessHandle() { return Journalled(L"ForceCloseOurProcessHandle"); }
int __cdecl PmIsOurProductPid() { return Journalled(L"IsOurProductPid"); }
int __cdecl PmIsOurProductTid() { return Journalled(L"IsOurProductTid"); }
int __cdecl PmGetExePathByTid() { return Journalled(L"GetExePathByTid"); }
int __cdecl PmIsThreadExistByModulePath() { return Journalled(L"IsThreadExistByModulePath"); }
int __cdecl PmGetStartAddressByTid() { return Journalled(L"GetStartAddressByTid"); }

}  // extern "C"

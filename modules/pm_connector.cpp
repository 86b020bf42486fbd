/*
 * Binds the process-monitor module's exports by name, in the order of the Entry enum, and wraps
 * the few calls the uninstaller uses. The module counts as complete even without the four entries
 * that older modules lack. A process list is copied out of the module's C layout into a ProcessMap
 * and then handed back through "ReleaseProcesses", so nothing the module owns is kept. Load does
 * not initialise, so Initialize is the caller's next step. Finish and the destructor call
 * "Uninitialize" before unloading.
 */
#include "modules/pm_connector.h"

#include <iterator>
#include <utility>

#include "modules/process_monitor_abi.h"

namespace {

// Each name's position is its Entry value, so this list must keep the enum's order; the
// static_assert below checks only the count.
constexpr const char* kPmExports[] = {
    "Initialize",
    "Uninitialize",
    "IsInitialized",
    "GetProcesses",
    "GetProcessesByBruteForce",
    "GetVdmProcesses",
    "GetModules",
    "GetModulesByPid",
    "GetThreads",
    "GetThreadsByPid",
    "GetProcessCmdLine",
    "ReleaseProcesses",
    "ReleaseVdmProcesses",
    "ReleaseModules",
    "ReleaseThreads",
    "ReleaseString",
    "KillProcessByPid",
    "KillProcessByTid",
    "KillProcessesByExePath",
    "KillProcessesByModulePath",
    "KillThreadByTid",
    "KillThreadsByPid",
    "KillThreadsByExePath",
    "KillThreadsByModulePath",
    "ForceUnloadDllByModulePath",
    "ForceCloseHandleByFilePath",
    "ForceCloseOurProcessHandle",
    "IsOurProductPid",
    "IsOurProductTid",
    "GetExePathByPid",
    "GetExePathByTid",
    "IsThreadExistByModulePath",
    "GetStartAddressByTid",
};
// Catches a name added or removed without a matching Entry, but not two entries swapped.
static_assert(std::size(kPmExports) == PmModuleConnector::kSlotCount);

// The module decides which processes may be ended and reports who started this program, so only the
// maker's signed module is loaded.
constexpr ConnectorDeclaration kPmModule{L"REALTIME_WATCH_FOLDER", L"PROCESS_MONITOR_MODULE", kPmExports,
                                         true};

using NoArgumentFn = int(__cdecl*)();
using GetProcessesFn = int(__cdecl*)(QvPmProcessList** list);
using ReleaseProcessesFn = int(__cdecl*)(QvPmProcessList* list);
using KillProcessByPidFn = int(__cdecl*)(std::uint32_t processId, int wait);
using GetExePathByPidFn = int(__cdecl*)(std::uint32_t processId, wchar_t* buffer, std::uint32_t length);

// Entry points that older modules do not export; their absence does not make the module incomplete.
constexpr PmModuleConnector::Entry kOptionalEntries[] = {
    PmModuleConnector::kKillProcessByTid,
    PmModuleConnector::kKillProcessesByModulePath,
    PmModuleConnector::kForceCloseHandleByFilePath,
    PmModuleConnector::kForceCloseOurProcessHandle,
};

// Linear scan of the four optional entries; slot 17 (kKillProcessByTid) gives true, slot 16
// (kKillProcessByPid) gives false.
bool IsOptional(std::size_t slot) noexcept {
    for (const PmModuleConnector::Entry entry : kOptionalEntries) {
        if (entry == slot) return true;
    }
    return false;
}

// False for a list whose layout this program does not know.
bool CopyList(const QvPmProcessList& list, ProcessMap& map) {
    // Comparing recordSize with this build's struct refuses a module built with another record
    // layout. Without the null check, a non-zero count with no records array would be
    // dereferenced.
    if (list.recordSize != sizeof(QvPmProcessRecord) || (list.count != 0 && list.records == nullptr)) {
        return false;
    }
    for (std::uint32_t i = 0; i < list.count; ++i) {
        const QvPmProcessRecord& source = list.records[i];
        // operator[] creates a default record per id. A repeated id overwrites the earlier
        // record's fields, but keeps its path and thread ids when the later record's pointers are
        // null.
        ProcessRecord& record = map[source.processId];
        record.kind = source.kind;
        // Copies exactly pathLength characters and does not rely on the terminator.
        if (source.exePath != nullptr) record.exePath.assign(source.exePath, source.pathLength);
        record.parentProcessId = source.parentProcessId;
        if (source.threadIds != nullptr) {
            record.threadIds.assign(source.threadIds, source.threadIds + source.threadCount);
        }
        record.sessionId = source.sessionId;
        record.basePriority = source.basePriority;
    }
    return true;
}

}  // namespace

PmModuleConnector::PmModuleConnector() noexcept : ModuleConnector(kPmModule) {}

PmModuleConnector::~PmModuleConnector() {
    // Uninitialize runs while the module's code is still mapped; unloading first would leave
    // nothing to call.
    CallSlot<NoArgumentFn>(kUninitialize, 0);
    UnloadModule();
}

int PmModuleConnector::Load() noexcept { return LoadModule() ? 1 : 0; }

int PmModuleConnector::LoadFromPath(const std::wstring& path) noexcept {
    return LoadModuleFromPath(path) ? 1 : 0;
}

bool PmModuleConnector::IsComplete() const noexcept {
    if (Handle() == nullptr) return false;
    for (std::size_t slot = 0; slot < kSlotCount; ++slot) {
        if (!IsBound(slot) && !IsOptional(slot)) return false;
    }
    return true;
}

int PmModuleConnector::Initialize() noexcept { return CallSlot<NoArgumentFn>(kInitialize, 0); }

int PmModuleConnector::Uninitialize() noexcept { return CallSlot<NoArgumentFn>(kUninitialize, 0); }

int PmModuleConnector::IsInitialized() noexcept { return CallSlot<NoArgumentFn>(kIsInitialized, 0); }

int PmModuleConnector::GetProcessMap(ProcessMap& map) noexcept {
    // Cleared first, so a missing entry point or a failed call leaves no stale processes behind.
    map.clear();
    const GetProcessesFn getProcesses = Slot<GetProcessesFn>(kGetProcesses);
    if (getProcesses == nullptr) return 0;
    QvPmProcessList* list = nullptr;
    int result = getProcesses(&list);
    if (result != 0 && list != nullptr) {
        try {
            if (!CopyList(*list, map)) result = 0;
        } catch (...) {
            map.clear();
            result = 0;
        }
        // The list is handed back whenever one was obtained, even after a refused or failed copy,
        // because the module owns it.
        CallSlot<ReleaseProcessesFn>(kReleaseProcesses, 0, list);
    }
    return result;
}

int PmModuleConnector::KillProcessByPid(std::uint32_t processId) noexcept {
    // Every call passes 1 as the module's "wait" argument.
    return CallSlot<KillProcessByPidFn>(kKillProcessByPid, 0, processId, 1);
}

bool PmModuleConnector::GetExePathByPid(std::uint32_t processId, std::wstring& path) noexcept {
    path.clear();
    const GetExePathByPidFn getPath = Slot<GetExePathByPidFn>(kGetExePathByPid);
    if (getPath == nullptr) return false;
    try {
        // The buffer starts zero-filled, so find locates the module's terminator; a path that
        // fills all 32768 characters has none and is refused.
        std::wstring buffer(qvpm::kExePathBufferLength, L'\0');
        if (getPath(processId, buffer.data(), qvpm::kExePathBufferLength) == 0) return false;
        // The module's text ends at its terminator; a buffer without one is not a path.
        const std::size_t end = buffer.find(L'\0');
        // end == 0 turns an empty path into false instead of true with an empty string.
        if (end == std::wstring::npos || end == 0) return false;
        buffer.resize(end);
        path = std::move(buffer);
        return true;
    } catch (...) {
        path.clear();
        return false;
    }
}

void PmModuleConnector::Finish() noexcept {
    // Same order as the destructor.
    CallSlot<NoArgumentFn>(kUninitialize, 0);
    UnloadModule();
}

// Unlike Finish, this skips "Uninitialize".
void PmModuleConnector::Unload() noexcept { UnloadModule(); }

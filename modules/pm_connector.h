// The connector to the product's process-monitor module ("PROCESS_MONITOR_MODULE" in
// "REALTIME_WATCH_FOLDER"), which lists the running processes, tells their image paths and ends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "modules/connector.h"

// One process as the module reported it. The uninstaller relies on the kind, the path and the parent.
struct ProcessRecord {
    std::uint32_t kind = 0;
    std::wstring exePath;
    std::uint32_t parentProcessId = 0;
    std::vector<std::uint32_t> threadIds;
    std::uint32_t sessionId = 0;
    std::uint32_t basePriority = 0;
};

// Process id to record, walked in ascending process id.
using ProcessMap = std::map<std::uint32_t, ProcessRecord>;

class PmModuleConnector : public ModuleConnector {
  public:
    // The entry points, in the order they are bound.
    enum Entry : std::size_t {
        kInitialize,
        kUninitialize,
        kIsInitialized,
        kGetProcesses,
        kGetProcessesByBruteForce,
        kGetVdmProcesses,
        kGetModules,
        kGetModulesByPid,
        kGetThreads,
        kGetThreadsByPid,
        kGetProcessCmdLine,
        kReleaseProcesses,
        kReleaseVdmProcesses,
        kReleaseModules,
        kReleaseThreads,
        kReleaseString,
        kKillProcessByPid,
        kKillProcessByTid,
        kKillProcessesByExePath,
        kKillProcessesByModulePath,
        kKillThreadByTid,
        kKillThreadsByPid,
        kKillThreadsByExePath,
        kKillThreadsByModulePath,
        kForceUnloadDllByModulePath,
        kForceCloseHandleByFilePath,
        kForceCloseOurProcessHandle,
        kIsOurProductPid,
        kIsOurProductTid,
        kGetExePathByPid,
        kGetExePathByTid,
        kIsThreadExistByModulePath,
        kGetStartAddressByTid,
        kSlotCount
    };

    PmModuleConnector() noexcept;
    // "Uninitialize" when still bound, then unload.
    virtual ~PmModuleConnector();

    // Resolves the module's path, checks its signer, loads it and binds all 33 names. 1 when the library
    // loaded, else 0. Initialising is the caller's step.
    int Load() noexcept;
    // The same from a path the caller resolved; for tests.
    int LoadFromPath(const std::wstring& path) noexcept;

    // The module is loaded and every entry point is bound, except the four that some versions lack
    // ("KillProcessByTid", "KillProcessesByModulePath", "ForceCloseHandleByFilePath",
    // "ForceCloseOurProcessHandle").
    [[nodiscard]] bool IsComplete() const noexcept;

    // The module's own calls; each answers 0 when its entry point is missing.
    int Initialize() noexcept;
    int Uninitialize() noexcept;
    int IsInitialized() noexcept;

    // Empties the map, then fills it from "GetProcesses" and hands the module's list back. Returns what
    // "GetProcesses" returned (0 when it is missing). A list whose layout is unknown, or that cannot be
    // copied, leaves the map empty and gives 0.
    int GetProcessMap(ProcessMap& map) noexcept;

    // "KillProcessByPid"(process id, 1); 0 when the entry point is missing.
    int KillProcessByPid(std::uint32_t processId) noexcept;

    // The process's full image path; false (and an empty path) when unknown.
    bool GetExePathByPid(std::uint32_t processId, std::wstring& path) noexcept;

    // "Uninitialize" when bound, then unload.
    void Finish() noexcept;
    // Frees the module and clears the handle and every entry point.
    void Unload() noexcept;
};

// What the removal and install-preparation steps share: the product's facts that the first step reads, the
// configuration connector, the progress value and the seams that tests set for one run. The engine owns
// one context per sequence and hands it to every step; the steps live in engine/ and cleanup/.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "modules/config_connector.h"
#include "modules/pm_connector.h"

namespace engine {

// The object's own view of the product's script data. Each section is read through ScriptModule when it
// is first asked for; in the shared-map style the process's map then serves every later section.
struct ScriptData {
    virtual ~ScriptData() = default;
};

// A service or driver of the name is the product's when its image path names a file of the product's
// folders, or one of the product's driver files in the system's drivers folder (or the agent's program in
// a folder of the agent's folder name). Every other registration, and a name that cannot be a service's,
// is someone else's.
enum class ServiceOwnership { kProduct, kNotRegistered, kForeign };

// Stand-ins that tests set on the context of the run they drive; every one left null (or 0) means the
// system's own behaviour. Texts must outlive the run.
struct StepSeams {
    // Hears the name of every step operation as it starts, in the order the sequences run them.
    void (*stepObserver)(const wchar_t* stepName) = nullptr;
    // Stands in for the script module (section, key, out value; true when found).
    bool (*scriptLookup)(const wchar_t* section, const wchar_t* key, std::wstring& value) = nullptr;
    // Stands in for the string module (identifier, out text; true when found, and on failure the text the
    // string module would give: the identifier).
    bool (*stringLookup)(const std::wstring& identifier, std::wstring& text) = nullptr;
    // Stands in for NetWkstaGetInfo at level 100: the major and minor version; true on success.
    bool (*workstationVersion)(DWORD& major, DWORD& minor) = nullptr;
    // Decides the ownership of every service name in place of the registry and the path module.
    ServiceOwnership (*serviceOwnership)(const std::wstring& name) = nullptr;
    // Sees (and may change) every process map that the process-stopping steps get from the
    // process-monitor module, right after it arrived.
    void (*processMapHook)(ProcessMap& processes) = nullptr;
    // Stands in for OpenProcess where the forced end opens the program it found (access, process id).
    HANDLE (*processOpener)(DWORD access, DWORD processId) = nullptr;
    // Receives the command line (ANSI) and show flag that the COM registration's last fallback would start
    // with WinExec, instead of starting it.
    UINT (*programStarter)(const char* commandLine, UINT showCommand) = nullptr;
    // The machine sub-key that the browser-emulation steps read Internet Explorer's version from.
    const wchar_t* internetExplorerKey = nullptr;
    // The program path that the registry steps take their own folder from.
    const wchar_t* ownModulePath = nullptr;
    // Stand-ins for GetLogicalDrives and GetDriveTypeW in the ransomware-trap step (both or neither).
    DWORD (*logicalDrives)() = nullptr;
    UINT (*driveType)(const wchar_t* root) = nullptr;
    // The time the notification-area refresh gives each question to the shell's toolbar, and the whole
    // refresh (0: the program's own).
    UINT trayMessageTimeoutMs = 0;
    DWORD trayBudgetMs = 0;
    // The machine sub-key that holds the session manager's boot-execute list.
    const wchar_t* bootExecuteKey = nullptr;
    // Stands in for FilterUnload when the real-time driver is unloaded.
    HRESULT (*filterUnload)(const wchar_t* filterName) = nullptr;
};

struct StepContext {
    StepContext() noexcept;
    virtual ~StepContext() = default;

    StepContext(const StepContext&) = delete;
    StepContext& operator=(const StepContext&) = delete;

    // Read by the progress dialog's timer on another thread.
    std::atomic<LONG> percent{0};
    ScriptData scriptData;
    ConfigConnector config;
    std::uint32_t isNtPlatform = 0;
    std::int32_t productType = 0;
    std::wstring productName;
    std::wstring remoteClientFolder;
    std::wstring remoteViewerFolder;
    std::wstring productRegKey;
    std::wstring ransomwareTrapName;
    std::uint32_t isWindows10OrLater = 0;

    StepSeams seams;
};

}  // namespace engine

// The launch-origin check: removal runs only when an allowed program started the uninstaller.
#include "app/launch_origin.h"

#include <atomic>
#include <cstdint>

#include "context/step_line.h"
#include "modules/path_module.h"
#include "modules/pm_connector.h"
#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/signature_reader.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"

namespace app {

namespace {

std::atomic<Wow64Process2Query> g_wow64Process2{nullptr};

using IsWow64Process2Fn = BOOL(WINAPI*)(HANDLE process, USHORT* processMachine, USHORT* nativeMachine);

// IMAGE_FILE_MACHINE_ARM, _THUMB, _ARMNT and _ARM64.
constexpr USHORT kArmMachines[] = {0x01C0, 0x01C2, 0x01C4, 0xAA64};

bool IsArmMachine(USHORT machine) noexcept {
    for (const USHORT arm : kArmMachines) {
        if (machine == arm) return true;
    }
    return false;
}

// The native machine is ARM, as IsWow64Process2 (or the test's stand-in) reports it. Machines whose
// kernel32 lacks that function predate Windows on ARM's 64-bit builds and count as not ARM.
bool RunsOnArm() noexcept {
    USHORT processMachine = 0;
    USHORT nativeMachine = 0;
    if (const Wow64Process2Query query = g_wow64Process2.load(); query != nullptr) {
        return query(&processMachine, &nativeMachine) == 1 && IsArmMachine(nativeMachine);
    }
    const qvn::UniqueLibrary kernel{LoadLibraryW(L"kernel32.dll")};
    if (!kernel) return false;
    const auto isWow64Process2 = reinterpret_cast<IsWow64Process2Fn>(
        reinterpret_cast<void*>(GetProcAddress(kernel.get(), "IsWow64Process2")));
    return isWow64Process2 != nullptr &&
           isWow64Process2(GetCurrentProcess(), &processMachine, &nativeMachine) == 1 &&
           IsArmMachine(nativeMachine);
}

bool IsMakerSigner(const std::wstring& signer) noexcept {
    return signer == qvn::kPrimarySigner || signer == qvn::kSecondarySigner;
}

// The parent of this process as the process-monitor module sees it, and its image path. False when the
// module is missing or incomplete, does not start, or cannot tell.
bool ParentImagePath(PmModuleConnector& monitor, std::wstring& parentPath) {
    if (monitor.Load() != 1 || !monitor.IsComplete()) {
        monitor.Finish();
        return false;
    }
    bool found = false;
    if (monitor.Initialize() != 0) {
        ProcessMap processes;
        if (monitor.GetProcessMap(processes) != 0) {
            // A process missing from the list has no known parent (0), which has no path.
            const std::uint32_t parentId = processes[GetCurrentProcessId()].parentProcessId;
            found = monitor.GetExePathByPid(parentId, parentPath);
        }
    }
    if (monitor.IsInitialized() != 0) monitor.Finish();
    return found;
}

std::wstring FolderOf(const wchar_t* variable) {
    std::wstring folder;
    if (!PathModule::GetFolderPath(variable, folder, 1)) folder.clear();
    return folder;
}

}  // namespace

int ArmExemption() noexcept {
    if (!RunsOnArm()) return 0;
    qvn::EnsureWindowsVersion();
    if (!qvn::KeyExists(qvn::kMachineRootName, kEarlyLaunchServiceKey)) return 1;
    if (qvn::DeleteKey(qvn::kMachineRootName, kEarlyLaunchServiceKey, false)) return 1;
    return qvn::DeleteKey(qvn::kMachineRootName, kEarlyLaunchServiceKey, true) ? 1 : 0;
}

bool IsAllowedLauncher(const std::wstring& parentPath, const std::wstring& windowsFolder,
                       const std::wstring& systemFolder, SignerNameReader readSigner) noexcept {
    try {
        if (parentPath.empty()) return false;
        // Windows' own launchers of uninstallers: the settings application, the control panel's launchers
        // and the shell host. Only administrators can write these folders, so the path alone decides.
        if (!systemFolder.empty()) {
            for (const wchar_t* launcher : {L"\\dllhost.exe", L"\\sihost.exe", L"\\rundll32.exe"}) {
                if (qvn::EqualsIgnoreAsciiCase(parentPath, systemFolder + launcher)) return true;
            }
        }
        if (!windowsFolder.empty() &&
            qvn::EqualsIgnoreAsciiCase(parentPath,
                                       windowsFolder + L"\\ImmersiveControlPanel\\SystemSettings.exe")) {
            return true;
        }

        // Anyone can give a program the removal tool's name or put it in a folder of that name, so the
        // removal tool, like every other program of the maker, is recognised by its verified signature:
        // one of the maker's two companies. A parent without a readable signer is refused.
        std::wstring signer;
        if (readSigner == nullptr || !readSigner(parentPath, signer)) return false;
        return IsMakerSigner(signer);
    } catch (...) {
        return false;
    }
}

void SetWow64Process2ForTesting(Wow64Process2Query query) noexcept { g_wow64Process2 = query; }

bool CheckLaunchOrigin(const engine::StepContext& context) noexcept {
    engine::NoteStep(context, L"CheckLaunchOrigin");
    if (ArmExemption() != 0) return true;

    bool allowed = false;
    PmModuleConnector monitor;
    try {
        const std::wstring windowsFolder = FolderOf(L"WINDOWS");
        const std::wstring systemFolder = FolderOf(L"SYSTEM");
        std::wstring parentPath;
        if (ParentImagePath(monitor, parentPath)) {
            allowed = IsAllowedLauncher(parentPath, windowsFolder, systemFolder, qvn::GetFileSignerName);
        }
    } catch (...) {
        allowed = false;
    }
    engine::StepLine(L"IsParentValidate [%ls]", engine::Outcome(allowed ? 1 : 0));
    // The connector's destructor calls "Uninitialize" once more when the module is still bound.
    return allowed;
}

}  // namespace app

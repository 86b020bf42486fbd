// The first step of both sequences, which reads the product's facts into the step context, and the small
// steps around the sequences: the report module's notice, the cancelled restart-time deletion and the
// configuration's unloading.
#include "engine/product_info.h"

#include <windows.h>
#include <lm.h>

#include <atomic>
#include <climits>
#include <string>

#include "context/step_line.h"
#include "modules/kt_connector.h"
#include "modules/path_module.h"
#include "qvn/core/product_type.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/existing_file.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/privilege_tool.h"
#include "qvn/win/trace_log.h"

namespace engine {
namespace {

// The workstation query, bound from the system folder's netapi32.dll (see SystemFunction).
bool QueryWorkstationVersion(DWORD& major, DWORD& minor) noexcept {
    static const auto getInfo =
        qvn::SystemFunction<decltype(&::NetWkstaGetInfo)>(L"netapi32.dll", "NetWkstaGetInfo");
    static const auto freeBuffer =
        qvn::SystemFunction<decltype(&::NetApiBufferFree)>(L"netapi32.dll", "NetApiBufferFree");
    if (getInfo == nullptr || freeBuffer == nullptr) return false;
    WKSTA_INFO_100* info = nullptr;
    if (getInfo(nullptr, 100, reinterpret_cast<LPBYTE*>(&info)) != NERR_Success) {
        if (info != nullptr) freeBuffer(info);
        return false;
    }
    if (info == nullptr) return false;
    major = info->wki100_ver_major;
    minor = info->wki100_ver_minor;
    freeBuffer(info);
    return true;
}

// The workstation's version, asked once per process; a failed query is asked again next time.
std::atomic<bool> g_workstationCached{false};
std::atomic<DWORD> g_workstationMajor{0};
std::atomic<DWORD> g_workstationMinor{0};

bool WorkstationMajorVersion(const StepContext& context, DWORD& major) noexcept {
    if (!g_workstationCached.load()) {
        DWORD newMajor = 0;
        DWORD newMinor = 0;
        const auto query = context.seams.workstationVersion;
        const bool answered =
            query != nullptr ? query(newMajor, newMinor) : QueryWorkstationVersion(newMajor, newMinor);
        if (!answered) return false;
        g_workstationMajor = newMajor;
        g_workstationMinor = newMinor;
        g_workstationCached = true;
    }
    major = g_workstationMajor.load();
    return true;
}

// Marks a product type that the configuration did not give.
constexpr int kTypeNotRead = INT_MIN;

// The management agent's program as the product's path data names it: "AGENT_SERVICE_FILE" in the agent
// folder below the program files folder. Empty when the data does not name it.
std::wstring ManagementAgentProgram() {
    std::wstring folder;
    std::wstring file;
    if (!PathModule::GetFolderPath2(L"PROGRAM_FILES", L"QSM_FOLDER", folder, 0) || folder.empty() ||
        !PathModule::GetFileName(L"AGENT_SERVICE_FILE", file) || file.empty()) {
        return std::wstring();
    }
    return folder + L"\\" + file;
}

// Only managed installations (types 4 and 5) have the management agent, and their removal keeps it: the
// machine stays under its management server. When the configuration cannot say which type the product
// is (its module or its stores unreadable), the ordinary types' path would delete the agent, its service,
// its firewall entries and its configuration without a word. A present agent program shows a managed
// installation, so the removal then takes the managed path.
void KeepPresentManagementAgent(StepContext& context) noexcept {
    try {
        const std::wstring agent = ManagementAgentProgram();
        if (agent.empty() || !qvn::IsExistingFile(agent)) return;
        context.productType = 4;
        qvn::TraceLog(
            L"LoadProductInfo: the product type could not be read and the management agent %ls is "
            L"present; the removal keeps it, as on a managed installation",
            agent.c_str());
    } catch (...) {
    }
}

}  // namespace

void ResetWorkstationVersionForTesting() noexcept {
    g_workstationCached = false;
    g_workstationMajor = 0;
    g_workstationMinor = 0;
}

void LoadProductInfo(StepContext& context) noexcept {
    NoteStep(context, L"LoadProductInfo");

    // A privilege that the token does not hold is passed over; the steps that need it then do less.
    qvn::PrivilegeToolExW privileges;
    privileges.EnableDebugPrivilege();
    privileges.EnableTcbPrivilege();
    privileges.EnableTakeOwnershipPrivilege();
    privileges.EnableOwnershipAndRestorePrivileges();
    privileges.EnableLoadDriverPrivilege();

    // Without the configuration module the forwarders do nothing and productType stays 0, the ordinary
    // path. A value the module does not write keeps the mark, which tells an unread type from a read 0.
    context.config.Load();
    context.config.CallLoadConfig(std::wstring());
    int type = kTypeNotRead;
    context.config.GetConfigInt(L"qelvoProductType", type);
    if (type != kTypeNotRead) {
        context.productType = type;
    } else if (!qvn::IsManagedInstallation(context.productType)) {
        KeepPresentManagementAgent(context);
    }

    try {
        context.productName = ScriptString(context, L"CommonData", L"PRODUCT_NAME");
        context.remoteClientFolder = ScriptString(context, L"CommonData", L"REMOTE_CLIENT_FOLDER");
        context.remoteViewerFolder = ScriptString(context, L"CommonData", L"REMOTE_VIEWER_FOLDER");
        context.productRegKey = ScriptString(context, L"CommonData", L"PRODUCT_REGKEY");
    } catch (...) {
        // A failed allocation leaves the names that could not be kept empty.
    }

    DWORD major = 0;
    if (WorkstationMajorVersion(context, major)) context.isWindows10OrLater = major >= 10 ? 1 : 0;
}

// Tells the product's report module that the product is being removed (or installed). The module is
// optional: when it cannot be found, loaded or started, nothing is sent and nothing else changes.
void ReportToReportModule(StepContext& context, bool install) noexcept {
    NoteStep(context, install ? L"SendInstallInfo" : L"SendUninstallInfo");
    KTConnector connector;
    if (connector.Load() != 1) return;
    if (install) {
        connector.SendInstallInfo();
    } else {
        connector.SendUninstallInfo();
    }
    connector.Finish();
}

void CancelProductScheduledDelete(StepContext& context) noexcept {
    NoteStep(context, L"CancelScheduledDelete");
    try {
        std::wstring productFolder;
        if (PathModule::GetFolderPath(L"PRODUCT_PATH", productFolder, 0) && !productFolder.empty()) {
            qvn::FileRemovalTool().CancelScheduledDelete(productFolder, true);
        }
    } catch (...) {
    }
}

void UnloadConfig(StepContext& context) noexcept {
    NoteStep(context, L"UnloadConfig");
    context.config.Unload();
}

}  // namespace engine

// Stopping the product before it is removed: its programs are ended and its services are told to stop
// through the product's connection module.
#include "engine/process_steps.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <iterator>
#include <set>
#include <string>

#include "context/step_line.h"
#include "modules/path_module.h"
#include "modules/pm_connector.h"
#include "modules/wsc_helper_connector.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/clock.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"

using engine::Outcome;
using engine::ScriptString;
using engine::StepLine;

namespace engine {
namespace {

// Records of the system's own pseudo-processes; no walk looks at them.
constexpr std::uint32_t kSystemProcessKind = 16;

// A program that has not ended after this many pauses is killed.
constexpr int kForcedEndAttempts = 10;
constexpr DWORD kForcedEndPauseMs = 1000;
constexpr DWORD kWalkPauseMs = 1;

// The event that tells the real-time protection's remaining parts to stop.
constexpr wchar_t kRealTimeStopEventName[] = L"Global\\C700D7FE-5C62-455b-9246-D002C8A6A508";

// The product's programs: the first two run for every user and are ended first; the others only when
// the whole product goes.
struct ProgramRow {
    const wchar_t* variable;
    bool always;
};
constexpr ProgramRow kProductPrograms[] = {
    {L"TRAY_FILE", true},
    {L"SCANNER_EXE", true},
    {L"UPDATE_SERVICE_FILE", false},
    {L"REALTIME_SERVICE_EXE", false},
    {L"MAIN_FILE", false},
    {L"RSCAN_FILE", false},
    {L"CON_HOST_EXE", false},
    {L"UPDATE_FILE", false},
    {L"UPDATE_PATCH_FILE", false},
    {L"RUN_SC_FILE", false},
    {L"LOCALHOST_EXE", false},
};

// Loads the process-monitor module and starts it when every entry point it needs is there; otherwise the
// module is let go again and every later call finds its entry point missing.
void StartMonitor(PmModuleConnector& monitor) noexcept {
    if (monitor.Load() == 1 && monitor.IsComplete()) {
        monitor.Initialize();
    } else {
        monitor.Uninitialize();
        monitor.Unload();
    }
}

int GetProcesses(const StepContext& context, PmModuleConnector& monitor, ProcessMap& processes) noexcept {
    const int result = monitor.GetProcessMap(processes);
    if (context.seams.processMapHook != nullptr) context.seams.processMapHook(processes);
    return result;
}

// The program's full path in the product folder; empty when its variable does not resolve.
std::wstring ProgramPath(const wchar_t* variable) {
    std::wstring path;
    if (!PathModule::GetFilePath(L"PRODUCT_PATH", variable, path, 1)) path.clear();
    return path;
}

// A process found in the process list, opened for waiting on it and nothing more (before Windows Vista
// the limited query right does not exist). While the handle is held, the process's id cannot go to
// another process.
struct HeldProcess {
    qvn::UniqueHandle handle;
    // The process would not be opened for this program, as a program that guards itself refuses; its
    // end cannot be watched. False when it is gone.
    bool refused = false;
};

HeldProcess HoldProcess(const StepContext& context, std::uint32_t processId) noexcept {
    const DWORD access =
        SYNCHRONIZE | (qvn::WindowsVersion().isVistaOrLater != 0 ? PROCESS_QUERY_LIMITED_INFORMATION
                                                                 : PROCESS_QUERY_INFORMATION);
    const auto opener = context.seams.processOpener;
    const HANDLE opened =
        opener != nullptr ? opener(access, processId) : OpenProcess(access, FALSE, processId);
    HeldProcess held;
    held.refused = opened == nullptr && GetLastError() != ERROR_INVALID_PARAMETER;
    held.handle.Reset(opened);
    return held;
}

// Waits for the program at the target path to end, walking the process list once per pause (a pause that
// the program's end cuts short); a program that is still there after the last pause is killed and
// reported under the label.
//
// The kill names the program by the id the last walk found, a pause earlier. The program is held open from
// that walk until the kill returns, so that the id cannot be given to another process meanwhile, and a
// program that ended during the pause is not killed: its id may already be someone else's. A program that
// cannot be opened is killed by its id all the same.
void WaitForProgramAndKill(const StepContext& context, PmModuleConnector& monitor, const std::wstring& target,
                           const wchar_t* label) {
    int attempts = 0;
    std::uint32_t processId = 0;
    HeldProcess found;
    for (;;) {
        ProcessMap processes;
        GetProcesses(context, monitor, processes);
        bool matched = false;
        processId = 0;
        for (const auto& [id, record] : processes) {
            if (record.kind == kSystemProcessKind) continue;
            if (record.exePath.empty() || _wcsicmp(record.exePath.c_str(), target.c_str()) != 0) {
                qvn::Pause(kWalkPauseMs);
                continue;
            }
            matched = true;
            processId = id;
            break;
        }
        if (!matched || processId == 0) return;
        found = HoldProcess(context, processId);
        // The pause ends early when the program ends; the next walk then no longer finds it.
        PauseUntilProcessEndsMs(found.handle.get(), kForcedEndPauseMs);
        if (++attempts >= kForcedEndAttempts) break;
    }
    if (found.handle ? WaitForSingleObject(found.handle.get(), 0) == WAIT_OBJECT_0 : !found.refused) return;
    StepLine(label, target.c_str(), Outcome(static_cast<std::uint32_t>(monitor.KillProcessByPid(processId))));
}

std::int32_t ModuleType(const StepContext& context, const wchar_t* key) {
    const std::wstring text = ScriptString(context, L"Type", key);
    return static_cast<std::int32_t>(wcstoul(text.c_str(), nullptr, 10));
}

}  // namespace

}  // namespace engine

namespace engine {

void KillAllProcess(engine::StepContext& context, int all) noexcept {
    // A failed allocation ends the step; the programs that were not ended stay for the later pass.
    RunStep(context, all != 0 ? L"KillAllProcess(1)" : L"KillAllProcess(0)", [&] {
        std::set<std::wstring> programPaths;
        PmModuleConnector monitor;
        engine::StartMonitor(monitor);

        // Both sides are compared in lower case, so a path that differs only in letter case still names
        // the product's program.
        for (const engine::ProgramRow& row : engine::kProductPrograms) {
            if (!row.always && all != 1) continue;
            const std::wstring path = engine::ProgramPath(row.variable);
            if (!path.empty()) programPaths.insert(qvn::AsciiLowerCase(path));
        }

        ProcessMap processes;
        if (engine::GetProcesses(context, monitor, processes) != 0) {
            for (const auto& [processId, record] : processes) {
                if (record.kind == engine::kSystemProcessKind) continue;
                const std::wstring path = qvn::AsciiLowerCase(record.exePath);
                if (programPaths.count(path) == 0) continue;
                const int killed = monitor.KillProcessByPid(processId);
                StepLine(L"KillProcess : %ls [%ls]", path.c_str(),
                         Outcome(static_cast<std::uint32_t>(killed)));
            }
        }
        monitor.Finish();
    });
}

void LoadConnectionModule(engine::StepContext& context, ModuleTypes& moduleTypes,
                          ConnModConnector& connection) noexcept {
    try {
        moduleTypes.main = engine::ModuleType(context, L"CONN_MOD_MAIN");
        moduleTypes.agentService = engine::ModuleType(context, L"CONN_MOD_AGENT_SRV");
        moduleTypes.realTime = engine::ModuleType(context, L"CONN_MOD_REALTIME");
        moduleTypes.updateService = engine::ModuleType(context, L"CONN_MOD_UPDATE_SRV");
        moduleTypes.wsService = engine::ModuleType(context, L"CONN_MOD_WS_SRV");
    } catch (...) {
        // The types that could not be read stay 0: their messages find no receiver.
    }
    // A failed load is not reported: the stop messages then fail one by one.
    connection.Load(moduleTypes.main);
}

std::uint32_t StopAgentService(engine::StepContext& context, const ModuleTypes& moduleTypes,
                               ConnModConnector& connection, const std::wstring&) noexcept {
    NoteStep(context, L"StopAgentService");
    return connection.SendStopMessage(moduleTypes.agentService, connmsg::kStopAgent) != 0 ? 1 : 0;
}

std::uint32_t StopUpdateService(engine::StepContext& context, const ModuleTypes& moduleTypes,
                                ConnModConnector& connection, const std::wstring&) noexcept {
    NoteStep(context, L"StopUpdateService");
    return connection.SendStopMessage(moduleTypes.updateService, connmsg::kStopUpdate) != 0 ? 1 : 0;
}

std::uint32_t StopRealTimeService(engine::StepContext& context, const ModuleTypes& moduleTypes,
                                  ConnModConnector& connection, const std::wstring&) noexcept {
    NoteStep(context, L"StopRealTimeService");
    return connection.SendStopMessage(moduleTypes.realTime, connmsg::kStopRealTime) != 0 ? 1 : 0;
}

void EndRealTimePrograms(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; the later pass over every program still ends them.
    RunStep(context, L"EndRealTimePrograms", [&] {
        PmModuleConnector monitor;
        engine::StartMonitor(monitor);

        engine::WaitForProgramAndKill(context, monitor, engine::ProgramPath(L"REALTIME_SERVICE_EXE"),
                                      L"Fore Kill RealTimeSrv : %ls, [%ls]");

        // The event is there only while a part of the real-time protection listens for it.
        if (const qvn::UniqueHandle stopEvent{
                OpenEventW(EVENT_MODIFY_STATE, FALSE, engine::kRealTimeStopEventName)};
            stopEvent) {
            SetEvent(stopEvent.get());
        }

        engine::WaitForProgramAndKill(context, monitor, engine::ProgramPath(L"LOCALHOST_EXE"),
                                      L"Fore Kill LOCALHOST_EXE : %ls, [%ls]");
        monitor.Finish();
    });
}

// Asks the Security Center helper service, through its helper module's support check and the service
// request channel, to let its protected service go. Best effort: the caller puts the service on the
// removal list whatever happens here. 1 when the request was answered.
std::uint32_t StopSecurityCenterHelperService(engine::StepContext& context,
                                              const std::wstring& name) noexcept {
    NoteStep(context, L"StopSecurityCenterHelperService");
    if (name.empty()) return 0;
    try {
        std::wstring helperPath;
        if (!PathModule::GetFilePath(L"UTIL_FOLDER", L"WSCHELPER_V140_MODULE", helperPath, 1))
            helperPath.clear();
        WscHelperConnector helper;
        if (helper.Load(helperPath) != 1) return 0;
        const std::int32_t wsType = engine::ModuleType(context, L"CONN_MOD_WS_SRV");
        if (helper.IsSupportedOS() != 1 || wsType == 0) return 0;
        ServiceRequestChannel& channel = ServiceRequestChannel::Instance();
        if (channel.Connect(wsType) != 1) return 0;
        const bool answered = channel.Request(name);
        channel.Notify();
        channel.Disconnect();
        return answered ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void UnloadConnectionModule(engine::StepContext& context, ConnModConnector& connection) noexcept {
    NoteStep(context, L"UnloadConnectionModule");
    connection.Unload();
}

}  // namespace engine

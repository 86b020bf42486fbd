// A stand-in for each of the product's services (agent, update, real-time, Security Center helper): one
// source, copied under every service program name. It runs as a Win32 own-process service, journals its
// start and its stop with the name the service control manager gave it, and stops on SERVICE_CONTROL_STOP
// (and on a shutdown). It also stops on a message of the stand-in connection module: it finds its module
// type in the product's script data by its service name and listens for that type (conn_names.h).
// Started outside the service control manager it journals that and exits with 1, except with
// "/receive N", where it only listens for messages to module type N and exits on the first one.
//
// A service named on a line of the testkit folder's "stubborn_services.txt" plays a service that never
// stops: it journals every stop control and connection message it gets and goes on running, until its
// process is ended.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "qvn/core/script_map.h"
#include "testkit/common/fault_lists.h"
#include "testkit/common/script_source_file.h"
#include "testkit/common/testkit_folder.h"
#include "testkit/journal/journal.h"
#include "testkit/modules/conn/conn_names.h"

namespace {

std::wstring g_programName;
std::wstring g_serviceName;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopEvent = nullptr;

// How long a receiver started for a test listens before it gives up and ends.
constexpr DWORD kReceiverLifetimeMs = 120000;

// The service sections of the script data: where each service's name is, and its module type's key.
struct ServiceSection {
    const wchar_t* section;
    const wchar_t* nameKey;
    const wchar_t* typeKey;
};
constexpr ServiceSection kServiceSections[] = {
    {L"AgentSrv", L"AGENT_SERVICE_NAME", L"CONN_MOD_AGENT_SRV"},
    {L"UpdateSrv", L"UPDATE_SERVICE_NAME", L"CONN_MOD_UPDATE_SRV"},
    {L"RealTimeSrv", L"REALTIME_SRV_REGIST_NAME", L"CONN_MOD_REALTIME"},
    {L"WSSrv", L"WS_SERVICE_NAME", L"CONN_MOD_WS_SRV"},
};

// Whether the test's list of stubborn services names this service. Read at each stop request, so that a
// test can change its mind while the service runs.
bool IsStubborn(const std::wstring& serviceName) {
    return testkit::ListedInFaultFile(testkit::kStubbornServicesFile, serviceName);
}

std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    const std::size_t slash = full.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash);
}

// The service's module type: from the script data beside the program (the product folder), else from
// the sandbox's copy of it (the agent's program lies in a folder of its own). 0 when it has none.
int ModuleTypeOfService(const std::wstring& serviceName) {
    std::vector<qvn::ScriptSection> script = testkit::ReadScriptSourceFile(OwnFolder() + L"\\script.scd");
    if (script.empty()) {
        script =
            testkit::ReadScriptSourceFile(std::wstring(testkit::kTestkitFolder) + L"\\install\\script.scd");
    }
    for (const ServiceSection& item : kServiceSections) {
        const std::wstring name = testkit::ScriptSourceValue(script, item.section, item.nameKey);
        if (!name.empty() && _wcsicmp(name.c_str(), serviceName.c_str()) == 0) {
            return static_cast<int>(
                wcstol(testkit::ScriptSourceValue(script, L"Type", item.typeKey).c_str(), nullptr, 10));
        }
    }
    return 0;
}

// The named objects of a receiver of the module type. The mutex is owned by the calling thread until it
// ends, which tells the connection module that the message was acted on.
struct Receiver {
    HANDLE message = nullptr;
    HANDLE done = nullptr;
};

Receiver Listen(int moduleType) {
    Receiver receiver;
    if (moduleType == 0) return receiver;
    receiver.done = CreateMutexW(nullptr, TRUE, testkit::ConnReceiverMutexName(moduleType).c_str());
    receiver.message = CreateEventW(nullptr, TRUE, FALSE, testkit::ConnStopEventName(moduleType).c_str());
    return receiver;
}

std::wstring OwnFileName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    const std::size_t slash = full.find_last_of(L'\\');
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

void ReportState(DWORD state) {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 3000;
    SetServiceStatus(g_statusHandle, &status);
}

DWORD WINAPI OnControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            testkit::JournalAppend(g_programName, L"ServiceControl",
                                   {g_serviceName, control == SERVICE_CONTROL_STOP ? L"stop" : L"shutdown"});
            if (control == SERVICE_CONTROL_STOP && IsStubborn(g_serviceName)) {
                testkit::JournalAppend(g_programName, L"StopIgnored", {g_serviceName});
                return NO_ERROR;
            }
            ReportState(SERVICE_STOP_PENDING);
            SetEvent(g_stopEvent);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
    g_serviceName = argc > 0 && argv[0] != nullptr ? argv[0] : L"";
    g_statusHandle = RegisterServiceCtrlHandlerExW(g_serviceName.c_str(), &OnControl, nullptr);
    if (g_statusHandle == nullptr) return;
    g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_stopEvent == nullptr) {
        ReportState(SERVICE_STOPPED);
        return;
    }
    const int moduleType = ModuleTypeOfService(g_serviceName);
    const Receiver receiver = Listen(moduleType);
    ReportState(SERVICE_RUNNING);
    testkit::JournalAppend(g_programName, L"ServiceStart", {g_serviceName});
    if (receiver.message != nullptr) {
        const HANDLE waits[] = {g_stopEvent, receiver.message};
        while (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) {
            testkit::JournalAppend(g_programName, L"ConnMessage",
                                   {g_serviceName, std::to_wstring(moduleType)});
            if (!IsStubborn(g_serviceName)) {
                ReportState(SERVICE_STOP_PENDING);
                break;
            }
            testkit::JournalAppend(g_programName, L"StopIgnored", {g_serviceName});
            ResetEvent(receiver.message);
        }
    } else {
        WaitForSingleObject(g_stopEvent, INFINITE);
    }
    testkit::JournalAppend(g_programName, L"ServiceStop", {g_serviceName});
    CloseHandle(g_stopEvent);
    g_stopEvent = nullptr;
    ReportState(SERVICE_STOPPED);
    // The receiver's objects go with this thread: the mutex is released as abandoned when it ends.
    if (receiver.message != nullptr) CloseHandle(receiver.message);
}

// "/receive N": a plain process that listens for one message to module type N, for tests.
int ReceiveOnly(const std::wstring& arguments) {
    const int moduleType = static_cast<int>(wcstol(arguments.c_str() + 9, nullptr, 10));
    const Receiver receiver = Listen(moduleType);
    if (receiver.message == nullptr) return 2;
    testkit::JournalAppend(g_programName, L"Receive", {std::to_wstring(moduleType)});
    if (WaitForSingleObject(receiver.message, kReceiverLifetimeMs) != WAIT_OBJECT_0) return 3;
    testkit::JournalAppend(g_programName, L"ConnMessage", {std::to_wstring(moduleType)});
    return 0;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    g_programName = OwnFileName();
    const std::wstring arguments = commandLine != nullptr ? commandLine : L"";
    if (arguments.rfind(L"/receive ", 0) == 0) return ReceiveOnly(arguments);
    // An own-process service ignores the name in the table: the manager passes the real one to ServiceMain.
    wchar_t emptyName[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{emptyName, &ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        testkit::JournalAppend(g_programName, L"NotAService", {std::to_wstring(GetLastError())});
        return 1;
    }
    return 0;
}

// A stand-in for each of the product's services (agent, update, real-time, Security Center helper): one
// source, copied under every service program name. It runs as a Win32 own-process service, journals its
// start and its stop with the name the service control manager gave it, and stops on SERVICE_CONTROL_STOP
// (and on a shutdown). Started outside the service control manager it journals that and exits with 1.
#include <windows.h>

#include <string>

#include "testkit/journal/journal.h"

namespace {

std::wstring g_programName;
std::wstring g_serviceName;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;
HANDLE g_stopEvent = nullptr;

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
    ReportState(SERVICE_RUNNING);
    testkit::JournalAppend(g_programName, L"ServiceStart", {g_serviceName});
    WaitForSingleObject(g_stopEvent, INFINITE);
    testkit::JournalAppend(g_programName, L"ServiceStop", {g_serviceName});
    CloseHandle(g_stopEvent);
    g_stopEvent = nullptr;
    ReportState(SERVICE_STOPPED);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    g_programName = OwnFileName();
    // An own-process service ignores the name in the table: the manager passes the real one to ServiceMain.
    wchar_t emptyName[] = L"";
    const SERVICE_TABLE_ENTRYW table[] = {{emptyName, &ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        testkit::JournalAppend(g_programName, L"NotAService", {std::to_wstring(GetLastError())});
        return 1;
    }
    return 0;
}

// qv_platform_setup.exe: the platform pieces of a sandbox machine that Wine lacks, set up inside the machine
// once their files lie in its system folder (scripts/sandbox copies them there).
//
//   qv_platform_setup install UNINSTALLER_NAME...
//       netsh.exe over the machine's own (a native DLL override); the firewall's COM objects of
//       qvtestfw.dll registered over Wine's own; combase.dll (COM security as Windows answers it) for the
//       named programs only, every other program keeping Wine's; and the Windows Firewall's service, run by
//       qvtestfwsvc.exe (the service host) under the name the firewall has on the machine's Windows
//       ("MpsSvc" from Vista on, "SharedAccess" before), starting by itself, started
//   qv_platform_setup state                 prints "SERVICE start=auto|demand|disabled state=running|stopped"
//   qv_platform_setup state running|stopped|demand|disabled
//       running   starts by itself, and runs (as on a fresh Windows)
//       stopped   starts by itself, but is stopped
//       demand    starts on demand only, and is stopped
//       disabled  disabled, and stopped
//
// Exit status 0 on success, 1 on failure, 2 for a usage error.
#include <windows.h>

#include <cstdio>
#include <string>

#include "qvn/win/unique_handle.h"
#include "testkit/platform/firewall_store.h"

namespace {

namespace fw = testkit::firewall;

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
// Upper bound for WaitForState's polling; at 50 ms between queries that is roughly 400 status
// reads before a state change counts as failed.
constexpr DWORD kStateWaitMs = 20000;

// Also returned by State for an unknown state word, so "state bogus" exits with 2, like a
// malformed command line.
int Usage() {
    std::fwprintf(stderr,
                  L"usage: qv_platform_setup install UNINSTALLER_NAME...\n"
                  L"       qv_platform_setup state [running|stopped|demand|disabled]\n");
    return kUsage;
}

// The default argument is evaluated at the call, so a caller relying on it must call Fail right
// after the failing API. Registry calls return their error rather than setting the last error, so
// those callers pass the status explicitly.
int Fail(const std::wstring& what, DWORD error = GetLastError()) {
    std::fwprintf(stderr, L"qv_platform_setup: %ls (error %lu)\n", what.c_str(), error);
    return kFailed;
}

// GetSystemDirectoryW returns the length without the terminator on success, 0 on failure, or the
// needed size when MAX_PATH is too small. The last two yield an empty string, which Install treats
// as failure.
std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring();
}

// Creates the HKCU key when missing and writes a REG_SZ whose size counts the terminating null:
// "native" is 7 wchar_t, so 14 bytes.
LONG SetText(const std::wstring& key, const wchar_t* name, const std::wstring& text) {
    HKEY opened = nullptr;
    LONG status =
        RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr);
    if (status != ERROR_SUCCESS) return status;
    status = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
    return status;
}

// Wine's load order of a module, for every program or for one program.
int Override(const std::wstring& program, const wchar_t* module, const wchar_t* order) {
    const std::wstring key = program.empty() ? std::wstring(L"Software\\Wine\\DllOverrides")
                                             : L"Software\\Wine\\AppDefaults\\" + program + L"\\DllOverrides";
    const LONG status = SetText(key, module, order);
    if (status != ERROR_SUCCESS)
        return Fail(L"the load order of " + std::wstring(module) + L" cannot be set", status);
    std::fwprintf(stdout, L"load order: %ls=%ls%ls%ls\n", module, order, program.empty() ? L"" : L" for ",
                  program.c_str());
    return kOk;
}

// The COM server's own registration, as regsvr32 makes it.
int RegisterComServer(const std::wstring& path) {
    // Does what regsvr32 does: load, call DllRegisterServer, unload. A missing export is reported
    // as E_NOINTERFACE.
    const HMODULE server = LoadLibraryW(path.c_str());
    if (server == nullptr) return Fail(L"the COM server " + path + L" does not load");
    using Register = HRESULT(STDAPICALLTYPE*)();
    const auto entry =
        reinterpret_cast<Register>(reinterpret_cast<void*>(GetProcAddress(server, "DllRegisterServer")));
    const HRESULT result = entry != nullptr ? entry() : E_NOINTERFACE;
    FreeLibrary(server);
    // The HRESULT is printed as an unsigned number through the DWORD error slot.
    if (FAILED(result))
        return Fail(L"the COM server " + path + L" does not register", static_cast<DWORD>(result));
    std::fwprintf(stdout, L"COM server registered: %ls\n", path.c_str());
    return kOk;
}

// The state is checked before the deadline, so a state reached on the last poll still counts. A
// failed QueryServiceStatus ends the wait as false at once.
bool WaitForState(SC_HANDLE service, DWORD wanted) {
    const ULONGLONG deadline = GetTickCount64() + kStateWaitMs;
    SERVICE_STATUS status{};
    while (QueryServiceStatus(service, &status)) {
        if (status.dwCurrentState == wanted) return true;
        if (GetTickCount64() >= deadline) return false;
        Sleep(50);
    }
    return false;
}

int InstallService(const std::wstring& program) {
    qvn::UniqueScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)};
    if (!manager) return Fail(L"the service manager cannot be opened");
    const std::wstring name = fw::ServiceName();
    // Quoted so that a system folder path containing blanks is read as one image path by the
    // service manager.
    const std::wstring image = L"\"" + program + L"\"";
    // CreateServiceW fails when a service of that name already exists, so a second install stops
    // here with the service manager's error.
    qvn::UniqueScHandle service{CreateServiceW(
        manager.get(), name.c_str(),
        fw::IsVistaOrLater() ? L"Windows Firewall" : L"Windows Firewall/Internet Connection Sharing (ICS)",
        SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
        image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr)};
    if (!service) return Fail(L"the service " + name + L" cannot be registered");
    // A service that is already running counts as started; WaitForState then only confirms
    // SERVICE_RUNNING.
    if (!StartServiceW(service.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
        return Fail(L"the service " + name + L" does not start");
    }
    if (!WaitForState(service.get(), SERVICE_RUNNING)) return Fail(L"the service " + name + L" does not run");
    std::fwprintf(stdout, L"firewall service %ls registered (%ls), starts by itself, running\n", name.c_str(),
                  program.c_str());
    return kOk;
}

// "other" covers boot and system start types, which the state line's documented values do not
// include.
const wchar_t* StartText(DWORD startType) {
    switch (startType) {
        case SERVICE_AUTO_START:
            return L"auto";
        case SERVICE_DEMAND_START:
            return L"demand";
        case SERVICE_DISABLED:
            return L"disabled";
        default:
            return L"other";
    }
}

// A null wanted only reports the current configuration and state. Otherwise the service is brought
// to the wanted state first, then reported.
int State(const std::wstring* wanted) {
    qvn::UniqueScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    if (!manager) return Fail(L"the service manager cannot be opened");
    const std::wstring name = fw::ServiceName();
    qvn::UniqueScHandle service{OpenServiceW(
        manager.get(), name.c_str(),
        SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG | SERVICE_START | SERVICE_STOP)};
    if (!service) return Fail(L"the firewall service " + name + L" is not registered");
    if (wanted != nullptr) {
        // Defaults fit "stopped": auto start, not running. "demand" and "disabled" change only the
        // start type; "running" only sets run.
        DWORD startType = SERVICE_AUTO_START;
        bool run = false;
        if (*wanted == L"running") {
            run = true;
        } else if (*wanted == L"demand") {
            startType = SERVICE_DEMAND_START;
        } else if (*wanted == L"disabled") {
            startType = SERVICE_DISABLED;
        } else if (*wanted != L"stopped") {
            return Usage();
        }
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service.get(), &status)) return Fail(L"the service's state cannot be read");
        // The start type is set to auto before starting because the service manager refuses to
        // start a disabled service. A service already running skips this block and gets auto at
        // the end.
        if (run && status.dwCurrentState != SERVICE_RUNNING) {
            if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr,
                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
                return Fail(L"the service's start type cannot be changed");
            }
            if (!StartServiceW(service.get(), 0, nullptr) &&
                GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
                return Fail(L"the service does not start");
            }
            if (!WaitForState(service.get(), SERVICE_RUNNING)) return Fail(L"the service does not run");
        } else if (!run) {
            if (status.dwCurrentState != SERVICE_STOPPED) {
                if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status) &&
                    GetLastError() != ERROR_SERVICE_NOT_ACTIVE) {
                    return Fail(L"the service cannot be stopped");
                }
                if (!WaitForState(service.get(), SERVICE_STOPPED)) return Fail(L"the service does not stop");
            }
        }
        // Runs for every wanted state. For "running" it rewrites auto, even when the block above
        // already did; for the others it applies the start type after the service has stopped.
        if (!ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr,
                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)) {
            return Fail(L"the service's start type cannot be changed");
        }
    }
    // Two-call pattern: the first call with no buffer fails and reports the byte count needed. The
    // buffer is raw bytes holding the structure and its strings.
    DWORD needed = 0;
    QueryServiceConfigW(service.get(), nullptr, 0, &needed);
    std::string buffer(needed, '\0');
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    SERVICE_STATUS status{};
    // A zero size means the sizing call failed for a reason other than a short buffer.
    if (needed == 0 || !QueryServiceConfigW(service.get(), config, needed, &needed) ||
        !QueryServiceStatus(service.get(), &status)) {
        return Fail(L"the service's configuration cannot be read");
    }
    // Pending states such as start or stop pending print as "changing".
    std::fwprintf(stdout, L"%ls start=%ls state=%ls\n", name.c_str(), StartText(config->dwStartType),
                  status.dwCurrentState == SERVICE_RUNNING   ? L"running"
                  : status.dwCurrentState == SERVICE_STOPPED ? L"stopped"
                                                             : L"changing");
    return kOk;
}

// Steps run in order and stop at the first failure, leaving the earlier steps' registry and COM
// changes in place.
int Install(int count, wchar_t** names) {
    const std::wstring system = SystemFolder();
    if (system.empty()) return Fail(L"the system folder is not known");
    int status = Override(L"", L"netsh.exe", L"native");
    if (status == kOk) status = Override(L"", L"combase", L"builtin");
    // The named programs get their own native combase override, which takes precedence over the
    // global builtin set just before, e.g. names "a.exe b.exe" write two AppDefaults keys.
    for (int i = 0; i < count && status == kOk; ++i) status = Override(names[i], L"combase", L"native");
    if (status == kOk) status = RegisterComServer(system + L"\\qvtestfw.dll");
    if (status == kOk) status = InstallService(system + L"\\qvtestfwsvc.exe");
    return status;
}

}  // namespace

// Subcommands are compared case-sensitively. "install" needs at least one program name, and
// "state" accepts at most one argument.
int wmain(int argc, wchar_t** argv) {
    if (argc >= 3 && std::wstring(argv[1]) == L"install") return Install(argc - 2, argv + 2);
    if (argc == 2 && std::wstring(argv[1]) == L"state") return State(nullptr);
    if (argc == 3 && std::wstring(argv[1]) == L"state") {
        const std::wstring wanted = argv[2];
        return State(&wanted);
    }
    return Usage();
}

// The product's services and drivers as the service control manager knows them.
#include <windows.h>

#include "qvn/win/unique_handle.h"
#include "testkit/inventory/collectors.h"

namespace inventory {
namespace {

using ScHandle = qvn::UniqueScHandle;

// Maps a service state code to its text; any code not listed gives "unknown".
const wchar_t* StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return L"stopped";
        case SERVICE_START_PENDING:
            return L"start pending";
        case SERVICE_STOP_PENDING:
            return L"stop pending";
        case SERVICE_RUNNING:
            return L"running";
        case SERVICE_CONTINUE_PENDING:
            return L"continue pending";
        case SERVICE_PAUSE_PENDING:
            return L"pause pending";
        case SERVICE_PAUSED:
            return L"paused";
        default:
            return L"unknown";
    }
}

// The same for the start type; a value outside the five start types gives "unknown".
const wchar_t* StartName(DWORD start) {
    switch (start) {
        case SERVICE_BOOT_START:
            return L"boot";
        case SERVICE_SYSTEM_START:
            return L"system";
        case SERVICE_AUTO_START:
            return L"auto";
        case SERVICE_DEMAND_START:
            return L"demand";
        case SERVICE_DISABLED:
            return L"disabled";
        default:
            return L"unknown";
    }
}

// Whether the service's key is still in the registry. The service manager reads its list from there
// when it starts and keeps it in memory afterwards: a service whose key was deleted directly stays
// listed until the next start, and then it is gone.
bool HasRegistryKey(const std::wstring& name) {
    const std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
    HKEY key = nullptr;
    // Only the status of the open is needed, so a key that opens is closed straight away.
    const LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key);
    if (status == ERROR_SUCCESS) RegCloseKey(key);
    // A key that exists but cannot be opened still counts as there.
    return status != ERROR_FILE_NOT_FOUND;
}

}  // namespace

ItemList CollectServices(const ProductFacts& facts) {
    ItemList items;
    // Without the script data no service name is known, so this kind holds only the error item.
    if (!facts.HaveScript()) {
        items.push_back(ErrorItem(L"the script data is missing: the service names are not known"));
        return items;
    }
    struct Wanted {
        std::wstring name;
        bool driver;
        bool managed;
    };
    std::vector<Wanted> wanted;
    auto add = [&](const wchar_t* section, const wchar_t* key, bool driver, bool managed) {
        const std::wstring name = facts.Script(section, key);
        if (!name.empty()) wanted.push_back({name, driver, managed});
    };
    add(L"AgentSrv", L"AGENT_SERVICE_NAME", false, true);
    add(L"UpdateSrv", L"UPDATE_SERVICE_NAME", false, false);
    add(L"RealTimeSrv", L"REALTIME_SRV_REGIST_NAME", false, false);
    add(L"WSSrv", L"WS_SERVICE_NAME", false, false);
    for (const wchar_t* key :
         {L"REALTIME_DRV_NAME", L"FIREWALL_DRV_NAME", L"FIREWALLN_DRV_NAME", L"FIREWALLNMP_DRV_NAME",
          L"PROCESS_DRV_NAME", L"FIREWALLWFP_DRV_NAME", L"CONSTANT_DRV_NAME", L"REALTIME_TEMP_DRV_NAME"}) {
        add(L"RealTimeSrv", key, true, false);
    }

    ScHandle manager{OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)};
    // If the manager cannot be opened, no service can be queried, so the kind ends with this one
    // error item.
    if (!manager) {
        items.push_back(
            ErrorItem(L"cannot open the service control manager: error " + std::to_wstring(GetLastError())));
        return items;
    }
    for (const Wanted& service : wanted) {
        ScHandle handle{
            OpenServiceW(manager.get(), service.name.c_str(), SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG)};
        if (!handle) {
            const DWORD error = GetLastError();
            // A service that does not exist is simply absent from the list. Any other failure,
            // such as denied access, becomes an error item, and the loop goes on.
            if (error != ERROR_SERVICE_DOES_NOT_EXIST) {
                items.push_back(ErrorItem(L"cannot open the service " + service.name + L": error " +
                                          std::to_wstring(error)));
            }
            continue;
        }
        JsonObject item;
        item.Text("name", service.name).Text("kind", service.driver ? L"driver" : L"service");

        DWORD needed = 0;
        // The first call passes no buffer, to learn the size in needed. Its result is not checked,
        // since the second call decides whether "start" and "image" are written.
        QueryServiceConfigW(handle.get(), nullptr, 0, &needed);
        // The extra struct size keeps the buffer at least one struct large even when needed comes
        // back 0.
        std::vector<BYTE> buffer(needed + sizeof(QUERY_SERVICE_CONFIGW));
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (QueryServiceConfigW(handle.get(), config, static_cast<DWORD>(buffer.size()), &needed)) {
            item.Text("start", StartName(config->dwStartType))
                .Text("image", config->lpBinaryPathName != nullptr ? config->lpBinaryPathName : L"");
        } else {
            item.Null("start");
        }

        SERVICE_STATUS_PROCESS status{};
        DWORD size = 0;
        // SC_STATUS_PROCESS_INFO fills a SERVICE_STATUS_PROCESS. On failure "state" is null and no
        // "pid" is written.
        if (QueryServiceStatusEx(handle.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                 sizeof(status), &size)) {
            item.Text("state", StateName(status.dwCurrentState)).Number("pid", status.dwProcessId);
        } else {
            item.Null("state");
        }
        // Checked for every opened service, so a service the manager still lists after its key was
        // deleted shows "inRegistry": false.
        item.Boolean("inRegistry", HasRegistryKey(service.name));
        item.Text("owner", L"services");
        // The field appears only when true; an unmanaged service carries no "managed" field at
        // all.
        if (service.managed) item.Boolean("managed", true);
        items.push_back(item.Json());
    }
    return items;
}

}  // namespace inventory

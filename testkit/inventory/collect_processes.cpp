// The product's programs that are running: every process whose program lies in the product folder or in
// the management agent's program folder.
#include <windows.h>
#include <tlhelp32.h>

#include "qvn/win/unique_handle.h"
#include "testkit/inventory/collectors.h"

namespace inventory {

// Walks a snapshot of all processes and keeps those whose image path lies below the product folder
// or the agent's program folder; agent processes are marked managed.
ItemList CollectProcesses(const ProductFacts& facts) {
    ItemList items;
    const std::wstring agentFolder = facts.Subfolder(L"PROGRAM_FILES", L"QSM_FOLDER");
    qvn::UniqueFile snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)};
    if (!snapshot) {
        items.push_back(ErrorItem(L"cannot list the processes: error " + std::to_wstring(GetLastError())));
        return items;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        // Skips this process and PID 0, the idle process.
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
        qvn::UniqueHandle process{OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID)};
        // A process that cannot be opened, such as a protected one or one that has exited, is
        // skipped without an error item.
        if (!process) continue;
        wchar_t path[MAX_PATH * 2] = {};
        DWORD length = MAX_PATH * 2;
        // When the image path cannot be read or does not fit the buffer, the process is skipped.
        if (!QueryFullProcessImageNameW(process.get(), 0, path, &length)) continue;
        // The agent folder is tested first so that its programs are the ones marked managed.
        const bool agent = StartsWithFolder(path, agentFolder);
        if (!agent && !StartsWithFolder(path, facts.productFolder)) continue;
        JsonObject item;
        item.Text("name", entry.szExeFile).Number("pid", entry.th32ProcessID).Text("path", path);
        item.Text("owner", L"processes");
        if (agent) item.Boolean("managed", true);
        items.push_back(item.Json());
    }
    return items;
}

}  // namespace inventory

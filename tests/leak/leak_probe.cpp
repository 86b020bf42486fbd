// Which call leaves a thread, a handle or heap memory behind: each case repeats one piece of a product
// module's use, N times in this one process, and prints the handles, threads and heap bytes after every
// repetition and the growth per repetition from the first to the last. The pieces: Windows' trust
// verdict alone, the signer's name alone, the whole signer check, the module's load and free without the
// signer check, the module's own start and stop, and a whole connector use as the removal makes it.
//
// Runs in a sandbox machine with the stand-in product installed (tests/leak/leak.sh --probe), or anywhere
// the modules are given:
//
//   qv_leak_probe.exe [REPEATS] [CASE...]     env QV_PROBE_FOLDER=product folder (C:\Program Files\Qelvo)
//                                             env QV_PROBE_BLOCKS=1 lists the largest heap blocks left
//
// The threads a case left running are listed with their description and the module of their start
// address: a thread the system starts for itself names its system library there.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "modules/config_connector.h"
#include "modules/pm_connector.h"
#include "qvn/win/certificate_tool.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/signature_reader.h"
#include "tests/leak/process_figures.h"

namespace {

struct Sample {
    DWORD handles = 0;
    std::size_t threads = 0;
    long long heapBytes = 0;
};

Sample Take() {
    Sample sample;
    sample.handles = leaktest::CountHandles();
    sample.threads = leaktest::ThreadIds().size();
    sample.heapBytes = static_cast<long long>(leaktest::MeasureHeaps().bytes);
    return sample;
}

std::wstring Environment(const wchar_t* name, const wchar_t* fallback) {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value) : std::wstring(fallback);
}

// A thread of this process: whether it runs, its description (Windows 10 and Wine name some of their own
// threads) and the module and offset of its start address.
std::wstring DescribeThread(DWORD id) {
    using DescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION | SYNCHRONIZE, FALSE, id);
    if (thread == nullptr) return L"(cannot be opened)";
    std::wstring text = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0 ? L"ended" : L"running";
    const auto describe = reinterpret_cast<DescriptionFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    PWSTR description = nullptr;
    if (describe != nullptr && SUCCEEDED(describe(thread, &description)) && description != nullptr) {
        text += L" \"" + std::wstring(description) + L"\"";
        LocalFree(description);
    }
    text += leaktest::ThreadStartText(thread);
    CloseHandle(thread);
    return text;
}

// The process monitor's connector pattern with the signer check left out: a declaration of this program's
// own, so the product's connectors keep their check.
constexpr const char* kMonitorExports[] = {"Initialize", "Uninitialize", "GetProcesses", "ReleaseProcesses"};
constexpr ConnectorDeclaration kUncheckedMonitor{L"REALTIME_WATCH_FOLDER", L"PROCESS_MONITOR_MODULE",
                                                 kMonitorExports, false};

class UncheckedMonitor : public ModuleConnector {
  public:
    UncheckedMonitor() : ModuleConnector(kUncheckedMonitor) {}
    // Loads the module from the product folder, optionally starts it and takes and hands back its
    // process list, and unloads it.
    bool Use(bool start);
};

struct Case {
    const char* name;
    std::function<bool()> step;  // false when the step failed: its figures would measure nothing
};

// Runs the case REPEATS times and prints the figures. The first repetition loads and caches what the
// process keeps (system libraries, the trust providers), so the growth is counted from it to the last.
void RunCase(const Case& one, int repeats, bool listBlocks) {
    std::printf("== %s, %d repetitions\n", one.name, repeats);
    const Sample before = Take();
    std::set<DWORD> threadsAfterFirst;
    std::set<std::uintptr_t> handlesAfterFirst;
    std::map<std::uintptr_t, std::size_t> blocksAfterFirst;
    std::vector<Sample> samples;
    for (int i = 1; i <= repeats; ++i) {
        if (!one.step()) {
            std::printf("   repetition %d failed (error %lu); the case is not measured\n", i, GetLastError());
            return;
        }
        // What the first repetition left is kept before its figures are taken, so that keeping it does
        // not show as growth of the later ones.
        if (i == 1) {
            threadsAfterFirst = leaktest::ThreadIds();
            handlesAfterFirst = leaktest::HandleValues();
            if (listBlocks) blocksAfterFirst = leaktest::HeapBlocks();
        }
        samples.push_back(Take());
        const Sample& now = samples.back();
        std::printf("   %2d: handles %lu, threads %zu, heap %lld bytes\n", i, now.handles, now.threads,
                    now.heapBytes);
    }
    const Sample& first = samples.front();
    const Sample& last = samples.back();
    const double spans = repeats > 1 ? repeats - 1 : 1;
    std::printf("   first repetition: handles %+ld, threads %+ld, heap %+lld bytes\n",
                static_cast<long>(first.handles) - static_cast<long>(before.handles),
                static_cast<long>(first.threads) - static_cast<long>(before.threads),
                first.heapBytes - before.heapBytes);
    std::printf("   per further repetition: handles %+.2f, threads %+.2f, heap %+.0f bytes\n",
                (static_cast<double>(last.handles) - first.handles) / spans,
                (static_cast<double>(last.threads) - static_cast<double>(first.threads)) / spans,
                static_cast<double>(last.heapBytes - first.heapBytes) / spans);
    // On request, the largest heap blocks that appeared after the first repetition and stayed: their sizes
    // and first bytes tell whose they are.
    if (listBlocks) {
        std::multimap<std::size_t, std::uintptr_t, std::greater<>> newBlocks;
        for (const auto& [address, size] : leaktest::HeapBlocks()) {
            const auto found = blocksAfterFirst.find(address);
            if (found == blocksAfterFirst.end() || found->second != size) newBlocks.emplace(size, address);
        }
        int shown = 0;
        for (const auto& [size, address] : newBlocks) {
            if (shown++ >= 4) break;
            const auto* bytes = reinterpret_cast<const unsigned char*>(address);
            std::printf("   new heap block of %zu bytes at %#llx:", size,
                        static_cast<unsigned long long>(address));
            for (std::size_t i = 0; i < 16 && i < size; ++i) std::printf(" %02x", bytes[i]);
            std::printf("\n");
        }
        if (newBlocks.size() > 4) std::printf("   ... %zu new heap blocks in all\n", newBlocks.size());
    }
    int newHandles = 0;
    for (const std::uintptr_t value : leaktest::HandleValues()) {
        if (handlesAfterFirst.count(value) != 0) continue;
        if (newHandles++ >= 4) continue;
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        std::wstring what = leaktest::HandleTypeAndName(handle);
        if (what.rfind(L"Thread", 0) == 0) {
            const DWORD id = GetThreadId(handle);
            what += L" id " + std::to_wstring(id) + L" of process " +
                    std::to_wstring(GetProcessIdOfThread(handle));
            if (id == GetCurrentThreadId()) what += L" (this program's own thread)";
            what += L": " + DescribeThread(id);
        }
        std::printf("   new handle %#llx: %ls\n", static_cast<unsigned long long>(value), what.c_str());
    }
    if (newHandles > 4) std::printf("   ... and %d more new handles\n", newHandles - 4);
    int listed = 0;
    for (DWORD id : leaktest::ThreadIds()) {
        if (threadsAfterFirst.count(id) != 0) continue;
        if (listed++ < 3) std::printf("   new thread %lu: %ls\n", id, DescribeThread(id).c_str());
    }
    if (listed > 3) std::printf("   ... and %d more new threads\n", listed - 3);
    std::fflush(stdout);
}

std::wstring g_monitorPath;

bool UncheckedMonitor::Use(bool start) {
    if (!LoadModuleFromPath(g_monitorPath)) return false;
    bool ok = true;
    if (start) {
        using NoArgumentFn = int(__cdecl*)();
        using ListFn = int(__cdecl*)(void**);
        using ReleaseFn = int(__cdecl*)(void*);
        void* list = nullptr;
        ok = CallSlot<NoArgumentFn>(0, 0) != 0 && CallSlot<ListFn>(2, 0, &list) != 0 && list != nullptr;
        if (list != nullptr) CallSlot<ReleaseFn>(3, 0, list);
        CallSlot<NoArgumentFn>(1, 0);
    }
    UnloadModule();
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int repeats = argc > 1 ? std::max(2, _wtoi(argv[1])) : 10;
    std::set<std::string> wanted;
    for (int i = 2; i < argc; ++i) {
        char name[64] = {};
        std::snprintf(name, sizeof name, "%ls", argv[i]);
        wanted.insert(name);
    }
    qvn::RemoveCurrentDirectoryFromDllSearch();
    const std::wstring folder = Environment(L"QV_PROBE_FOLDER", L"C:\\Program Files\\Qelvo");
    const std::wstring monitorPath = folder + L"\\RealtimeWatch\\qvpm.qvm";
    g_monitorPath = monitorPath;
    // The heap blocks a case left are listed on request only: the list of blocks is itself kept on the heap.
    const bool listBlocks = !Environment(L"QV_PROBE_BLOCKS", L"").empty();
    const std::wstring configPath = folder + L"\\Util\\qvconfig.qvm";
    std::printf("process monitor module: %ls\nconfiguration module: %ls\n", monitorPath.c_str(),
                configPath.c_str());

    const std::vector<Case> cases{
        {"idle (the measuring alone)", [] { return true; }},
        {"trust verdict alone (WinVerifyTrust, verify and close)",
         [&] { return qvn::VerifyFileSignature(monitorPath) == 0; }},
        {"signer name alone (CryptQueryObject and the certificate's name)",
         [&] {
             qvn::CertificateToolEx::Options options;
             options.Set(qvn::CertificateToolEx::kSignerName);
             qvn::CertificateToolEx::SignatureInformation info;
             const qvn::CertificateToolEx::FileObejct file(monitorPath.c_str());
             return qvn::CertificateToolEx::GetSignatureInformation(&file, options, info) ==
                        qvn::CertificateToolEx::kSuccess &&
                    !info.signerName.empty();
         }},
        {"signer check (IsSignedByProductSigner)", [&] { return qvn::IsSignedByProductSigner(monitorPath); }},
        {"module load and free, no signer check",
         [&] {
             HMODULE module = qvn::LoadModuleByFullPath(monitorPath);
             return module != nullptr && FreeLibrary(module) != FALSE;
         }},
        {"module load, its Initialize and Uninitialize, free; no signer check",
         [&] {
             HMODULE module = qvn::LoadModuleByFullPath(monitorPath);
             if (module == nullptr) return false;
             using Fn = int(__cdecl*)();
             const auto start =
                 reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, "Initialize")));
             const auto stop =
                 reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, "Uninitialize")));
             const bool started = start != nullptr && stop != nullptr && start() != 0;
             if (started) stop();
             return FreeLibrary(module) != FALSE && started;
         }},
        {"signer check, then module load and free",
         [&] {
             if (!qvn::IsSignedByProductSigner(monitorPath)) return false;
             HMODULE module = qvn::LoadModuleByFullPath(monitorPath);
             return module != nullptr && FreeLibrary(module) != FALSE;
         }},
        {"connector load and unload, no signer check (every export bound)",
         [&] {
             UncheckedMonitor monitor;
             return monitor.Use(false);
         }},
        {"connector load, module's Initialize, process list, Uninitialize, unload; no signer check",
         [&] {
             UncheckedMonitor monitor;
             return monitor.Use(true);
         }},
        {"process monitor connector, load and unload only (signer check, load, bind, free)",
         [&] {
             PmModuleConnector monitor;
             if (monitor.LoadFromPath(monitorPath) != 1) return false;
             monitor.Unload();
             return true;
         }},
        {"process monitor connector, whole use (signer check, load, start, process list, finish)",
         [&] {
             PmModuleConnector monitor;
             if (monitor.LoadFromPath(monitorPath) != 1 || monitor.Initialize() == 0) return false;
             ProcessMap processes;
             const bool listed = monitor.GetProcessMap(processes) != 0 && !processes.empty();
             monitor.Finish();
             return listed;
         }},
        {"configuration connector, whole use (signer check, load, start, unload)",
         [&] {
             ConfigConnector config;
             const int started = config.LoadFromPath(configPath);
             config.Unload();
             return started != 0;
         }},
    };
    int index = 0;
    for (const Case& one : cases) {
        const std::string key = std::to_string(index++);
        if (wanted.empty() || wanted.count(key) != 0) RunCase(one, repeats, listBlocks);
    }
    return 0;
}

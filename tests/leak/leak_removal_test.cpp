// The whole removal sequence, run again and again in one process on a machine where the stand-in
// product is installed anew before each run: the handles, the private memory and the loaded modules of
// the process come back to the figures they had after the first run. Each uninstaller run is a process
// of its own, so a leak inside one run never shows in the soak; it shows here.
//
// Runs inside a sandbox machine (tests/leak/leak.sh makes it and installs the product once), from the
// product folder like the uninstaller: the product's modules are loaded from the program's own folder.
//
//   qv_leak_removal_tests.exe --gtest_... [env QV_LEAK_RUNS=N] [env QV_LEAK_SOURCE=B:\]
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <map>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/install_control.h"
#include "tests/win/engine/seamed_control.h"
#include "modules/path_module.h"
#include "tests/leak/process_figures.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_value.h"

namespace {

constexpr wchar_t kProductFolder[] = L"C:\\Program Files\\Qelvo";
constexpr DWORD kInstallBoundMs = 5 * 60 * 1000;
// Windows and Wine keep caches that grow a little on their own (the loader's tables, COM's class cache):
// a leak of one buffer per run shows well above this over the runs.
constexpr long long kHeapGrowthBoundBytes = 64 * 1024;

struct Figures {
    DWORD handles = 0;
    unsigned long long heapBytes = 0;
    unsigned long long heapBlocks = 0;
    std::size_t modules = 0;
    DWORD gdiObjects = 0;
    DWORD userObjects = 0;
};

// A thread: whether it still runs, and the module its start address lies in (who started it).
std::wstring ThreadText(HANDLE thread) {
    std::wstring text = WaitForSingleObject(thread, 0) == WAIT_OBJECT_0 ? L"(ended)" : L"(running)";
    // A thread of another process (a program the run started) is named by its process's program.
    const DWORD owner = GetProcessIdOfThread(thread);
    if (owner != GetCurrentProcessId()) {
        wchar_t image[MAX_PATH] = {};
        DWORD length = MAX_PATH;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, owner);
        if (process != nullptr) {
            if (!QueryFullProcessImageNameW(process, 0, image, &length)) image[0] = L'\0';
            CloseHandle(process);
        }
        return text + L" of process " + std::to_wstring(owner) + L" " + image;
    }
    return text + leaktest::ThreadStartText(thread);
}

std::map<std::uintptr_t, std::wstring> DescribeHandles() {
    std::map<std::uintptr_t, std::wstring> handles;
    for (const std::uintptr_t value : leaktest::HandleValues()) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        std::wstring what = leaktest::HandleTypeAndName(handle);
        if (what.rfind(L"Thread", 0) == 0) what += ThreadText(handle);
        handles[value] = what;
    }
    return handles;
}

Figures Measure() {
    Figures figures;
    HANDLE self = GetCurrentProcess();
    figures.handles = leaktest::CountHandles();
    const leaktest::HeapFigures heap = leaktest::MeasureHeaps();
    figures.heapBytes = heap.bytes;
    figures.heapBlocks = heap.blocks;
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    if (EnumProcessModules(self, modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                           &needed)) {
        figures.modules = needed / sizeof(HMODULE);
    }
    figures.gdiObjects = GetGuiResources(self, GR_GDIOBJECTS);
    figures.userObjects = GetGuiResources(self, GR_USEROBJECTS);
    return figures;
}

std::wstring Environment(const wchar_t* name, const wchar_t* fallback) {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value) : std::wstring(fallback);
}

// The stand-in installer puts the whole product on the machine again, as a process of its own.
DWORD InstallProduct() {
    const std::wstring source = Environment(L"QV_LEAK_SOURCE", L"B:\\");
    const std::wstring installer = source + L"testkit\\installer\\qv_setup.exe";
    testsupport::ChildProcess setup = testsupport::ChildProcess::Start(
        installer, testsupport::QuotedCommandLine(installer, L"--source " + source + L" --product-type 1"),
        {.flags = CREATE_NO_WINDOW});
    if (!setup.started()) return setup.error();
    // An installer still running at the bound is ended when its owner goes.
    if (!setup.WaitForExit(kInstallBoundMs)) return STILL_ACTIVE;
    return setup.ExitCode().value_or(STILL_ACTIVE);
}

// With QV_LEAK_STEPS set, every step that changes the handle count is named, with the count after it.
DWORD g_handlesBeforeStep = 0;
std::wstring g_previousStep;
void NoteStepHandles(const wchar_t* step) {
    const DWORD now = leaktest::CountHandles(0x2000);
    if (!g_previousStep.empty() && now != g_handlesBeforeStep) {
        std::printf("  %ls: handles %lu -> %lu\n", g_previousStep.c_str(), g_handlesBeforeStep, now);
    }
    g_handlesBeforeStep = now;
    g_previousStep = step;
}

// One removal as the uninstaller runs it: the path module started for the product folder, the whole
// sequence, the path module released.
void RemoveProduct() {
    const bool noteSteps = !Environment(L"QV_LEAK_STEPS", L"").empty();
    if (noteSteps) TestSeams().stepObserver = &NoteStepHandles;
    PathModule::Initialize(0, kProductFolder);
    {
        SeamedControl engine;
        engine.UnInstall();
    }
    PathModule::Unload();
    if (noteSteps) {
        NoteStepHandles(L"");
        g_previousStep.clear();
        TestSeams().stepObserver = nullptr;
    }
}

// The installation's record of the product folder: written by the installer, deleted by every removal.
bool ProductRecorded() {
    return testsupport::ReadRegistryValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vantorr\\Qelvo", L"RootDir",
                                          KEY_WOW64_64KEY)
        .has_value();
}

TEST(RepeatedRemoval, HandlesMemoryAndModulesReturnToTheirFiguresAfterTheFirstRun) {
    const int runs = std::max(3, _wtoi(Environment(L"QV_LEAK_RUNS", L"6").c_str()));
    ASSERT_TRUE(ProductRecorded()) << "the product is not installed in this machine";

    std::vector<Figures> figures;
    std::map<std::uintptr_t, std::wstring> settledHandles;
    for (int run = 1; run <= runs; ++run) {
        if (run > 1) {
            const DWORD installed = InstallProduct();
            ASSERT_EQ(installed, 0u) << "the product could not be installed again before run " << run;
            ASSERT_TRUE(ProductRecorded());
        }
        RemoveProduct();
        EXPECT_FALSE(ProductRecorded()) << "run " << run << " did not remove the product";
        figures.push_back(Measure());
        const Figures& now = figures.back();
        std::printf("run %d: handles %lu, heap %llu bytes in %llu blocks, modules %zu, GDI %lu, USER %lu\n",
                    run, now.handles, now.heapBytes, now.heapBlocks, now.modules, now.gdiObjects,
                    now.userObjects);
        std::fflush(stdout);
        if (run == 2) settledHandles = DescribeHandles();
    }

    // The first run loads what the process keeps for good (system libraries, COM); from the second on the
    // figures must stay where they are.
    const Figures& settled = figures[1];
    const Figures& last = figures.back();
    EXPECT_LE(last.handles, settled.handles) << "handles grew from run 2 to run " << runs;
    if (last.handles > settled.handles) {
        for (const auto& [value, what] : DescribeHandles()) {
            if (settledHandles.count(value) == 0)
                std::printf("  left open: %#llx %ls\n", static_cast<unsigned long long>(value), what.c_str());
        }
    }
    EXPECT_EQ(last.modules, settled.modules) << "modules stayed loaded from run 2 to run " << runs;
    EXPECT_LE(last.gdiObjects, settled.gdiObjects);
    EXPECT_LE(last.userObjects, settled.userObjects);
    EXPECT_LE(static_cast<long long>(last.heapBytes) - static_cast<long long>(settled.heapBytes),
              kHeapGrowthBoundBytes)
        << "heap memory in use grew from run 2 to run " << runs;
}

}  // namespace

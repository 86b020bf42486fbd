// The process-monitor connector against the stand-in module and its variants: loading and completeness,
// the process map with real parent ids and paths, ending a process, and unloading.
#include "modules/pm_connector.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "guard_folders.h"
#include "qvn/core/text_encoding.h"
#include "standin_folders.h"
#include "tests/support/child_process.h"

namespace {

// A null module handle makes GetModuleFileNameW give the path of the test executable itself.
std::wstring OwnPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Each case uses a fresh connector. LoadFromPath must return 1 only for a module that loads, and
// Handle must be non-null exactly then. Completeness is judged separately: the partial module
// loads but is not complete, while the unsigned module, the missing file and the empty path do not
// load at all.
TEST(PmModuleConnectorTest, LoadsOnlyTheMakersModuleAndJudgesCompleteness) {
    guardtest::SharedProduct();
    struct Case {
        std::wstring path;
        int loads;
        bool complete;
    };
    const Case cases[] = {
        {guardtest::StandinProcessMonitor(), 1, true},
        // Older modules lack four entry points that the uninstaller does not need.
        {guardtest::ProcessMonitorVariant(L"old"), 1, true},
        {guardtest::ProcessMonitorVariant(L"partial"), 1, false},
        {guardtest::ProcessMonitorVariant(L"unsigned"), 0, false},
        {pathtest::ScratchFolder() + L"\\missing\\qvpm.qvm", 0, false},
        {L"", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        PmModuleConnector monitor;
        EXPECT_EQ(monitor.LoadFromPath(c.path), c.loads);
        EXPECT_EQ(monitor.IsComplete(), c.complete);
        EXPECT_EQ(monitor.Handle() != nullptr, c.loads == 1);
    }
}

// Load takes no path, so the test finds which file it opened by asking Windows for the loaded
// module's file name and comparing it, without case, against the shared product's RealtimeWatch
// folder.
TEST(PmModuleConnectorTest, LoadsFromTheProductsRealtimeWatchFolder) {
    guardtest::SharedProduct();
    PmModuleConnector monitor;
    ASSERT_EQ(monitor.Load(), 1);
    EXPECT_TRUE(monitor.IsComplete());
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(monitor.Handle(), path, MAX_PATH);
    EXPECT_TRUE(qvn::EqualsIgnoreAsciiCase(path, guardtest::SharedProduct() + L"\\RealtimeWatch\\qvpm.qvm"));
}

TEST(PmModuleConnectorTest, ProcessMapCarriesParentsAndPathsAndKillEndsTheProcess) {
    guardtest::SharedProduct();
    PmModuleConnector monitor;
    ASSERT_EQ(monitor.LoadFromPath(guardtest::StandinProcessMonitor()), 1);
    ASSERT_NE(monitor.Initialize(), 0);
    EXPECT_NE(monitor.IsInitialized(), 0);

    // A child of this process, held before it runs any code of its own.
    const std::wstring child = guardtest::OriginChild();
    testsupport::ChildProcess process = testsupport::ChildProcess::Start(
        child, testsupport::QuotedCommandLine(child, L""), {.flags = CREATE_SUSPENDED});
    ASSERT_TRUE(process.started()) << process.error();

    const std::size_t mark = pathtest::JournalMark();
    ProcessMap processes;
    processes[1].exePath = L"left over";
    ASSERT_NE(monitor.GetProcessMap(processes), 0);
    ASSERT_EQ(processes.count(process.id()), 1u);
    const ProcessRecord& record = processes[process.id()];
    EXPECT_EQ(record.parentProcessId, GetCurrentProcessId());
    EXPECT_TRUE(qvn::EqualsIgnoreAsciiCase(record.exePath, child));
    // The suspended child is expected to have kind 1 and at least one thread.
    EXPECT_EQ(record.kind, 1u);
    EXPECT_FALSE(record.threadIds.empty());
    ASSERT_EQ(processes.count(GetCurrentProcessId()), 1u);
    EXPECT_TRUE(qvn::EqualsIgnoreAsciiCase(processes[GetCurrentProcessId()].exePath, OwnPath()));
    // The module's own list went back to it.
    bool released = false;
    // Any entry named ReleaseProcesses since the mark sets the flag; these entries come only from
    // the GetProcessMap call.
    for (const auto& entry : pathtest::JournalSince(mark))
        released |= entry.exportName == L"ReleaseProcesses";
    EXPECT_TRUE(released);

    std::wstring path;
    EXPECT_TRUE(monitor.GetExePathByPid(process.id(), path));
    EXPECT_TRUE(qvn::EqualsIgnoreAsciiCase(path, child));

    // Ending the suspended child must report 1, and its exit code is then expected to be 1.
    EXPECT_EQ(monitor.KillProcessByPid(process.id()), 1);
    EXPECT_TRUE(process.WaitForExit(10000));
    EXPECT_EQ(process.ExitCode(), std::optional<DWORD>(1u));

    // The idle pseudo-process has no image and cannot be ended.
    EXPECT_FALSE(monitor.GetExePathByPid(0, path));
    EXPECT_EQ(path, L"");
    EXPECT_EQ(monitor.KillProcessByPid(0), 0);
}

// After Finish, the journal since the mark must hold exactly one call, Uninitialize, and no slot
// below kSlotCount may stay bound.
TEST(PmModuleConnectorTest, FinishUninitialisesAndForgetsEveryEntryPoint) {
    guardtest::SharedProduct();
    PmModuleConnector monitor;
    ASSERT_EQ(monitor.LoadFromPath(guardtest::StandinProcessMonitor()), 1);
    ASSERT_NE(monitor.Initialize(), 0);
    const std::size_t mark = pathtest::JournalMark();
    monitor.Finish();
    EXPECT_EQ(monitor.Handle(), nullptr);
    EXPECT_FALSE(monitor.IsComplete());
    for (std::size_t slot = 0; slot < PmModuleConnector::kSlotCount; ++slot)
        EXPECT_FALSE(monitor.IsBound(slot));
    const auto calls = pathtest::JournalSince(mark);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].exportName, L"Uninitialize");

    // Without the module every call answers 0 and the map stays empty.
    ProcessMap processes;
    // An entry placed before the call shows that a failing GetProcessMap empties the map rather
    // than leaving it as it was.
    processes[4].kind = 1;
    EXPECT_EQ(monitor.GetProcessMap(processes), 0);
    EXPECT_TRUE(processes.empty());
    EXPECT_EQ(monitor.KillProcessByPid(GetCurrentProcessId()), 0);
    EXPECT_EQ(monitor.Initialize(), 0);
}

}  // namespace

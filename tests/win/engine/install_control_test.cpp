/*
 * Drives the install control's removal and install preparation through SeamedControl, with its
 * seams swapped for recording functions. The step observer appends each step name to g_steps, the
 * clock's pause appends to g_sleeps instead of sleeping, and the trace mask points at the
 * fixture's mask_. A TestTraceViewer in this process collects the step lines the removal writes,
 * and WaitNotingPercent notes the progress value at each one. Each test installs whatever extra
 * seams it needs; TearDown clears them and the cached workstation version so the next test starts
 * fresh. The last test swaps the in-process viewer for qvtool trace running as a second process.
 */
#include "engine/install_control.h"
#include "tests/win/engine/seamed_control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "context/product_ownership.h"
#include "context/step_line.h"
#include "qvn/win/clock.h"
#include "qvn/win/step_trace.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_trace_viewer.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Filled by the step observer in SetUp order; tests clear it before each run they compare.
std::vector<std::wstring> g_steps;
void RecordStep(const wchar_t* name) { g_steps.emplace_back(name); }

// RecordSleep only records the length, so a removal's or installation's pauses cost no real time.
std::vector<DWORD> g_sleeps;
void RecordSleep(DWORD milliseconds) { g_sleeps.push_back(milliseconds); }
// Only the pause is replaced; the clock's other members stay at their defaults.
constexpr qvn::Clock kRecordingClock{.pause = &RecordSleep};

// The writer takes the viewer's mutex and then waits for its buffer right before each line: the progress
// value at the wait for the buffer is the value the line was written under. The clock's other waits (for
// a mutex, for a program to end) have other bounds.
const InstallControl* g_control = nullptr;
std::vector<LONG> g_percentAtLine;
// Only the buffer wait is bounded by kTraceViewerWaitMs, so only those waits note a value; mutex
// and process waits pass through unrecorded. The handle is still really waited on, so the viewer
// keeps working. While g_control is null nothing is noted.
DWORD WaitNotingPercent(HANDLE handle, DWORD milliseconds) {
    if (g_control != nullptr && milliseconds == qvn::kTraceViewerWaitMs) {
        g_percentAtLine.push_back(g_control->context.percent.load());
    }
    return WaitForSingleObject(handle, milliseconds);
}
// Installed only after g_control is set, so the first line's wait already sees the control.
constexpr qvn::Clock kNotingClock{.pause = &RecordSleep, .waitForObject = &WaitNotingPercent};

int g_queries = 0;
DWORD g_major = 0;
bool g_answer = false;
// Counts every query and answers g_major.0 with g_answer as success; on false the engine must
// ignore major and minor.
bool FakeWorkstation(DWORD& major, DWORD& minor) {
    ++g_queries;
    major = g_major;
    minor = 0;
    return g_answer;
}

class InstallControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_steps.clear();
        g_sleeps.clear();
        g_percentAtLine.clear();
        TestSeams().stepObserver = &RecordStep;
        // Every test starts on the recording clock; tests that note progress replace it after
        // setting g_control.
        qvn::SetClockForTesting(&kRecordingClock);
        qvn::SetTraceMaskForTesting(&mask_);
    }
    void TearDown() override {
        TestSeams().stepObserver = nullptr;
        qvn::SetClockForTesting(nullptr);
        // The workstation seam and its cached answer are both reset, or a later test would reuse
        // this test's version.
        TestSeams().workstationVersion = nullptr;
        TestSeams().scriptLookup = nullptr;
        engine::ResetWorkstationVersionForTesting();
        qvn::SetTraceMaskForTesting(nullptr);
        // Cleared so a clock left installed by a later test cannot read a control that no longer
        // exists.
        g_control = nullptr;
    }

    // Bit 26 switches on the step category, which is why every record below carries category 26;
    // setting it to 0 turns the lines off.
    volatile std::uint32_t mask_ = 1u << 26;
};

// On a machine without the product's script data no service is named: the lines below are the ones
// every removal writes, in this order, with the progress value each is written under.
const std::pair<const wchar_t*, LONG> kUnconditionalLines[] = {
    {L"UnInstall()", 0},
    {L"Delete  Registry.", 10},
    {L"Unregistry context menu.", 10},
    {L"Delete boot execute", 10},
    {L"Delete FeatureBrowserEmulation", 10},
    {L"KillAllProcess()", 20},
    {L"unInstallSecurityCenter", 30},
    {L"KillAllProcess(ALL)", 30},
    {L"UninstallFW", 30},
    {L"DeleteRansomeware Trap", 40},
    {L"Delete DesktopIcon", 40},
    {L"Delete StartupIcon", 40},
    {L"Delete QuickLaunchIcon", 40},
    {L"Delete ProgramMenu", 40},
    {L"Delete ControlPanel Info(Registry)", 50},
    {L"Delete QELVO Info(+Run Info)", 50},
    {L"unInstallWinFirewall", 60},
    {L"UnloadRealtimeDriver", 60},
    {L"Remove Service", 60},
    {L"UninstallDriver", 60},
    {L"Remove System32 Qelvo File", 60},
    {L"TrayRefresh", 60},
    {L"DeleteProductFile", 80},
    {L"DeleteAgentSrvFile", 80},
};

// The viewer must be running before UnInstall, or the lines written before it starts are lost.
TEST_F(InstallControlTest, UnInstallWritesTheStepLinesInOrderWhileProgressReaches100) {
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    viewer.Start();
    SeamedControl control;
    g_control = &control;
    qvn::SetClockForTesting(&kNotingClock);

    control.UnInstall();
    viewer.Stop();

    std::vector<std::wstring> expectedLines;
    std::vector<LONG> expectedPercent;
    for (const auto& [line, percent] : kUnconditionalLines) {
        expectedLines.emplace_back(line);
        expectedPercent.push_back(percent);
    }
    EXPECT_THAT(viewer.Messages(), ElementsAreArray(expectedLines));
    // Progress is read before each line is written, so "UnInstall()" shows 0 and the last line
    // shows 80. The final rise to 100 happens after the last line and is only seen in the check
    // below.
    EXPECT_THAT(g_percentAtLine, ElementsAreArray(expectedPercent));
    EXPECT_EQ(static_cast<LONG>(control.context.percent), 100);
    // Each record must come from this process under category 26, matching the prefix qvtool writes
    // in the last test.
    for (const auto& record : viewer.Records()) {
        EXPECT_EQ(record.category, 26u);
        EXPECT_EQ(record.processId, GetCurrentProcessId());
    }
}

// The steps themselves, traced or not, run in the same order; with the category off no line is handed
// to the viewer.
TEST_F(InstallControlTest, UnInstallRunsTheSameStepsWithTheCategoryOff) {
    // The same sequence must come out with tracing on and off. Only the written lines depend on
    // the mask; the steps themselves never do.
    const std::vector<std::wstring> expectedSteps = {
        L"LoadProductInfo",
        L"SendUninstallInfo",
        L"ProductKeyInfo",
        L"UnregisterContextMenu",
        L"DisassociateExtension",
        L"DeleteBootExecute",
        L"DeleteBrowserEmulation",
        L"KillAllProcess(0)",
        L"SecurityCenterRegistration(0)",
        L"UnloadConnectionModule",
        L"KillAllProcess(1)",
        L"UninstallFirewallModule",
        L"DeleteRansomwareTrap",
        L"DesktopIcon",
        L"StartupIcon",
        L"QuickLaunchIcon",
        L"ProgramMenu",
        L"ControlPanelInfo",
        L"DeleteRunInfo",
        L"UnloadConfig",
        L"WindowsFirewallEntries(0,1)",
        L"UnloadRealtimeDriver",
        L"UninstallDriver",
        L"RemoveSystem32Files(0)",
        L"TrayRefresh",
        L"DeleteProductFile",
        L"DeleteAgentSrvFile",
        L"DeleteProductState",
    };
    {
        // First run with the category on; the control is scoped so it is gone before the second
        // run.
        SeamedControl control;
        control.UnInstall();
        EXPECT_THAT(g_steps, ElementsAreArray(expectedSteps));
    }

    g_steps.clear();
    // Turns the step category off for the second run; the viewer is still started, to show that it
    // receives nothing.
    mask_ = 0;
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    viewer.Start();
    SeamedControl control;
    control.UnInstall();
    viewer.Stop();
    EXPECT_THAT(g_steps, ElementsAreArray(expectedSteps));
    EXPECT_TRUE(viewer.Messages().empty());
    EXPECT_EQ(static_cast<LONG>(control.context.percent), 100);
}

// Looks up "section/key" in a fixed table of five names. For any other pair it returns false and
// leaves value untouched, so the engine must treat that name as absent.
bool ProductScript(const wchar_t* section, const wchar_t* key, std::wstring& value) {
    static const std::pair<std::wstring, std::wstring> kNames[] = {
        {L"AgentSrv/AGENT_SERVICE_NAME", L"QvAgentSrv"},
        {L"UpdateSrv/UPDATE_SERVICE_NAME", L"QvUpdateSrv"},
        {L"RealTimeSrv/REALTIME_SRV_REGIST_NAME", L"QvRealTime"},
        {L"WSSrv/WS_SERVICE_NAME", L"QvWscHelper"},
        {L"CommonData/PRODUCT_REGKEY", L"SOFTWARE\\Qelvo"},
    };
    for (const auto& [name, text] : kNames) {
        if (name == std::wstring(section) + L"/" + key) {
            value = text;
            return true;
        }
    }
    return false;
}

// The agent product types (4 and 5) keep their agent service: it is stopped but not removed, and its
// files stay while its firewall entries are put back. Every other type removes it.
// The services of the script data, as the product's installation registers them.
engine::ServiceOwnership EveryServiceIsTheProducts(const std::wstring&) {
    return engine::ServiceOwnership::kProduct;
}

// For each product type the stop and remove lines are collected. Every stop and remove is expected
// to report Fail. WSSrv is removed but has no stop line. Types 4 and 5 leave out the agent's
// ServiceRemove line, yet still write the DeleteAgentSrvFile line.
TEST_F(InstallControlTest, ServicesNamedByTheScriptAreStoppedAndRemovedInOrder) {
    TestSeams().scriptLookup = &ProductScript;
    TestSeams().serviceOwnership = &EveryServiceIsTheProducts;
    struct Case {
        std::int32_t productType;
        bool agentRemoved;
        const wchar_t* lastAction;
    };
    const Case cases[] = {{0, true, L"DeleteAgentSrvFile"},
                          {3, true, L"DeleteAgentSrvFile"},
                          {4, false, L"WindowsFirewallRule(1)"},
                          {5, false, L"WindowsFirewallRule(1)"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.productType);
        g_steps.clear();
        TestTraceViewer viewer;
        ASSERT_TRUE(viewer.Ready());
        viewer.Start();
        SeamedControl control;
        control.context.productType = c.productType;
        control.UnInstall();
        viewer.Stop();

        std::vector<std::wstring> serviceLines;
        bool agentFileLine = false;
        bool registryLine = false;
        for (const std::wstring& line : viewer.Messages()) {
            // Only lines starting with "Stop " or "ServiceRemove" are compared; the rest of the
            // removal's lines are checked elsewhere.
            if (line.rfind(L"Stop ", 0) == 0 || line.rfind(L"ServiceRemove", 0) == 0)
                serviceLines.push_back(line);
            // The registry line embeds the PRODUCT_REGKEY value the script returned.
            registryLine = registryLine || line == L"Delete SOFTWARE\\Qelvo Registry.";
            agentFileLine = agentFileLine || line == L"DeleteAgentSrvFile";
        }
        std::vector<std::wstring> expected = {
            L"Stop AgentSrv : QvAgentSrv", L"Stop AgentSrv Result : Fail",   L"Stop UpdateSrv : QvUpdateSrv",
            L"Stop UpdateSrv : Fail",      L"Stop RealTimeSrv : QvRealTime", L"Stop RealTimeSrv : Fail",
        };
        if (c.agentRemoved) expected.push_back(L"ServiceRemove : QvAgentSrv [Fail]");
        expected.insert(expected.end(),
                        {L"ServiceRemove : QvUpdateSrv [Fail]", L"ServiceRemove : QvRealTime [Fail]",
                         L"ServiceRemove : QvWscHelper [Fail]"});
        EXPECT_THAT(serviceLines, ElementsAreArray(expected));
        EXPECT_TRUE(agentFileLine);
        EXPECT_TRUE(registryLine);
        ASSERT_GE(g_steps.size(), 2u);
        // The last step is always DeleteProductState, so the one before it tells which branch ran:
        // DeleteAgentSrvFile for types that remove the agent, WindowsFirewallRule(1) for 4 and 5.
        EXPECT_EQ(g_steps[g_steps.size() - 2], c.lastAction);
        EXPECT_EQ(static_cast<LONG>(control.context.percent), 100);
    }
    // TearDown does not clear serviceOwnership, so both seams are reset here.
    TestSeams().scriptLookup = nullptr;
    TestSeams().serviceOwnership = nullptr;
}

// Names of services that are not the product's (someone else's program, or no service at all) are
// neither stopped nor removed, and their safe-boot entries stay.
engine::ServiceOwnership OnlyTheRealTimeServiceIsTheProducts(const std::wstring& name) {
    // The three answers cover each branch: QvRealTime is the product's, QvAgentSrv is not
    // registered, and every other name is foreign.
    if (name == L"QvRealTime") return engine::ServiceOwnership::kProduct;
    return name == L"QvAgentSrv" ? engine::ServiceOwnership::kNotRegistered
                                 : engine::ServiceOwnership::kForeign;
}

// Only QvRealTime is stopped and removed. The agent, update and security center helper stop steps
// never run at all, rather than running and failing. The real-time service's programs end once,
// and its safe-boot entry is removed once.
TEST_F(InstallControlTest, ServicesThatAreNotTheProductsAreLeftAlone) {
    TestSeams().scriptLookup = &ProductScript;
    TestSeams().serviceOwnership = &OnlyTheRealTimeServiceIsTheProducts;
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    viewer.Start();
    {
        SeamedControl control;
        control.context.productType = 1;
        control.UnInstall();
    }
    viewer.Stop();
    // Reset straight after the run, since TearDown leaves serviceOwnership set.
    TestSeams().scriptLookup = nullptr;
    TestSeams().serviceOwnership = nullptr;

    std::vector<std::wstring> serviceLines;
    for (const std::wstring& line : viewer.Messages()) {
        if (line.rfind(L"Stop ", 0) == 0 || line.rfind(L"ServiceRemove", 0) == 0)
            serviceLines.push_back(line);
    }
    EXPECT_THAT(serviceLines, ElementsAre(L"Stop RealTimeSrv : QvRealTime", L"Stop RealTimeSrv : Fail",
                                          L"ServiceRemove : QvRealTime [Fail]"));
    // Counts exact step names in g_steps; a step that ran twice would show here as 2.
    const auto count = [](const wchar_t* step) { return std::count(g_steps.begin(), g_steps.end(), step); };
    EXPECT_EQ(count(L"StopAgentService"), 0);
    EXPECT_EQ(count(L"StopUpdateService"), 0);
    EXPECT_EQ(count(L"StopSecurityCenterHelperService"), 0);
    EXPECT_EQ(count(L"StopRealTimeService"), 1);
    EXPECT_EQ(count(L"EndRealTimePrograms"), 1);
    EXPECT_EQ(count(L"ServiceRemove"), 1);
    EXPECT_EQ(count(L"RemoveSafeBoot"), 1);
}

// PrepareInstall writes no line even with the category on, makes exactly one 100 ms pause and
// leaves progress at 0.
TEST_F(InstallControlTest, PrepareInstallRunsItsStepsInOrderWithoutTracingOrProgress) {
    TestTraceViewer viewer;
    ASSERT_TRUE(viewer.Ready());
    viewer.Start();
    SeamedControl control;
    control.PrepareInstall(L"uninst.exe /install /verysilent");
    viewer.Stop();

    // Wine reports a Windows later than XP: the rule object is used, removed first and added again.
    EXPECT_THAT(
        g_steps,
        ElementsAre(L"PathModuleInitialize", L"LoadProductInfo", L"CancelScheduledDelete",
                    L"AssociateExtension", L"ProductKeyInfo", L"AdjustAgentService", L"DeleteAgentSrvFile",
                    L"RemoveSystem32Files(1)", L"RegisterProductServices", L"CompleteUninstallEntry",
                    L"LastUpdateInfo", L"CurrentAccount", L"ProductRegistryInfo", L"VersionData",
                    L"RegisterContextMenu", L"PrepareDataFolders", L"WindowsFirewallRule(0)",
                    L"WindowsFirewallRule(1)", L"EarlyLaunchAndProtectedService",
                    L"DeleteSecurityCenterForInstall", L"CheckAvStatus", L"SecurityCenterRegistration(1)",
                    L"ServerSetting", L"AutoCollectSetting", L"DeleteUpdateFolder", L"SetBrowserEmulation",
                    L"SendInstallInfo", L"UnloadConfig", L"PathModuleUnload"));
    EXPECT_THAT(g_sleeps, ElementsAre(100u));
    EXPECT_TRUE(viewer.Messages().empty());
    EXPECT_EQ(static_cast<LONG>(control.context.percent), 0);
}

// The workstation's version is asked once per process; a failed query leaves the flag as it was and is
// asked again by the next object.
TEST_F(InstallControlTest, WorkstationVersionDecidesWindows10AndIsCachedOnlyOnSuccess) {
    // Clearing the cache before counting makes the first LoadProductInfo really query.
    TestSeams().workstationVersion = &FakeWorkstation;
    engine::ResetWorkstationVersionForTesting();
    g_queries = 0;

    // A failed query with major 10 leaves the flag at its starting 0 and caches nothing.
    g_answer = false;
    g_major = 10;
    SeamedControl failed;
    failed.LoadProductInfo();
    EXPECT_EQ(failed.context.isWindows10OrLater, 0u);

    // The second object queries again, so g_queries is 2, and major 10 sets the flag.
    g_answer = true;
    SeamedControl first;
    first.LoadProductInfo();
    EXPECT_EQ(first.context.isWindows10OrLater, 1u);
    EXPECT_EQ(g_queries, 2);

    // Major 6 is never seen: the cached success answers, so the flag stays 1 and no query is made.
    g_major = 6;
    SeamedControl second;
    second.LoadProductInfo();
    EXPECT_EQ(second.context.isWindows10OrLater, 1u);
    EXPECT_EQ(g_queries, 2);

    // After the reset the query succeeds with major 6 and overwrites the preset 1 with 0, so the
    // flag is always set from the answer and never kept from before.
    engine::ResetWorkstationVersionForTesting();
    SeamedControl older;
    older.context.isWindows10OrLater = 1;
    older.LoadProductInfo();
    EXPECT_EQ(older.context.isWindows10OrLater, 0u);
}

TEST_F(InstallControlTest, StartsEmpty) {
    SeamedControl control;
    EXPECT_EQ(static_cast<LONG>(control.context.percent), 0);
    EXPECT_EQ(control.context.productType, 0);
    EXPECT_EQ(control.context.isWindows10OrLater, 0u);
    // A fresh control starts on an NT platform and with every other value at zero.
    EXPECT_EQ(control.context.isNtPlatform, 1u);
}

}  // namespace

namespace {

std::wstring QvtoolPath() { return testsupport::BuildPath(QV_QVTOOL_RELATIVE) + L"\\qvtool.exe"; }

// Opens with write sharing so the file can be read while qvtool still has it open. Reads until
// ReadFile fails or returns 0 bytes; a missing file gives an empty string, which then fails the
// line comparison.
std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    qvn::UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr)};
    if (!file) return bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
    return bytes;
}

// The removal as an outside viewer sees it: qvtool trace runs as a second process, switches the step
// category on and receives the lines in order while the progress value climbs to 100.
TEST(UnInstallTrace, QvtoolTraceReceivesTheStepLinesInOrder) {
    // Read before qvtool starts, so the end of the test can check that the viewer put the bit
    // back.
    const bool categoryWasOn = qvn::IsTraceCategoryOn(qvn::kStepTraceCategory);
    wchar_t tempFolder[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, tempFolder), 0u);
    // Named per process so parallel test runs don't share a file. Any old file is deleted first,
    // so stale lines are never read.
    const std::wstring outPath =
        std::wstring(tempFolder) + L"qv_engine_trace_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    DeleteFileW(outPath.c_str());

    const std::size_t expectedCount = std::size(kUnconditionalLines);
    const std::wstring qvtool = QvtoolPath();
    // The count is the 24 unconditional lines, so qvtool exits on its own after the last one; 60
    // seconds bounds it otherwise.
    testsupport::ChildProcess viewer = testsupport::ChildProcess::Start(
        qvtool,
        testsupport::QuotedCommandLine(qvtool, L"trace --out \"" + outPath + L"\" --count " +
                                                   std::to_wstring(expectedCount) + L" --seconds 60"));
    ASSERT_TRUE(viewer.started()) << "cannot start qvtool trace: error " << viewer.error();

    // The viewer is ready once its mutex exists and the category is on.
    const bool ready = testsupport::WaitUntil(
        [&] {
            qvn::UniqueHandle viewerMutex{OpenMutexW(SYNCHRONIZE, FALSE, qvn::kTraceViewerMutexName)};
            // The wait also ends if qvtool has already exited, and the assertion below then
            // reports that as a failure.
            return (viewerMutex && qvn::IsTraceCategoryOn(qvn::kStepTraceCategory)) || viewer.ExitCode();
        },
        20000, 20);
    ASSERT_TRUE(ready && !viewer.ExitCode()) << "qvtool trace did not come up";

    SeamedControl control;
    control.UnInstall();
    EXPECT_EQ(static_cast<LONG>(control.context.percent), 100);

    // qvtool only exits after receiving the counted lines, so a missing line shows up as this
    // timeout.
    ASSERT_TRUE(viewer.WaitForExit(30000)) << "qvtool trace did not receive every line";
    EXPECT_EQ(viewer.ExitCode(), 0u);

    const std::string text = ReadFileBytes(outPath);
    DeleteFileW(outPath.c_str());
    std::vector<std::string> expected;
    // Each output line is the process id, the category 26 and a fixed identifier, separated by
    // tabs, before the message.
    const std::string prefix =
        std::to_string(GetCurrentProcessId()) + "\t26\t{C21A000D-AF59-4BC5-95DD-86A06CD740A4}\t";
    for (const auto& [line, percent] : kUnconditionalLines) {
        // The step lines are plain ASCII, so each wide character becomes one byte.
        std::wstring wide = line;
        expected.push_back(prefix + std::string(wide.begin(), wide.end()));
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Splits on '\n'. A trailing newline adds no empty last line, because the loop stops once
    // start reaches the end.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    EXPECT_THAT(lines, ElementsAreArray(expected));
    // The viewer clears the bit it set, and only that.
    EXPECT_EQ(qvn::IsTraceCategoryOn(qvn::kStepTraceCategory), categoryWasOn);
}

}  // namespace

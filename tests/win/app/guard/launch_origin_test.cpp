// The launch-origin check: which parents may start a removal (real parent processes, started through
// launcher copies in folders of the test's own), the trace line it writes, and the ARM exemption.
#include "app/launch_origin.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/install_control.h"
#include "guard_folders.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/step_trace.h"
#include "qvn/win/unique_handle.h"
#include "standin_folders.h"
#include "tests/support/test_trace_viewer.h"

namespace {

// How long a test waits for a child program's step line to reach the viewer.
constexpr DWORD kTraceWaitMs = 5000;

// The signer names that the fake reader knows, by path.
std::map<std::wstring, std::wstring>& FakeSigners() {
    // A function-local static, so the map exists before its first use and is shared by FakeSigner
    // and every test that assigns it; its entries stay until a test assigns it again.
    static std::map<std::wstring, std::wstring> signers;
    return signers;
}
// Has the shape of the signer reader that IsAllowedLauncher takes. It returns false for a path
// with no entry and leaves signer untouched; otherwise it copies the mapped name out. The lookup
// is an exact, case-sensitive match on the whole path, so C:\\Temp\\RUNDLL32.exe finds nothing
// although C:\\Temp\\rundll32.exe does.
bool FakeSigner(const std::wstring& path, std::wstring& signer) {
    const auto found = FakeSigners().find(path);
    if (found == FakeSigners().end()) return false;
    signer = found->second;
    return true;
}

// Parents are judged purely as strings. The Windows and System32 folders are passed in rather than
// read from the machine, and signatures come from FakeSigners, so no file named here needs to
// exist.
TEST(LaunchOriginRulesTest, AllowedLaunchersByPathAndSigner) {
    const std::wstring windows = L"C:\\Windows";
    const std::wstring system = L"C:\\Windows\\System32";
    // Assigning the whole map replaces whatever an earlier test left. lower.exe carries the first
    // maker's name in lower case and other.exe a third name, and both are expected to be refused,
    // so the cases expect the signer name to match with its case.
    FakeSigners() = {
        {L"C:\\Tools\\vantorr.exe", L"Vantorr Corp."},     {L"C:\\Tools\\drumlane.exe", L"Drumlane Corp."},
        {L"C:\\Tools\\lower.exe", L"vantorr corp."},       {L"C:\\Tools\\other.exe", L"Harrowgate Ltd."},
        {L"C:\\Tools\\RmQelvo_x64.exe", L"Vantorr Corp."}, {L"C:\\Temp\\rundll32.exe", L"Drumlane Corp."},
    };
    struct Case {
        const wchar_t* parent;
        bool allowed;
    };
    // The first block tries system-folder names in differing letter case and refuses look-alikes:
    // an added suffix, a program not on the list, and the SysWOW64 rundll32. For every entry under
    // C:\\Tools and C:\\Temp, the expected result follows the fake signer's entries. The empty
    // path must be refused.
    const Case cases[] = {
        {L"C:\\Windows\\System32\\dllhost.exe", true},
        {L"c:\\windows\\system32\\SIHOST.EXE", true},
        {L"C:\\WINDOWS\\SYSTEM32\\RunDll32.exe", true},
        {L"C:\\Windows\\ImmersiveControlPanel\\systemsettings.exe", true},
        {L"C:\\Windows\\System32\\notepad.exe", false},
        {L"C:\\Windows\\System32\\dllhost.exe.bak", false},
        {L"C:\\Windows\\SysWOW64\\rundll32.exe", false},
        // A copy outside the system folder passes only on a maker's signature.
        {L"C:\\Temp\\RUNDLL32.exe", false},
        {L"C:\\Temp\\rundll32.exe", true},
        {L"C:\\Tools\\vantorr.exe", true},
        {L"C:\\Tools\\drumlane.exe", true},
        {L"C:\\Tools\\lower.exe", false},
        {L"C:\\Tools\\other.exe", false},
        {L"C:\\Tools\\unsigned.exe", false},
        {L"C:\\Tools\\RmQelvo_x64.exe", true},
        // The removal tool's name alone, as the file or in a folder, proves nothing.
        {L"C:\\Temp\\RmQelvo_x64.exe", false},
        {L"C:\\Temp\\RmQelvo_x86.exe\\launcher.exe", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        // The case's index, taken by pointer arithmetic on the array, names a failing row in the
        // output.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(app::IsAllowedLauncher(c.parent, windows, system, FakeSigner), c.allowed);
    }
    // Folders that did not resolve match nothing.
    EXPECT_FALSE(app::IsAllowedLauncher(L"\\dllhost.exe", L"", L"", FakeSigner));
    // Joining an empty folder with a name gives exactly these strings, so a plain prefix compare
    // would accept them; both must still be refused.
    EXPECT_FALSE(
        app::IsAllowedLauncher(L"\\ImmersiveControlPanel\\SystemSettings.exe", L"", L"", FakeSigner));
}

// These globals are read by FakeWow64Process2, so a test picks the native machine and the query's
// result before it calls ArmExemption.
USHORT g_nativeMachine = 0;
BOOL g_queryResult = TRUE;
// Stands in for the process-machine query. processMachine is always set to 0 and nativeMachine to
// the chosen value, and the return is whatever g_queryResult holds, so a test can make the query
// fail while it still hands back an ARM value.
BOOL FakeWow64Process2(USHORT* processMachine, USHORT* nativeMachine) {
    *processMachine = 0;
    *nativeMachine = g_nativeMachine;
    return g_queryResult;
}

// Installs the fake query and removes the early-launch service key before and after each test, so
// every test starts without the key and none leaves the key or the fake behind.
class ArmExemptionTest : public testing::Test {
  protected:
    void SetUp() override {
        qvn::DeleteKey(L"HLM", app::kEarlyLaunchServiceKey, true);
        app::SetWow64Process2ForTesting(FakeWow64Process2);
        // g_queryResult is reset here because one test sets it to FALSE. g_nativeMachine is not
        // reset, so each test sets it before use.
        g_queryResult = TRUE;
    }
    void TearDown() override {
        app::SetWow64Process2ForTesting(nullptr);
        qvn::DeleteKey(L"HLM", app::kEarlyLaunchServiceKey, true);
    }
    // Creates the key with a Start value of 0 and a Parameters sub-key, so the key is not a leaf.
    // An ASSERT failure here returns only from this helper, and the calling test goes on.
    static void PlantServiceKey() {
        ASSERT_TRUE(qvn::WriteDwordValue(L"HLM", app::kEarlyLaunchServiceKey, L"Start", 0));
        ASSERT_TRUE(qvn::WriteDwordValue(L"HLM", std::wstring(app::kEarlyLaunchServiceKey) + L"\\Parameters",
                                         L"Value", 1));
    }
};

// Each machine value is tried twice. With no key present the exemption must still report 1; after
// the key is planted it must report 1 again, and the key must be gone.
TEST_F(ArmExemptionTest, ArmMachinesSkipTheCheckAndLoseTheEarlyLaunchServiceKey) {
    // These are the four machine values that the test counts as ARM.
    for (const USHORT machine : {0x01C0, 0x01C2, 0x01C4, 0xAA64}) {
        SCOPED_TRACE(testing::Message() << "machine " << machine);
        g_nativeMachine = machine;
        EXPECT_EQ(app::ArmExemption(), 1);
        // With a key that has a sub-key, the first deletion fails and the tree deletion succeeds.
        PlantServiceKey();
        EXPECT_EQ(app::ArmExemption(), 1);
        EXPECT_FALSE(qvn::KeyExists(L"HLM", app::kEarlyLaunchServiceKey));
    }
}

TEST_F(ArmExemptionTest, OtherMachinesKeepTheKeyAndRunTheCheck) {
    // The key is planted once and must survive every call below, since a non-ARM answer leaves it
    // in place.
    PlantServiceKey();
    // Zero is included, so a query that succeeds but reports no machine gives no exemption.
    for (const USHORT machine : {0x8664, 0x014C, 0x0000}) {
        g_nativeMachine = machine;
        EXPECT_EQ(app::ArmExemption(), 0);
    }
    // An ARM answer from a failed query does not count.
    g_nativeMachine = 0xAA64;
    // The fake still writes the ARM value; only the FALSE result must make the exemption decline.
    g_queryResult = FALSE;
    EXPECT_EQ(app::ArmExemption(), 0);
    EXPECT_TRUE(qvn::KeyExists(L"HLM", app::kEarlyLaunchServiceKey));

    // Wine reports its own machine, which is not ARM.
    app::SetWow64Process2ForTesting(nullptr);
    // With the fake removed, ArmExemption uses the real query, and the test expects the host it
    // runs on to give 0.
    EXPECT_EQ(app::ArmExemption(), 0);
    EXPECT_TRUE(qvn::KeyExists(L"HLM", app::kEarlyLaunchServiceKey));
}

// Runs the full check inside the test process with an ARM answer. The journal since the mark shows
// that the check returned true without any call into qvpm.qvm, the process monitor's module.
TEST_F(ArmExemptionTest, OnArmTheCheckPassesWithoutAskingTheProcessMonitor) {
    // Called only for its side effect; the folder it returns is not used here.
    guardtest::SharedProduct();
    g_nativeMachine = 0xAA64;
    // Journal entries written from here on belong to this check.
    const std::size_t mark = pathtest::JournalMark();
    InstallControl engine;
    EXPECT_TRUE(app::CheckLaunchOrigin(engine.context));
    for (const auto& entry : pathtest::JournalSince(mark)) EXPECT_NE(entry.module, L"qvpm.qvm");
}

// These must equal the statuses that the origin child returns for its verdict.
constexpr int kAllowed = 10;
constexpr int kRefused = 11;

// One trace viewer is shared by every test in the suite. It is started once and deleted after the
// last test, and each test drains it before reading the one line it expects.
class LaunchOriginProcessTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        guardtest::SharedProduct();
        // The child programs send their step lines to this viewer, under its suffix.
        viewer_ = new TestTraceViewer(false);
        viewer_->Start();
    }
    static void TearDownTestSuite() {
        delete viewer_;
        viewer_ = nullptr;
    }

    // Runs the check in a child that the launcher starts; the launcher passes the child's status on.
    static int CheckThrough(const std::wstring& launcher, const std::wstring& product) {
        // The launcher copy receives the child's path, the product folder and the viewer's suffix
        // as its arguments; only the launcher's own path is quoted.
        const std::wstring commandLine =
            L"\"" + launcher + L"\" " + guardtest::OriginChild() + L" " + product + L" " + viewer_->Suffix();
        return guardtest::RunAndWait(launcher, commandLine);
    }
    // A launcher copied to a path below the scratch folder or the product folder.
    static std::wstring Place(const std::wstring& source, const std::wstring& target) {
        // EXPECT rather than ASSERT, so a failed copy is reported while the target path is still
        // returned and the case still runs.
        EXPECT_TRUE(guardtest::CopyInto(source, target));
        return target;
    }

    // Inline static, so the single viewer needs no definition outside the class.
    static inline TestTraceViewer* viewer_ = nullptr;
};

// Each case starts the child through a launcher that is a real parent process, so the check judges
// the launcher's true path and signature. The unsigned copies placed at Windows\\System32 and
// ImmersiveControlPanel paths below the product folder are expected to pass, as a real
// system-folder parent would.
TEST_F(LaunchOriginProcessTest, RealParentsAreJudgedAndTraced) {
    const std::wstring product = guardtest::SharedProduct();
    const std::wstring scratch = pathtest::ScratchFolder();
    struct Case {
        const char* what;
        std::wstring launcher;
        int expected;
    };
    // Place runs while the array is built, so every launcher copy exists before the first case
    // starts.
    const Case cases[] = {
        {"the removal tool", guardtest::RemovalTool(), kAllowed},
        {"a copy of the signed removal tool under another name",
         Place(guardtest::RemovalTool(), scratch + L"\\vendor\\QvUpdater.exe"), kAllowed},
        {"a program signed by the second maker company",
         Place(guardtest::Launcher(L"drumlane"), scratch + L"\\drumlane\\helper.exe"), kAllowed},
        {"rundll32 in the system folder, other letter case",
         Place(guardtest::Launcher(L"unsigned"), product + L"\\WINDOWS\\system32\\RunDll32.EXE"), kAllowed},
        {"the settings application",
         Place(guardtest::Launcher(L"unsigned"),
               product + L"\\Windows\\ImmersiveControlPanel\\SystemSettings.exe"),
         kAllowed},
        {"a program signed by a third party",
         Place(guardtest::Launcher(L"foreign"), scratch + L"\\third\\helper.exe"), kRefused},
        {"an unsigned rundll32 outside the system folder",
         Place(guardtest::Launcher(L"unsigned"), scratch + L"\\elsewhere\\rundll32.exe"), kRefused},
        {"an unsigned program named like the removal tool",
         Place(guardtest::Launcher(L"unsigned"), scratch + L"\\fake\\RmQelvo_x64.exe"), kRefused},
        {"an unsigned program in a folder named like the removal tool",
         Place(guardtest::Launcher(L"unsigned"), scratch + L"\\RmQelvo_x64.exe\\launcher.exe"), kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Discards lines left over from earlier cases or tests, so the next read holds only this
        // run's verdict.
        viewer_->TakeMessages();
        EXPECT_EQ(CheckThrough(c.launcher, product), c.expected);
        // Waits up to kTraceWaitMs. Exactly one IsParentValidate line must arrive per run,
        // carrying the word that matches the exit status.
        const std::vector<std::wstring> lines = viewer_->TakeMessages(1, kTraceWaitMs);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0],
                  c.expected == kAllowed ? L"IsParentValidate [Success]" : L"IsParentValidate [Fail]");
    }
}

// The child is started directly by the test, so its parent is the test program, which is not an
// allowed launcher.
TEST_F(LaunchOriginProcessTest, ProgramStartedByTheTestItselfIsRefused) {
    const std::wstring child = guardtest::OriginChild();
    // The child's own path comes first, followed by the product folder and the suffix, matching
    // the two arguments the child requires.
    EXPECT_EQ(guardtest::RunAndWait(
                  child, L"\"" + child + L"\" " + guardtest::SharedProduct() + L" " + viewer_->Suffix()),
              kRefused);
    EXPECT_EQ(viewer_->TakeMessages(1, kTraceWaitMs), std::vector<std::wstring>{L"IsParentValidate [Fail]"});
}

// Each case stages a product folder of its own, with no monitor module, a partial one or an
// unsigned one. The signed removal tool, which is allowed in the earlier test, must then be
// refused.
TEST_F(LaunchOriginProcessTest, WithoutAUsableProcessMonitorEvenTheRemovalToolIsRefused) {
    struct Case {
        const wchar_t* name;
        std::wstring module;
    };
    const Case cases[] = {
        {L"no_monitor", L""},
        {L"partial_monitor", guardtest::ProcessMonitorVariant(L"partial")},
        {L"unsigned_monitor", guardtest::ProcessMonitorVariant(L"unsigned")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name);
        const std::wstring product = guardtest::StageProduct(c.name, c.module);
        // The journal's length before the run marks where this case's entries begin.
        const std::size_t mark = testkit::ReadJournal(testkit::JournalPath()).size();
        EXPECT_EQ(CheckThrough(guardtest::RemovalTool(), product), kRefused);
        EXPECT_EQ(viewer_->TakeMessages(1, kTraceWaitMs),
                  std::vector<std::wstring>{L"IsParentValidate [Fail]"});
        // An incomplete module is never started.
        const auto journal = testkit::ReadJournal(testkit::JournalPath());
        // Only an Initialize entry for qvpm.qvm fails the case; other entries written during the
        // run are allowed.
        for (std::size_t i = mark; i < journal.size(); ++i) {
            EXPECT_FALSE(journal[i].module == L"qvpm.qvm" && journal[i].exportName == L"Initialize");
        }
    }
}

}  // namespace

// The steps that reach beyond the product's files and services, under Wine: Security Center, the early-
// launch driver, the firewall (control module, netsh and the rule object) and the management agent's
// server settings. A test product folder holds the stand-in path, configuration, Security Center helper,
// firewall control and HTTP modules, the early-launch control library and the console host, whose calls
// land in this process's journal; the firewall's COM objects are fakes.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/run_program.h"
#include "engine/integration_steps.h"
#include "engine/install_control.h"
#include "tests/win/engine/seamed_control.h"
#include "engine/firewall_rule.h"
#include "engine/service_control.h"
#include "modules/path_module.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/clock.h"
#include "qvn/win/system_information.h"
#include "qvn/win/windows_version.h"
#include "standin_folders.h"
#include "testkit/common/name_value_lines.h"
#include "tests/win/engine/enforced_service_security.h"
#include "tests/win/engine/fake_firewall.h"
#include "tests/win/engine/held_console_host.h"
#include "tests/win/engine/windows_xp_query.h"
#include "testkit/journal/journal.h"
#include "tests/support/bounded_wait.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr wchar_t kHelperService[] = L"QvIntegrationTestWsSrv";
const std::wstring kPid = std::to_wstring(GetCurrentProcessId());
const std::wstring kOwn = L"QvIntegTest_" + kPid;
constexpr wchar_t kProductName[] = L"Qelvo Integration Test";

// The engine's pauses are counted, never slept.
int g_pauses = 0;
void CountPause(DWORD) { ++g_pauses; }
constexpr qvn::Clock kCountingClock{.pause = &CountPause};
// The wait for a stopping service polls in short steps, apart from the counted pauses.
void ShortSleep(DWORD) { Sleep(20); }

// The agent service's name in the script data; empty: none.
std::wstring g_agentService;

bool ScriptNames(const wchar_t* section, const wchar_t* key, std::wstring& value) {
    if (std::wstring(section) == L"WSSrv" && std::wstring(key) == L"WS_SERVICE_NAME") {
        value = kHelperService;
        return true;
    }
    if (std::wstring(section) == L"AgentSrv" && std::wstring(key) == L"AGENT_SERVICE_NAME" &&
        !g_agentService.empty()) {
        value = g_agentService;
        return true;
    }
    if (std::wstring(section) == L"CommonData" && std::wstring(key) == L"PRODUCT_NAME") {
        value = kProductName;
        return true;
    }
    return false;
}

// A call as the journal shows it: the module, the export and its arguments.
struct Call {
    std::wstring module;
    std::wstring exportName;
    std::vector<std::wstring> arguments;
    bool operator==(const Call&) const = default;
};
void PrintTo(const Call& call, std::ostream* out) {
    *out << qvn::WideToUtf8(call.module) << "!" << qvn::WideToUtf8(call.exportName) << "(";
    for (const std::wstring& argument : call.arguments) *out << qvn::WideToUtf8(argument) << ";";
    *out << ")";
}

class IntegrationStepsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pathtest::UseOwnJournal();
        product_ = new std::wstring(pathtest::StageVariant(L"full"));
        const std::wstring& product = *product_;
        fs::create_directories(fs::path(product + L"\\RealtimeWatch"));
        fs::create_directories(fs::path(product + L"\\Util"));
        Copy(pathtest::BuiltModule(L"..\\programs\\product\\QvConHost.exe"), product + L"\\QvConHost.exe");
        Copy(pathtest::BuiltModule(L"wsc\\qvwsc140.qvm"), product + L"\\Util\\qvwsc140.qvm");
        Copy(pathtest::BuiltModule(L"fwctl\\qvfwctl.qvm"), product + L"\\RealtimeWatch\\qvfwctl.qvm");
        Copy(pathtest::BuiltModule(L"elam\\qvelamctl.dll"), product + L"\\RealtimeWatch\\qvelamctl.dll");
        std::ofstream(fs::path(product + L"\\RealtimeWatch\\qvelam.sys")) << "driver";
        std::ofstream(fs::path(product + L"\\QvWsSvc.exe")) << "program";
        std::ofstream(fs::path(product + L"\\QvUpdSvc.exe")) << "program";
        // The system folder (with a stand-in netsh that journals its arguments) and the management
        // agent's folder are this test's own.
        std::ofstream data(fs::path(product + L"\\ptl.dat"), std::ios::binary | std::ios::app);
        const std::string own = qvn::WideToUtf8(kOwn);
        data << "\r\n[windows]\r\nSYSTEM=35," << own << "\\System32\r\n[subfolders]\r\nQSM_FOLDER=" << own
             << "\\Agent\r\nRIROZIRORU_MODULE_FOLDER=" << own << "\\Remote\r\n";
        data.close();
        fs::create_directories(fs::path(SystemFolder()));
        Copy(pathtest::BuiltModule(L"..\\programs\\product\\QvTray.exe"), SystemFolder() + L"\\netsh.exe");
        // The configuration module, whose store gives the product type.
        fs::create_directories(fs::path(product + L"\\Config"));
        Copy(pathtest::BuiltModule(L"config\\full\\qvconfig.qvm"), product + L"\\Util\\qvconfig.qvm");
        Copy(pathtest::BuiltModule(L"http\\qvhttp.qvm"), product + L"\\Util\\qvhttp.qvm");
        SetProductType(0);
        ASSERT_NE(PathModule::Initialize(0, product), 0);
    }
    static void TearDownTestSuite() {
        pathtest::UnloadPathModuleCompletely();
        delete product_;
        std::error_code error;
        fs::remove_all(fs::path(L"C:\\ProgramData\\" + kOwn), error);
        fs::remove_all(fs::path(L"C:\\Program Files\\" + kOwn), error);
    }
    static void SetProductType(int productType) {
        std::ofstream(fs::path(*product_ + L"\\Config\\qvconfig_config.dat"), std::ios::binary)
            << "qelvoProductType=" << productType << "\r\n";
    }
    static std::wstring SystemFolder() { return L"C:\\ProgramData\\" + kOwn + L"\\System32"; }
    static std::wstring AgentFolder() { return L"C:\\Program Files\\" + kOwn + L"\\Agent"; }
    static std::wstring RemoteFolder() { return L"C:\\Program Files\\" + kOwn + L"\\Remote"; }
    void SetUp() override {
        TestSeams().scriptLookup = &ScriptNames;
        qvn::SetClockForTesting(&kCountingClock);
        engine::SetServiceStopPollPauseForTesting(&ShortSleep);
        g_pauses = 0;
        mark_ = pathtest::JournalMark();
    }
    void TearDown() override {
        TestSeams().scriptLookup = nullptr;
        qvn::SetClockForTesting(nullptr);
        engine::SetServiceStopPollPauseForTesting(nullptr);
    }

    static void Copy(const std::wstring& source, const std::wstring& target) {
        ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE))
            << "missing " << qvn::WideToUtf8(source);
    }
    static std::wstring InProduct(const std::wstring& name) { return *product_ + L"\\" + name; }

    // Every journal line since the test began, the console host's (another process) included; the path
    // module's lookups are left out.
    [[nodiscard]] std::vector<Call> Calls() const {
        std::vector<Call> calls;
        const std::vector<testkit::JournalEntry> all = testkit::ReadJournal(testkit::JournalPath());
        for (std::size_t i = mark_; i < all.size(); ++i) {
            if (all[i].module == L"ptl.qvm") continue;
            calls.push_back({all[i].module, all[i].exportName, all[i].arguments});
        }
        return calls;
    }

    // Moves a file of the product aside for the scope.
    class Hidden {
      public:
        explicit Hidden(const std::wstring& name) : path_(InProduct(name)) {
            EXPECT_TRUE(MoveFileW(path_.c_str(), (path_ + L".off").c_str()));
        }
        ~Hidden() { MoveFileW((path_ + L".off").c_str(), path_.c_str()); }
        Hidden(const Hidden&) = delete;
        Hidden& operator=(const Hidden&) = delete;

      private:
        std::wstring path_;
    };

    static std::wstring* product_;
    std::size_t mark_ = 0;
};
std::wstring* IntegrationStepsTest::product_ = nullptr;

// The console host hears the registration and the withdrawal; the free edition (type 1) leaves the
// firewall out, and the install preparation's withdrawal always includes it.
TEST_F(IntegrationStepsTest, SecurityCenterCommandsFollowTheProductType) {
    struct Case {
        std::int32_t productType;
        int add;
        const wchar_t* argument;
    };
    const Case cases[] = {{1, 1, L"/createWSCNoFW"}, {1, 0, L"/deleteWSCNoFW"}, {4, 1, L"/createWSC"},
                          {4, 0, L"/deleteWSC"},     {5, 0, L"/deleteWSC"},     {0, 1, L"/createWSC"}};
    for (const Case& item : cases) {
        SCOPED_TRACE(qvn::WideToUtf8(item.argument) + " for type " + std::to_string(item.productType));
        mark_ = pathtest::JournalMark();
        SeamedControl control;
        control.context.productType = item.productType;
        control.SecurityCenterRegistration(item.add);
        EXPECT_THAT(Calls(), ElementsAre(Call{L"QvConHost.exe", L"Command", {item.argument}}));
    }

    mark_ = pathtest::JournalMark();
    SeamedControl control;
    control.context.productType = 1;
    control.DeleteSecurityCenterForInstall();
    EXPECT_THAT(Calls(), ElementsAre(Call{L"QvConHost.exe", L"Command", {L"/deleteWSC"}}));
}

// Without the console host nothing runs, and nothing waits.
TEST_F(IntegrationStepsTest, SecurityCenterCommandsNeedTheConsoleHost) {
    const Hidden hidden(L"QvConHost.exe");
    SeamedControl control;
    control.SecurityCenterRegistration(0);
    control.SecurityCenterRegistration(1);
    control.DeleteSecurityCenterForInstall();
    EXPECT_THAT(Calls(), IsEmpty());
}

// A console host that never ends costs each command the wait's bound, and the sequence goes on: the
// registration, its withdrawal and the install preparation's withdrawal each return.
TEST_F(IntegrationStepsTest, SecurityCenterCommandsDoNotWaitForAConsoleHostThatNeverEnds) {
    const std::pair<const char*, std::function<void(InstallControl&)>> steps[] = {
        {"withdrawal", [](InstallControl& control) { control.SecurityCenterRegistration(0); }},
        {"registration", [](InstallControl& control) { control.SecurityCenterRegistration(1); }},
        {"install preparation's withdrawal",
         [](InstallControl& control) { control.DeleteSecurityCenterForInstall(); }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        HeldConsoleHost host;
        ASSERT_TRUE(host.Ready());
        const bool returned = host.ReturnsWithin(
            [&step] {
                SeamedControl control;
                control.context.productType = 4;
                step(control);
            },
            20000);
        EXPECT_TRUE(returned) << "the step waited for the console host without a bound";
        EXPECT_GE(HeldConsoleHost::ClockAdvance(), engine::kConsoleHostWaitMs)
            << "the console host was not waited for";
    }
}

// The firewall control module withdraws the product's firewall between its own start and end calls.
TEST_F(IntegrationStepsTest, FirewallModuleRemovalCallsItsThreeExportsInOrder) {
    SeamedControl control;
    control.UninstallFirewallModule();
    const std::vector<Call> calls = Calls();
    ASSERT_THAT(calls, SizeIs(3));
    EXPECT_EQ(calls[0].exportName, L"UninstInitialize");
    ASSERT_THAT(calls[0].arguments, SizeIs(1));
    EXPECT_EQ(calls[0].arguments[0].size(), 36u) << "the module token";
    EXPECT_EQ(calls[1], (Call{L"qvfwctl.qvm", L"UninstallFW", {}}));
    EXPECT_EQ(calls[2], (Call{L"qvfwctl.qvm", L"UninstUninitialize", {}}));

    mark_ = pathtest::JournalMark();
    const Hidden hidden(L"RealtimeWatch\\qvfwctl.qvm");
    control.UninstallFirewallModule();
    EXPECT_THAT(Calls(), IsEmpty());
}

// The workstation's version as the query seam reports it.
DWORD g_workstationMajor = 0;
bool FakeWorkstation(DWORD& major, DWORD& minor) {
    major = g_workstationMajor;
    minor = 0;
    return true;
}

// On Windows 10 and later (as the workstation query reports it) the install preparation installs the
// early-launch driver through its control library and registers the helper's service as protected;
// earlier systems get neither. Wine answers the query with the version it presents to the program,
// which is 6.2 for a program that declares no newer Windows, so only the seam shows Windows 10 here.
TEST_F(IntegrationStepsTest, EarlyLaunchDriverAndProtectedServiceAreSetUpOnWindows10) {
    TestSeams().workstationVersion = &FakeWorkstation;
    const auto versionFacts = [](DWORD major) {
        g_workstationMajor = major;
        engine::ResetWorkstationVersionForTesting();
        auto control = std::make_unique<SeamedControl>();
        control->LoadProductInfo();
        return control;
    };
    std::unique_ptr<InstallControl> windows10 = versionFacts(10);
    InstallControl& control = *windows10;
    mark_ = pathtest::JournalMark();
    control.EarlyLaunchAndProtectedService();
    std::vector<Call> calls = Calls();
    ASSERT_THAT(calls, SizeIs(3));
    EXPECT_EQ(calls[0], (Call{L"qvelamctl.dll", L"DrlElamControlGetInstance", {L"ElamInstance"}}));
    EXPECT_EQ(calls[1].exportName, L"Install");
    ASSERT_THAT(calls[1].arguments, SizeIs(2));
    EXPECT_EQ(calls[1].arguments[0].size(), 36u) << "the module token";
    EXPECT_EQ(calls[1].arguments[1], InProduct(L"RealtimeWatch\\qvelam.sys"));
    // No string module in this product folder: the texts are empty.
    EXPECT_EQ(calls[2], (Call{L"qvwsc140.qvm",
                              L"InstallProtectedService",
                              {kHelperService, L"", L"", InProduct(L"QvWsSvc.exe")}}));

    // Without the driver file the library is asked for its interface, and nothing is installed.
    {
        mark_ = pathtest::JournalMark();
        const Hidden hidden(L"RealtimeWatch\\qvelam.sys");
        control.EarlyLaunchAndProtectedService();
        calls = Calls();
        ASSERT_THAT(calls, SizeIs(2));
        EXPECT_EQ(calls[0].exportName, L"DrlElamControlGetInstance");
        EXPECT_EQ(calls[1].exportName, L"InstallProtectedService");
    }

    for (const DWORD major : {6u, 5u}) {
        SCOPED_TRACE(major);
        std::unique_ptr<InstallControl> older = versionFacts(major);
        mark_ = pathtest::JournalMark();
        older->EarlyLaunchAndProtectedService();
        EXPECT_THAT(Calls(), IsEmpty());
    }
    TestSeams().workstationVersion = nullptr;
    engine::ResetWorkstationVersionForTesting();
}

// The driver removal step takes the early-launch driver out through the control library's removal.
TEST_F(IntegrationStepsTest, DriverRemovalUninstallsTheEarlyLaunchDriver) {
    SeamedControl control;
    control.UninstallDriver();
    EXPECT_THAT(Calls(), ElementsAre(Call{L"qvelamctl.dll", L"DrlElamControlGetInstance", {L"ElamInstance"}},
                                     Call{L"qvelamctl.dll", L"Uninstall", {}}));

    mark_ = pathtest::JournalMark();
    const Hidden hidden(L"RealtimeWatch\\qvelamctl.dll");
    control.UninstallDriver();
    EXPECT_THAT(Calls(), IsEmpty());
}

// The netsh arguments for each case: the product's name and the program quoted, additions only for
// programs that exist, and nothing for a text that could end its quoting.
TEST_F(IntegrationStepsTest, FirewallCommandsQuoteTheNameAndTheProgram) {
    const std::wstring present = InProduct(L"QvUpdSvc.exe");
    const std::wstring missing = InProduct(L"missing.exe");
    const std::wstring name = L"Qelvo Test";
    struct Case {
        bool add;
        bool byName;
        bool vista;
        std::wstring program;
        std::vector<std::wstring> commands;
    };
    const std::vector<Case> cases = {
        {false, false, false, present, {L"firewall delete allowedprogram \"" + present + L"\""}},
        {false, true, true, present, {L"advfirewall firewall delete rule name=\"Qelvo Test\""}},
        {false,
         false,
         true,
         present,
         {L"advfirewall firewall delete rule name=\"Qelvo Test\" program=\"" + present + L"\""}},
        {true,
         false,
         true,
         present,
         {L"advfirewall firewall add rule dir=in action=allow name=\"Qelvo Test\" program=\"" + present +
              L"\"",
          L"advfirewall firewall add rule dir=out action=allow name=\"Qelvo Test\" program=\"" + present +
              L"\""}},
        {true, false, false, present, {L"firewall add allowedprogram \"" + present + L"\" Qelvo Test"}},
        {true, false, true, missing, {}},
        {true, false, false, missing, {}},
        {false,
         false,
         true,
         missing,
         {L"advfirewall firewall delete rule name=\"Qelvo Test\" program=\"" + missing + L"\""}},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(std::string(item.add ? "add" : "remove") + (item.byName ? " by name" : "") +
                     (item.vista ? " vista " : " xp ") + qvn::WideToUtf8(item.program));
        EXPECT_THAT(engine::FirewallCommands(item.add, item.byName, item.vista, name, item.program),
                    ElementsAreArray(item.commands));
    }
    EXPECT_THAT(engine::FirewallCommands(true, false, true, name, present + L"\" x=\""), IsEmpty());

    // netsh never gets a rule name it reads as something else: "all" is every rule, and a quotation mark
    // ends the quoting. The removal before Vista carries no name and goes on.
    for (const wchar_t* bad : {L"all", L"ALL", L" all ", L"", L"  ", L"Qelvo\" dir=out"}) {
        SCOPED_TRACE(qvn::WideToUtf8(bad));
        for (const bool add : {false, true}) {
            for (const bool byName : {false, true}) {
                EXPECT_THAT(engine::FirewallCommands(add, byName, true, bad, present), IsEmpty());
            }
        }
        EXPECT_THAT(engine::FirewallCommands(true, false, false, bad, present), IsEmpty());
        EXPECT_THAT(engine::FirewallCommands(false, false, false, bad, present),
                    ElementsAre(L"firewall delete allowedprogram \"" + present + L"\""));
    }
}

// The firewall service of this test: demand start, run by the stand-in service host (or the given copy of
// it).
class FirewallService {
  public:
    explicit FirewallService(const std::wstring& program = std::wstring()) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        const std::wstring image =
            L"\"" +
            (program.empty() ? pathtest::BuiltModule(L"..\\programs\\product\\QvUpdSvc.exe") : program) +
            L"\"";
        SC_HANDLE service =
            CreateServiceW(manager, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(service, nullptr) << "CreateServiceW failed: " << GetLastError();
        if (service != nullptr) CloseServiceHandle(service);
        CloseServiceHandle(manager);
        engine::SetFirewallServiceForTesting(name_.c_str());
    }
    ~FirewallService() {
        engine::SetFirewallServiceForTesting(nullptr);
        ServiceSetStartType(name_, SERVICE_DEMAND_START);
        ServiceStop(name_, 10000);
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = OpenServiceW(manager, name_.c_str(), DELETE);
        if (service != nullptr) {
            DeleteService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    FirewallService(const FirewallService&) = delete;
    FirewallService& operator=(const FirewallService&) = delete;

    [[nodiscard]] const std::wstring& Name() const { return name_; }
    [[nodiscard]] DWORD State() const {
        DWORD state = 0;
        ServiceQueryState(name_, state);
        return state;
    }
    [[nodiscard]] DWORD StartType() const {
        DWORD startType = 0;
        ServiceQueryStartType(name_, startType);
        return startType;
    }

  private:
    // A name of each instance's own: a service deleted by the test before may still be going away.
    static inline int instances_ = 0;
    std::wstring name_ = L"QvIntegTestFw_" + kPid + L"_" + std::to_wstring(++instances_);
};

std::vector<std::wstring> NetshCommands(const std::vector<Call>& calls) {
    std::vector<std::wstring> commands;
    for (const Call& call : calls) {
        if (call.module == L"netsh.exe" && call.exportName == L"Command" && !call.arguments.empty()) {
            commands.push_back(call.arguments[0]);
        }
    }
    return commands;
}

// The removal deletes every rule carrying the product's name with one netsh call. A disabled, stopped
// firewall service is enabled on demand and started for it, then stopped and disabled again.
TEST_F(IntegrationStepsTest, FirewallEntriesRemovalByNameRunsNetshOnceWithTheServiceStarted) {
    FirewallService service;
    ASSERT_NE(ServiceSetStartType(service.Name(), SERVICE_DISABLED), 0u);
    SeamedControl control;
    control.context.productName = kProductName;
    control.context.productType = 4;
    control.WindowsFirewallEntries(0, 1);

    EXPECT_THAT(
        NetshCommands(Calls()),
        ElementsAre(std::wstring(L"advfirewall firewall delete rule name=\"") + kProductName + L"\""));
    // The service ran for netsh: the stand-in host, started by the service manager, journals its start and
    // its stop in the machine's journal under the service's name.
    std::vector<std::wstring> serviceCalls;
    for (const testkit::JournalEntry& entry : testkit::ReadJournal(testkit::kDefaultJournalPath)) {
        if ((entry.exportName == L"ServiceStart" || entry.exportName == L"ServiceStop") &&
            entry.arguments == std::vector<std::wstring>{service.Name()}) {
            serviceCalls.push_back(entry.exportName);
        }
    }
    EXPECT_THAT(serviceCalls, ElementsAre(L"ServiceStart", L"ServiceStop"));
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(service.StartType(), static_cast<DWORD>(SERVICE_DISABLED));
    EXPECT_LT(g_pauses, 60) << "the service never reported that it runs";
}

// Adding for a managed installation: every program of the list that exists gets an inbound and an
// outbound rule; the framework library is copied from the system's cache first. A running service is
// left running.
TEST_F(IntegrationStepsTest, FirewallEntriesAdditionCoversTheAgentsProgramsThatExist) {
    FirewallService service;
    ASSERT_NE(ServiceStart(service.Name()), 0u);
    testsupport::WaitUntil([&] { return service.State() == SERVICE_RUNNING; }, 2000, 20);
    ASSERT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));
    fs::create_directories(fs::path(AgentFolder() + L"\\QvClient"));
    std::ofstream(fs::path(AgentFolder() + L"\\QsmAgent.exe")) << "agent";
    std::ofstream(fs::path(AgentFolder() + L"\\QvClient\\rcmgrsvc.exe")) << "remote control";
    fs::create_directories(fs::path(SystemFolder() + L"\\dllcache"));
    std::ofstream(fs::path(SystemFolder() + L"\\dllcache\\framedyn.dll")) << "framework";

    SeamedControl control;
    control.context.productName = kProductName;
    control.context.productType = 4;
    control.context.remoteClientFolder = L"QvClient";
    control.context.remoteViewerFolder = L"QvViewer";
    control.WindowsFirewallEntries(1, 0);

    std::vector<std::wstring> expected;
    for (const std::wstring& program : {InProduct(L"QvUpdSvc.exe"), AgentFolder() + L"\\QsmAgent.exe",
                                        AgentFolder() + L"\\QvClient\\rcmgrsvc.exe"}) {
        for (const wchar_t* direction : {L"in", L"out"}) {
            expected.push_back(std::wstring(L"advfirewall firewall add rule dir=") + direction +
                               L" action=allow name=\"" + kProductName + L"\" program=\"" + program + L"\"");
        }
    }
    EXPECT_THAT(NetshCommands(Calls()), ElementsAreArray(expected));
    EXPECT_TRUE(fs::exists(fs::path(SystemFolder() + L"\\framedyn.dll")));
    EXPECT_TRUE(fs::exists(fs::path(SystemFolder() + L"\\wbem\\framedyn.dll")));
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_RUNNING));

    // The free edition lets only the update service through.
    mark_ = pathtest::JournalMark();
    control.context.productType = 1;
    control.WindowsFirewallEntries(1, 0);
    EXPECT_THAT(NetshCommands(Calls()),
                ElementsAreArray(std::vector<std::wstring>(expected.begin(), expected.begin() + 2)));
}

// Without netsh nothing runs, and the firewall service is still put back as it was.
TEST_F(IntegrationStepsTest, FirewallEntriesWithoutNetshLeaveTheServiceAsItWas) {
    FirewallService service;
    ASSERT_NE(ServiceSetStartType(service.Name(), SERVICE_DISABLED), 0u);
    const std::wstring netsh = SystemFolder() + L"\\netsh.exe";
    ASSERT_TRUE(MoveFileW(netsh.c_str(), (netsh + L".off").c_str()));
    SeamedControl control;
    control.context.productName = kProductName;
    control.WindowsFirewallEntries(0, 1);
    MoveFileW((netsh + L".off").c_str(), netsh.c_str());
    EXPECT_THAT(NetshCommands(Calls()), IsEmpty());
    EXPECT_EQ(service.State(), static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(service.StartType(), static_cast<DWORD>(SERVICE_DISABLED));
}

// The rule object's firewall: the fake COM objects, reset for each test that uses it.
class FakeFirewallScope {
  public:
    FakeFirewallScope() {
        fakefw::Firewall() = fakefw::State{};
        engine::SetFirewallObjectFactoryForTesting(&fakefw::CreateObject);
    }
    ~FakeFirewallScope() { engine::SetFirewallObjectFactoryForTesting(nullptr); }
    FakeFirewallScope(const FakeFirewallScope&) = delete;
    FakeFirewallScope& operator=(const FakeFirewallScope&) = delete;
};

// The programs of a managed installation that exist in this test: the update service, the agent and one
// remote-control program.
std::vector<std::wstring> PlantManagedPrograms(const std::wstring& updateService,
                                               const std::wstring& agentFolder,
                                               const std::wstring& remoteFolder) {
    fs::create_directories(fs::path(agentFolder));
    fs::create_directories(fs::path(remoteFolder + L"\\client"));
    std::ofstream(fs::path(agentFolder + L"\\QsmAgent.exe")) << "agent";
    std::ofstream(fs::path(remoteFolder + L"\\client\\rcmgrsvc.exe")) << "remote control";
    return {updateService, agentFolder + L"\\QsmAgent.exe", remoteFolder + L"\\client\\rcmgrsvc.exe"};
}

// A managed installation gets an inbound and an outbound rule for each of its programs that exists, named
// and grouped under the product's name, for every profile and TCP; a second run adds nothing.
TEST_F(IntegrationStepsTest, FirewallRuleObjectAddsEachProgramsRulesOnce) {
    FirewallService service;
    ASSERT_NE(ServiceStart(service.Name()), 0u);
    const FakeFirewallScope firewall;
    SetProductType(4);
    const std::vector<std::wstring> programs =
        PlantManagedPrograms(InProduct(L"QvUpdSvc.exe"), AgentFolder(), RemoteFolder());
    {
        SeamedControl seamed;
        WindowsFirewallRuleObject rules(seamed.context);
        EXPECT_EQ(rules.RuleOperation(true), 1);
        EXPECT_EQ(rules.ProductType(), 4);
        EXPECT_EQ(rules.RuleOperation(true), 1);
    }
    std::vector<std::pair<std::wstring, long>> added;
    for (const fakefw::Rule& rule : fakefw::Firewall().rules) {
        added.emplace_back(rule.application, rule.direction);
        EXPECT_EQ(rule.name, kProductName);
        EXPECT_EQ(rule.grouping, kProductName);
        EXPECT_EQ(rule.action, NET_FW_ACTION_ALLOW);
        EXPECT_EQ(rule.profiles, 0x7FFFFFFF);
        EXPECT_EQ(rule.protocol, 6);
        EXPECT_TRUE(rule.enabled);
    }
    std::vector<std::pair<std::wstring, long>> expected;
    for (const std::wstring& program : programs) {
        expected.emplace_back(program, NET_FW_RULE_DIR_IN);
        expected.emplace_back(program, NET_FW_RULE_DIR_OUT);
    }
    EXPECT_THAT(added, ElementsAreArray(expected));
    EXPECT_EQ(fakefw::Firewall().liveObjects, 0) << "COM objects left behind";
}

// Removing deletes the product's rule for every rule that covers one of its programs (letter case
// ignored); a rule of another program stays. The free edition's list holds the update service alone.
TEST_F(IntegrationStepsTest, FirewallRuleObjectRemovesTheProductsRulesForItsPrograms) {
    FirewallService service;
    ASSERT_NE(ServiceStart(service.Name()), 0u);
    const FakeFirewallScope firewall;
    SetProductType(1);
    std::wstring upper = InProduct(L"QvUpdSvc.exe");
    CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
    fakefw::Firewall().rules = {
        {kProductName, InProduct(L"QvUpdSvc.exe"), kProductName, NET_FW_RULE_DIR_IN, 1, 0x7FFFFFFF, 6, true},
        {L"Someone else", L"C:\\Tools\\other.exe", L"", NET_FW_RULE_DIR_IN, 1, 1, 6, true},
        {kProductName, upper, kProductName, NET_FW_RULE_DIR_OUT, 1, 0x7FFFFFFF, 6, true},
    };
    SeamedControl seamed;
    WindowsFirewallRuleObject rules(seamed.context);
    EXPECT_EQ(rules.RuleOperation(false), 1);
    std::vector<std::wstring> left;
    for (const fakefw::Rule& rule : fakefw::Firewall().rules) left.push_back(rule.application);
    EXPECT_THAT(left, ElementsAre(L"C:\\Tools\\other.exe"));
    // Each direction's walk meets both of the program's rules while they are there.
    EXPECT_FALSE(fakefw::Firewall().removedNames.empty());
    for (const std::wstring& name : fakefw::Firewall().removedNames) EXPECT_EQ(name, kProductName);
}

// Nothing is asked of the firewall when its service is missing or set to start on demand and stopped;
// a failing addition fails the operation at its first program; a failing walk of the rules still adds.
TEST_F(IntegrationStepsTest, FirewallRuleObjectFailures) {
    const FakeFirewallScope firewall;
    SetProductType(1);
    {
        engine::SetFirewallServiceForTesting(L"QvIntegTestNoSuchService");
        SeamedControl seamed;
        WindowsFirewallRuleObject rules(seamed.context);
        EXPECT_EQ(rules.RuleOperation(true), 0);
        engine::SetFirewallServiceForTesting(nullptr);
        EXPECT_EQ(g_pauses, 0) << "a missing service is not waited for";
    }
    FirewallService service;
    {
        SeamedControl seamed;
        WindowsFirewallRuleObject rules(seamed.context);
        EXPECT_EQ(rules.RuleOperation(true), 0) << "stopped, on demand";
        EXPECT_THAT(fakefw::Firewall().created, IsEmpty());
    }
    ASSERT_NE(ServiceStart(service.Name()), 0u);
    fakefw::Firewall().addResult = E_ACCESSDENIED;
    {
        SeamedControl seamed;
        WindowsFirewallRuleObject rules(seamed.context);
        EXPECT_EQ(rules.RuleOperation(true), 0);
        EXPECT_THAT(fakefw::Firewall().rules, IsEmpty());
    }
    fakefw::Firewall().addResult = S_OK;
    fakefw::Firewall().enumerationFailsAfter = 0;
    {
        SeamedControl seamed;
        WindowsFirewallRuleObject rules(seamed.context);
        EXPECT_EQ(rules.RuleOperation(true), 1);
        EXPECT_THAT(fakefw::Firewall().rules, SizeIs(2));
    }
    EXPECT_EQ(fakefw::Firewall().liveObjects, 0);
}

// On Windows XP the current profile's authorised applications are used, never the rule list: the profile
// is asked for again after a pause when it is not there yet, a program is added once and removed by path.
TEST_F(IntegrationStepsTest, FirewallRuleObjectUsesAuthorisedApplicationsOnWindowsXp) {
    FirewallService service;
    ASSERT_NE(ServiceStart(service.Name()), 0u);
    const FakeFirewallScope firewall;
    SetProductType(1);
    fakefw::Firewall().currentProfileFailures = 2;
    qvn::SetWindowsVersionSeamsForTesting(&WindowsXp, nullptr);
    qvn::ResetWindowsVersionForTesting();
    {
        SeamedControl seamed;
        WindowsFirewallRuleObject rules(seamed.context);
        EXPECT_EQ(rules.RuleOperation(true), 1);
        EXPECT_EQ(rules.RuleOperation(true), 1);
    }
    const int pauses = g_pauses;
    std::vector<std::pair<std::wstring, std::wstring>> authorised;
    for (const fakefw::AuthorizedApplication& application : fakefw::Firewall().authorized) {
        authorised.emplace_back(application.imageFileName, application.name);
    }
    {
        SeamedControl seamed;
        WindowsFirewallRuleObject rules(seamed.context);
        EXPECT_EQ(rules.RuleOperation(false), 1);
    }
    qvn::SetWindowsVersionSeamsForTesting(nullptr, nullptr);
    qvn::ResetWindowsVersionForTesting();

    EXPECT_EQ(pauses, 2) << "two attempts at the current profile failed";
    EXPECT_THAT(authorised, ElementsAre(std::pair(InProduct(L"QvUpdSvc.exe"), std::wstring(kProductName))));
    EXPECT_THAT(fakefw::Firewall().authorized, IsEmpty());
    EXPECT_THAT(fakefw::Firewall().removedImages, ElementsAre(InProduct(L"QvUpdSvc.exe")));
    EXPECT_THAT(fakefw::Firewall().rules, IsEmpty());
    EXPECT_EQ(fakefw::Firewall().created.count(L"NetFwPolicy2"), 0u);
    EXPECT_EQ(fakefw::Firewall().liveObjects, 0);
}

// A removal that keeps the management agent gives the agent its firewall rules back at its end, after
// the product's files (the configuration module among them) are gone: the rule object takes the product
// type that the sequence read at its start. A product folder of its own, with only the path and
// configuration modules, is removed by the whole sequence; every folder outside it is this test's own.
TEST_F(IntegrationStepsTest, RemovalGivesTheKeptAgentItsFirewallRulesAfterTheFilesAreGone) {
    FirewallService service;
    ASSERT_NE(ServiceStart(service.Name()), 0u);
    const FakeFirewallScope firewall;
    std::vector<std::wstring> agentPrograms =
        PlantManagedPrograms(InProduct(L"QvUpdSvc.exe"), AgentFolder(), RemoteFolder());
    agentPrograms.erase(agentPrograms.begin());
    std::vector<std::pair<std::wstring, long>> expected;
    for (const std::wstring& program : agentPrograms) {
        expected.emplace_back(program, NET_FW_RULE_DIR_IN);
        expected.emplace_back(program, NET_FW_RULE_DIR_OUT);
    }
    for (const int productType : {4, 5}) {
        SCOPED_TRACE(productType);
        fakefw::Firewall() = fakefw::State{};
        const std::wstring product = pathtest::StageVariant(L"full");
        fs::create_directories(fs::path(product + L"\\Util"));
        fs::create_directories(fs::path(product + L"\\Config"));
        Copy(pathtest::BuiltModule(L"config\\full\\qvconfig.qvm"), product + L"\\Util\\qvconfig.qvm");
        std::ofstream(fs::path(product + L"\\Config\\qvconfig_config.dat"), std::ios::binary)
            << "qelvoProductType=" << productType << "\r\n";
        std::ofstream(fs::path(product + L"\\QvUpdSvc.exe")) << "program";
        std::ofstream data(fs::path(product + L"\\ptl.dat"), std::ios::binary | std::ios::app);
        const std::string own = qvn::WideToUtf8(kOwn);
        data << "\r\n[windows]\r\nSYSTEM=35," << own << "\\System32\r\n[subfolders]\r\nQSM_FOLDER=" << own
             << "\\Agent\r\nRIROZIRORU_MODULE_FOLDER=" << own << "\\Remote\r\nLOG_FOLDER=" << own
             << "\\Data\\Log\r\nAPPCONFIG_FOLDER=" << own << "\\Data\\Config\r\nAPPDATA_FOLDER=" << own
             << "\\Data\r\nAPP_QSMCONFIG_FOLDER=" << own << "\\AgentData\\Config\r\nAPP_QSM_FOLDER=" << own
             << "\\AgentData\r\nUPDATE_FOLDER=" << own << "\\Data\\Update\r\n";
        data.close();
        // The install record beside the uninstaller names what the removal deletes.
        std::ofstream(fs::path(product + L"\\unins000.dat"), std::ios::binary)
            << "[Folder]\r\nUtil\r\n[File]\r\nQvUpdSvc.exe\r\n";
        const std::wstring uninstaller = product + L"\\unins000.exe";
        TestSeams().ownModulePath = uninstaller.c_str();
        pathtest::UnloadPathModuleCompletely();
        ASSERT_NE(PathModule::Initialize(0, product), 0);
        {
            SeamedControl control;
            control.UnInstall();
            EXPECT_EQ(control.context.productType, productType);
        }
        TestSeams().ownModulePath = nullptr;
        pathtest::UnloadPathModuleCompletely();
        EXPECT_FALSE(fs::exists(fs::path(product + L"\\Util\\qvconfig.qvm"))) << "the removal kept its files";
        EXPECT_FALSE(fs::exists(fs::path(product + L"\\QvUpdSvc.exe")));

        std::vector<std::pair<std::wstring, long>> added;
        for (const fakefw::Rule& rule : fakefw::Firewall().rules) {
            added.emplace_back(rule.application, rule.direction);
            EXPECT_EQ(rule.name, kProductName);
        }
        EXPECT_THAT(added, ElementsAreArray(expected));
    }
    ASSERT_NE(PathModule::Initialize(0, *product_), 0);
}

// The configuration module's stores of this product: one NAME=VALUE a line.
std::map<std::wstring, std::wstring> Store(const std::wstring& product, const wchar_t* store) {
    std::ifstream file(fs::path(product + L"\\Config\\qvconfig_" + store + L".dat"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::map<std::wstring, std::wstring> values;
    testkit::ForEachNameValueLine(
        bytes, [&values](std::wstring name, const std::wstring& value) { values[std::move(name)] = value; });
    return values;
}

// The stand-in HTTP module's answers, by request path.
void ServeDepartments(const std::wstring& product, const std::string& answers) {
    std::ofstream(fs::path(product + L"\\Util\\qvhttp.dat"), std::ios::binary) << answers;
}

// The service's starts and stops in the machine's journal, where the stand-in host writes them.
std::vector<std::wstring> ServiceEvents(const std::wstring& name) {
    std::vector<std::wstring> events;
    for (const testkit::JournalEntry& entry : testkit::ReadJournal(testkit::kDefaultJournalPath)) {
        if ((entry.exportName == L"ServiceStart" || entry.exportName == L"ServiceStop") &&
            entry.arguments == std::vector<std::wstring>{name}) {
            events.push_back(entry.exportName);
        }
    }
    return events;
}

// The number of the service's start and stop events once its latest start is in the journal: the
// stand-in host writes its start right after it reports that it runs.
std::size_t EventsOnceStarted(const std::wstring& name) {
    std::size_t count = 0;
    testsupport::WaitUntil(
        [&] {
            const std::vector<std::wstring> events = ServiceEvents(name);
            count = events.size();
            return !events.empty() && events.back() == L"ServiceStart";
        },
        5000, 10);
    return count;
}

class AgentSettingsScope {
  public:
    explicit AgentSettingsScope(const std::wstring& product) : product_(product) { Clear(); }
    ~AgentSettingsScope() {
        Clear();
        g_agentService.clear();
    }
    AgentSettingsScope(const AgentSettingsScope&) = delete;
    AgentSettingsScope& operator=(const AgentSettingsScope&) = delete;

  private:
    void Clear() const {
        for (const wchar_t* store : {L"agentinfo", L"userinfo"}) {
            DeleteFileW((product_ + L"\\Config\\qvconfig_" + store + L".dat").c_str());
        }
        DeleteFileW((product_ + L"\\Util\\qvhttp.dat").c_str());
    }
    std::wstring product_;
};

// "/server" with an address and two ports: the agent service is stopped before the change and started
// after it; the ports, the machine's names and the server's department count are recorded, and with a
// department of its own the machine gets no samples. The first request path answers.
// The management agent's program where the product installs it: the stand-in host in the agent's folder,
// a copy of each call's own (an earlier test's copy may still be running).
std::wstring AgentProgram() {
    static int copies = 0;
    const std::wstring program =
        L"C:\\Program Files\\" + kOwn + L"\\Agent\\QsmAgent_" + std::to_wstring(++copies) + L".exe";
    fs::create_directories(fs::path(program).parent_path());
    EXPECT_TRUE(CopyFileW(pathtest::BuiltModule(L"..\\programs\\product\\QvUpdSvc.exe").c_str(),
                          program.c_str(), FALSE));
    return program;
}

TEST_F(IntegrationStepsTest, ServerSettingRecordsTheServerAndRestartsTheAgent) {
    const AgentSettingsScope scope(*product_);
    FirewallService agent(AgentProgram());
    ASSERT_NE(ServiceStart(agent.Name()), 0u);
    const std::size_t before = EventsOnceStarted(agent.Name());
    g_agentService = agent.Name();
    SetProductType(4);
    ServeDepartments(*product_,
                     "qsm/NewDepartmentInfo=<department_step_count>3</department_step_count>"
                     "<department_1>Sales</department_1>\r\n");
    SeamedControl control;
    // A drive's colon in front of the server text makes it no server text: nothing changes, and the agent
    // service is not stopped for nothing.
    control.ServerSetting(L"\"C:\\Qelvo\\unins000.exe\" /server qsm.example:8080:9090");
    EXPECT_THAT(Store(*product_, L"agentinfo"), IsEmpty());
    EXPECT_EQ(ServiceEvents(agent.Name()).size(), before);

    control.ServerSetting(L"/server qsm.example:8080:9090 /setusername");
    // The restarted agent writes its start once it runs.
    EventsOnceStarted(agent.Name());
    const std::vector<std::wstring> events = ServiceEvents(agent.Name());
    EXPECT_THAT(std::vector<std::wstring>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
                ElementsAre(L"ServiceStop", L"ServiceStart"));
    const std::map<std::wstring, std::wstring> agentInfo = Store(*product_, L"agentinfo");
    EXPECT_EQ(agentInfo.at(L"serverIP"), L"qsm.example");
    EXPECT_EQ(agentInfo.at(L"serverPort"), L"8080");
    EXPECT_EQ(agentInfo.at(L"agentPort"), L"9090");
    EXPECT_EQ(agentInfo.at(L"postNameCount"), L"3");
    const std::map<std::wstring, std::wstring> userInfo = Store(*product_, L"userinfo");
    qvn::SystemInformation system;
    EXPECT_EQ(userInfo.at(L"userName"), system.GetHostName());
    EXPECT_EQ(userInfo.at(L"postName"), system.GetLanGroup());
    EXPECT_EQ(userInfo.count(L"postNameSample_1"), 0u) << "the machine has a department of its own";

    std::vector<std::vector<std::wstring>> requests;
    for (const Call& call : Calls()) {
        if (call.module == L"qvhttp.qvm" && call.exportName == L"GetStringFromServer")
            requests.push_back(call.arguments);
    }
    EXPECT_THAT(requests, ElementsAre(ElementsAre(L"qsm.example", L"qsm/NewDepartmentInfo", L"8080", L"1",
                                                  L"0", L"2", L"2", L"0", L"1")));
}

// Within the install preparation ("/install", no "/server") the values are recorded without touching the
// agent service; the older request path is tried when the newer one fails, and a machine without a
// department gets the server's four samples (a missing one as an empty text).
TEST_F(IntegrationStepsTest, ServerSettingAtInstallKeepsTheAgentRunningAndTakesTheSamples) {
    const AgentSettingsScope scope(*product_);
    FirewallService agent(AgentProgram());
    ASSERT_NE(ServiceStart(agent.Name()), 0u);
    const std::size_t before = EventsOnceStarted(agent.Name());
    g_agentService = agent.Name();
    SetProductType(5);
    ServeDepartments(
        *product_,
        "qsm/DepartmentInfo=<department_step_count>2</department_step_count><department_1>Sales"
        "</department_1><department_2>Research</department_2><department_4>Support</department_4>\r\n");
    SeamedControl control;
    control.context.productType = 5;
    control.ServerSetting(L"/install /verysilent qsm.example:80:81");

    EXPECT_EQ(ServiceEvents(agent.Name()).size(), before);
    const std::map<std::wstring, std::wstring> agentInfo = Store(*product_, L"agentinfo");
    EXPECT_EQ(agentInfo.at(L"serverIP"), L"qsm.example");
    EXPECT_EQ(agentInfo.at(L"postNameCount"), L"2");
    const std::map<std::wstring, std::wstring> userInfo = Store(*product_, L"userinfo");
    EXPECT_EQ(userInfo.at(L"postNameSample_1"), L"Sales");
    EXPECT_EQ(userInfo.at(L"postNameSample_2"), L"Research");
    EXPECT_EQ(userInfo.at(L"postNameSample_3"), L"");
    EXPECT_EQ(userInfo.at(L"postNameSample_4"), L"Support");
    std::vector<std::wstring> paths;
    for (const Call& call : Calls()) {
        if (call.module == L"qvhttp.qvm" && call.exportName == L"GetStringFromServer")
            paths.push_back(call.arguments[1]);
    }
    EXPECT_THAT(paths, ElementsAre(L"qsm/NewDepartmentInfo", L"qsm/DepartmentInfo"));
}

// The agent that the product protects from being stopped (Windows enforces it, the seam stands in for
// that): "/server" lifts the protection to restart the agent around the change and puts it back.
TEST_F(IntegrationStepsTest, ServerSettingRestartsAProtectedAgentAndProtectsItAgain) {
    const AgentSettingsScope scope(*product_);
    const servicetest::EnforcedServiceSecurity security;
    FirewallService agent(AgentProgram());
    ASSERT_NE(ServiceStart(agent.Name()), 0u);
    const std::size_t before = EventsOnceStarted(agent.Name());
    ASSERT_EQ(ServiceProtectFromStop(agent.Name()), 1u);
    const std::wstring protectedList = security.AclText(agent.Name());
    g_agentService = agent.Name();
    SetProductType(4);
    SeamedControl control;
    control.ServerSetting(L"/server qsm.example:8080:9090");
    EventsOnceStarted(agent.Name());
    const std::vector<std::wstring> events = ServiceEvents(agent.Name());
    EXPECT_THAT(std::vector<std::wstring>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()),
                ElementsAre(L"ServiceStop", L"ServiceStart"));
    EXPECT_EQ(security.AclText(agent.Name()), protectedList);
    EXPECT_EQ(ServiceStop(agent.Name(), 1000), 0u) << "the protection is back";
    // The service's own clean-up at the end of the test ends it without the product's calls.
    bool lifted = false;
    ServiceLiftStopProtection(agent.Name(), &lifted);
    EXPECT_TRUE(lifted);
}

// An agent name that names someone else's service (its program lies outside the product's folders): the
// server is recorded, and that service is neither stopped nor started.
TEST_F(IntegrationStepsTest, ServerSettingLeavesSomeoneElsesServiceAlone) {
    const AgentSettingsScope scope(*product_);
    FirewallService foreign;
    ASSERT_NE(ServiceStart(foreign.Name()), 0u);
    const std::size_t before = EventsOnceStarted(foreign.Name());
    g_agentService = foreign.Name();
    SetProductType(4);
    SeamedControl control;
    control.ServerSetting(L"/server qsm.example:8080:9090");
    EXPECT_EQ(ServiceEvents(foreign.Name()).size(), before);
    EXPECT_EQ(Store(*product_, L"agentinfo").at(L"serverIP"), L"qsm.example");
    EXPECT_EQ(foreign.State(), static_cast<DWORD>(SERVICE_RUNNING));
}

// Nothing is recorded for the free edition, nor for a text that is not "address:port:port".
TEST_F(IntegrationStepsTest, ServerSettingNeedsAManagedProductAndAServerText) {
    const AgentSettingsScope scope(*product_);
    SeamedControl control;
    control.context.productType = 1;
    control.ServerSetting(L"/server qsm.example:80:81");
    control.context.productType = 0;
    for (const wchar_t* commandLine : {L"/setusername", L"/server qsm.example", L"/server qsm.example:80"}) {
        control.ServerSetting(commandLine);
    }
    EXPECT_THAT(Store(*product_, L"agentinfo"), IsEmpty());
    EXPECT_THAT(Store(*product_, L"userinfo"), IsEmpty());
}

// The free edition's collection setting is switched on by "/auto_collect" and kept with the rest of the
// configuration; other product types and command lines leave it alone.
TEST_F(IntegrationStepsTest, AutoCollectSettingIsTheFreeEditionsOnly) {
    SetProductType(1);
    SeamedControl control;
    control.context.productType = 4;
    control.AutoCollectSetting(L"/install /auto_collect");
    control.context.productType = 1;
    control.AutoCollectSetting(L"/install");
    EXPECT_EQ(Store(*product_, L"config").count(L"detectedFileAutoCollect"), 0u);
    control.AutoCollectSetting(L"/install /auto_collect");
    const std::map<std::wstring, std::wstring> config = Store(*product_, L"config");
    EXPECT_EQ(config.at(L"detectedFileAutoCollect"), L"1");
    EXPECT_EQ(config.at(L"qelvoProductType"), L"1") << "the rest of the store is kept";
    SetProductType(0);
}

}  // namespace

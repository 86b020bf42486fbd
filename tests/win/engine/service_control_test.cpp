// The service control operations and the service and driver steps, against Wine's real service control
// manager and registry, with the stand-in service host as the service program. Every service, key and
// folder carries this process's id: the prefix is shared with the other tests of the run.
#include <windows.h>

#include <gtest/gtest.h>

#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "engine/install_control.h"
#include "tests/win/engine/seamed_control.h"
#include "engine/service_control.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "qvn/win/clock.h"
#include "qvn/win/registry_tool.h"
#include "standin_folders.h"
#include "tests/win/engine/enforced_service_security.h"
#include "tests/support/log_capture.h"
#include "tests/support/bounded_wait.h"

namespace {

namespace fs = std::filesystem;

const std::wstring kPid = std::to_wstring(GetCurrentProcessId());

std::wstring ServiceHost() { return pathtest::BuiltModule(L"..\\programs\\product\\QvUpdSvc.exe"); }

// A demand-start own-process service run by the stand-in host (or the given copy of it), deleted again at
// the end of the test.
class TestService {
  public:
    explicit TestService(const std::wstring& tag, const std::wstring& program = ServiceHost())
        : name_(L"QvSvcTest_" + kPid + L"_" + tag) {
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        const std::wstring image = L"\"" + program + L"\"";
        SC_HANDLE service =
            CreateServiceW(manager, name_.c_str(), name_.c_str(), SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                           image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        EXPECT_NE(service, nullptr) << "CreateServiceW failed: " << GetLastError();
        if (service != nullptr) CloseServiceHandle(service);
        CloseServiceHandle(manager);
    }
    ~TestService() {
        ServiceSetStartType(name_, SERVICE_DEMAND_START);
        SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        SC_HANDLE service = OpenServiceW(manager, name_.c_str(), SERVICE_ALL_ACCESS);
        if (service != nullptr) {
            SERVICE_STATUS status{};
            ControlService(service, SERVICE_CONTROL_STOP, &status);
            DeleteService(service);
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    const std::wstring& name() const { return name_; }

    // Starts the service and waits (in short steps) until it runs. Wine refuses a start at once while
    // another process holds the service database's lock (a test running beside this one reads a start
    // type under it), so a refused start is asked again for a moment.
    void StartAndWaitRunning() const {
        std::uint32_t started = 0;
        testsupport::WaitUntil([&] { return (started = ServiceStart(name_)) != 0; }, 1000, 25);
        ASSERT_EQ(started, 1u);
        DWORD state = 0;
        testsupport::WaitUntil([&] { return !ServiceQueryState(name_, state) || state == SERVICE_RUNNING; },
                               5000, 10);
        ASSERT_EQ(state, static_cast<DWORD>(SERVICE_RUNNING));
    }

  private:
    std::wstring name_;
};

bool ServiceExists(const std::wstring& name) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
    const bool exists = service != nullptr;
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return exists;
}

// The pauses the stop wait asked for; each one lasts only a few milliseconds, so the service gets
// the time to stop without the test sleeping for seconds.
std::vector<DWORD> g_pauses;
void RecordPause(DWORD milliseconds) {
    g_pauses.push_back(milliseconds);
    Sleep(10);
}
constexpr qvn::Clock kRecordingClock{.pause = &RecordPause};

class ServiceControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_pauses.clear();
        qvn::SetClockForTesting(&kRecordingClock);
    }
    void TearDown() override { qvn::SetClockForTesting(nullptr); }
};

TEST_F(ServiceControlTest, StartIsIdempotentAndStopWaitsThroughTheSeam) {
    TestService service(L"stop");
    service.StartAndWaitRunning();
    EXPECT_EQ(ServiceStart(service.name()), 1u) << "a running service counts as started";

    EXPECT_EQ(ServiceStop(service.name(), 30000), 1u);
    DWORD state = 0;
    ASSERT_EQ(ServiceQueryState(service.name(), state), 1u);
    EXPECT_EQ(state, static_cast<DWORD>(SERVICE_STOPPED));
    for (DWORD pause : g_pauses) EXPECT_GE(pause, 1000u) << "each poll asks for at least a second";

    // A stopped service refuses the control: no wait is entered.
    g_pauses.clear();
    EXPECT_EQ(ServiceStop(service.name(), 30000), 0u);
    EXPECT_TRUE(g_pauses.empty());
}

TEST_F(ServiceControlTest, RemoveDisablesStopsAndDeletesARunningService) {
    TestService service(L"remove");
    service.StartAndWaitRunning();
    EXPECT_EQ(ServiceRemove(service.name()), 1u);
    // Wine removes a deleted service once it has stopped and its last handle is closed.
    testsupport::WaitUntil([&] { return !ServiceExists(service.name()); }, 3000, 10);
    EXPECT_FALSE(ServiceExists(service.name()));
    EXPECT_FALSE(qvn::KeyExists(L"HLM", L"SYSTEM\\CurrentControlSet\\Services\\" + service.name()));
}

// The product protects its services from being stopped by anyone, the administrators included, and
// Windows enforces that (Wine does not: the seam does). The removal still disables, stops and deletes
// such a service: it asks for no right it does not need and lifts the product's protection first.
TEST_F(ServiceControlTest, RemoveStopsAServiceThatTheProductProtects) {
    const servicetest::EnforcedServiceSecurity security;
    TestService service(L"protected");
    service.StartAndWaitRunning();
    ASSERT_EQ(ServiceSetAccess(service.name(), kServiceTrusteeUsers, SERVICE_START | READ_CONTROL, 0), 1u);
    ASSERT_EQ(ServiceProtectFromStop(service.name()), 1u);
    EXPECT_EQ(ServiceStop(service.name(), 30000), 0u) << "the protection holds for the administrators";
    DWORD state = 0;
    ASSERT_EQ(ServiceQueryState(service.name(), state), 1u);
    ASSERT_EQ(state, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(ServiceSetStartType(service.name(), SERVICE_DISABLED), 1u);
    DWORD startType = 0;
    EXPECT_EQ(ServiceQueryStartType(service.name(), startType), 1u);
    EXPECT_EQ(startType, static_cast<DWORD>(SERVICE_DISABLED));

    EXPECT_EQ(ServiceRemove(service.name()), 1u);
    testsupport::WaitUntil([&] { return !ServiceExists(service.name()); }, 3000, 10);
    EXPECT_FALSE(ServiceExists(service.name())) << "still running: it was never stopped";
}

TEST_F(ServiceControlTest, RemoveDeletesAStoppedServiceWithoutWaiting) {
    TestService service(L"stopped");
    SeamedControl control;
    EXPECT_EQ(control.ServiceRemove(service.name()), 1u);
    EXPECT_TRUE(g_pauses.empty());
    EXPECT_FALSE(ServiceExists(service.name()));
}

TEST_F(ServiceControlTest, EveryOperationFailsForAMissingOrEmptyName) {
    const std::wstring missing = L"QvSvcTest_" + kPid + L"_missing";
    for (const std::wstring& name : {missing, std::wstring()}) {
        DWORD value = 0xdeadbeef;
        EXPECT_EQ(ServiceRemove(name), 0u);
        EXPECT_EQ(ServiceStop(name, 1000), 0u);
        EXPECT_EQ(ServiceStart(name), 0u);
        EXPECT_EQ(ServiceSetStartType(name, SERVICE_DISABLED), 0u);
        EXPECT_EQ(ServiceSetAccess(name, kServiceTrusteeUsers, SERVICE_START, 0), 0u);
        EXPECT_EQ(ServiceQueryState(name, value), 0u);
        EXPECT_EQ(ServiceQueryStartType(name, value), 0u);
        EXPECT_EQ(value, 0xdeadbeefu) << "outputs stay untouched on failure";
    }
}

TEST_F(ServiceControlTest, DisabledStartTypeReadsBackAndBlocksAStart) {
    TestService service(L"disable");
    EXPECT_EQ(ServiceSetStartType(service.name(), SERVICE_DISABLED), 1u);
    DWORD startType = 0;
    ASSERT_EQ(ServiceQueryStartType(service.name(), startType), 1u);
    EXPECT_EQ(startType, static_cast<DWORD>(SERVICE_DISABLED));
    EXPECT_EQ(ServiceStart(service.name()), 0u);
}

// The stop wait over scripted readings: each case lists the states, check points and wait hints the
// service reports, the time that passes per reading, and the outcome.
struct Reading {
    DWORD state;
    DWORD checkPoint;
    DWORD waitHint;
};
struct WaitCase {
    const char* what;
    std::vector<Reading> readings;  // a reading past the end fails the query
    DWORD timeoutMs;
    DWORD msPerPause;
    std::uint32_t expected;
    std::vector<DWORD> pauses;
};

DWORD g_fakeTick = 0;
DWORD FakeTick() { return g_fakeTick; }
DWORD g_msPerPause = 0;
void FakePause(DWORD milliseconds) {
    g_pauses.push_back(milliseconds);
    g_fakeTick += g_msPerPause;
}
constexpr qvn::Clock kFakeClock{.tickCount = &FakeTick, .pause = &FakePause};

TEST(ServiceWaitTest, FollowsTheServiceReadings) {
    const DWORD pending = SERVICE_STOP_PENDING;
    const DWORD stopped = SERVICE_STOPPED;
    const std::vector<WaitCase> cases = {
        {"stops after two polls",
         {{pending, 1, 5000}, {pending, 2, 5000}, {pending, 3, 5000}, {stopped, 0, 0}},
         30000,
         1000,
         1,
         {1000, 1000}},
        {"long wait hints poll every 10 s",
         {{pending, 1, 200000}, {pending, 2, 200000}, {stopped, 0, 0}},
         INFINITE,
         10000,
         1,
         {10000}},
        {"a tenth of a middle hint",
         {{pending, 1, 30000}, {pending, 2, 30000}, {stopped, 0, 0}},
         60000,
         3000,
         1,
         {3000}},
        {"check point going backwards",
         {{pending, 5, 5000}, {pending, 3, 5000}, {stopped, 0, 0}},
         30000,
         1000,
         0,
         {}},
        {"time-out passes",
         {{pending, 1, 5000}, {pending, 2, 5000}, {pending, 3, 5000}, {pending, 4, 5000}},
         1500,
         1000,
         0,
         {1000, 1000}},
        {"query fails", {{pending, 1, 5000}}, 30000, 1000, 0, {}},
        {"a new state resets the check point",
         {{pending, 5, 5000}, {SERVICE_RUNNING, 0, 0}, {stopped, 0, 0}},
         30000,
         1000,
         1,
         {1000}},
    };
    for (const WaitCase& c : cases) {
        SCOPED_TRACE(c.what);
        g_pauses.clear();
        g_fakeTick = 0xFFFFF000;  // near the wrap of the tick count
        g_msPerPause = c.msPerPause;
        qvn::SetClockForTesting(&kFakeClock);
        std::size_t next = 0;
        const std::uint32_t result = engine::WaitForServiceStopped(
            [&](SERVICE_STATUS& status) {
                if (next >= c.readings.size()) return false;
                status = {};
                status.dwCurrentState = c.readings[next].state;
                status.dwCheckPoint = c.readings[next].checkPoint;
                status.dwWaitHint = c.readings[next].waitHint;
                ++next;
                return true;
            },
            c.timeoutMs);
        qvn::SetClockForTesting(nullptr);
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(g_pauses, c.pauses);
    }
}

TEST(ServiceAccessTest, BuildsOneEntryPerTrusteeInBitOrder) {
    EXPECT_TRUE(engine::ServiceAccessEntries(0, SERVICE_STOP, true).empty());
    EXPECT_EQ(ServiceSetAccess(L"QvSvcTest_" + kPid + L"_any", 0, SERVICE_STOP, 1), 0u);

    const auto entries = engine::ServiceAccessEntries(kServiceTrusteeAll, SERVICE_STOP, true);
    ASSERT_EQ(entries.size(), 5u);
    const WELL_KNOWN_SID_TYPE order[] = {WinBuiltinAdministratorsSid, WinLocalSystemSid, WinInteractiveSid,
                                         WinBuiltinUsersSid, WinWorldSid};
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].trustee, order[i]);
    const auto users = engine::ServiceAccessEntries(kServiceTrusteeUsers | 0x20, SERVICE_START, false);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].trustee, WinBuiltinUsersSid);
}

// Wine's service manager keeps no service security, so the list that would be written is checked here,
// and the real call only for its result.
TEST(ServiceAccessTest, DenyEntriesMergeIntoTheExistingList) {
    qvn::UniqueLocalMemory granted;
    ASSERT_TRUE(engine::MergeServiceAccess(
        nullptr, engine::ServiceAccessEntries(kServiceTrusteeUsers, SERVICE_START | READ_CONTROL, false),
        granted));
    qvn::UniqueLocalMemory merged;
    ASSERT_TRUE(engine::MergeServiceAccess(
        static_cast<PACL>(granted.get()),
        engine::ServiceAccessEntries(kServiceTrusteeAll, SERVICE_STOP, true), merged));
    auto* acl = static_cast<PACL>(merged.get());
    ASSERT_EQ(acl->AceCount, 6u);
    int denies = 0;
    int allows = 0;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(acl, i, reinterpret_cast<void**>(&header)));
        if (header->AceType == ACCESS_DENIED_ACE_TYPE) {
            ++denies;
            EXPECT_EQ(reinterpret_cast<ACCESS_DENIED_ACE*>(header)->Mask, static_cast<DWORD>(SERVICE_STOP));
            EXPECT_EQ(allows, 0) << "deny entries come before the grants";
        } else if (header->AceType == ACCESS_ALLOWED_ACE_TYPE) {
            ++allows;
            auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
            EXPECT_EQ(ace->Mask, static_cast<DWORD>(SERVICE_START | READ_CONTROL));
            BYTE users[SECURITY_MAX_SID_SIZE];
            DWORD size = sizeof(users);
            ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &size));
            EXPECT_TRUE(EqualSid(&ace->SidStart, users));
        }
    }
    EXPECT_EQ(denies, 5);
    EXPECT_EQ(allows, 1);

    TestService service(L"access");
    EXPECT_EQ(ServiceSetAccess(service.name(), kServiceTrusteeAll, SERVICE_STOP, 1), 1u);
}

// Lifting takes exactly the entries of the product's protection (SERVICE_STOP alone, denied to one of its
// five trustees) and keeps every other entry in its place: someone else's denials and every grant.
TEST(ServiceAccessTest, LiftingTakesOnlyTheProductsStopProtection) {
    const servicetest::EnforcedServiceSecurity security;
    TestService service(L"lift");
    const std::wstring others = L"(D;;0x60;;;WD)(D;;0x20;;;AU)(D;CI;0x20;;;BA)";
    const std::wstring grants = L"(A;;0xf01ff;;;BA)(A;;0x20010;;;BU)";
    const std::wstring product = L"(D;;0x20;;;BA)(D;;0x20;;;SY)(D;;0x20;;;IU)(D;;0x20;;;BU)(D;;0x20;;;WD)";
    ASSERT_TRUE(security.SetAclText(service.name(), (L"D:" + product + others + grants).c_str()));
    bool lifted = false;
    EXPECT_EQ(ServiceLiftStopProtection(service.name(), &lifted), 1u);
    EXPECT_TRUE(lifted);
    ASSERT_TRUE(security.SetAclText(L"expected", (L"D:" + others + grants).c_str()));
    EXPECT_EQ(security.AclText(service.name()), security.AclText(L"expected"));

    // Nothing left to lift: nothing is written and the list stays.
    EXPECT_EQ(ServiceLiftStopProtection(service.name(), &lifted), 1u);
    EXPECT_FALSE(lifted);
    EXPECT_EQ(security.AclText(service.name()), security.AclText(L"expected"));
    EXPECT_EQ(ServiceLiftStopProtection(L"QvSvcTest_" + kPid + L"_missing", &lifted), 0u);
}

TEST(ServiceClassTest, CreateRegistersQuotedAutoStartServiceWithDescription) {
    const std::wstring name = L"QvSvcTest_" + kPid + L"_create";
    Service service;
    service.displayName = L"Qelvo test service " + kPid;
    service.description = L"Keeps the test company";
    EXPECT_EQ(service.Create(name, L"C:\\qv_missing_" + kPid + L"\\none.exe"), 0u);
    EXPECT_FALSE(ServiceExists(name)) << "no service for a missing image";

    ASSERT_EQ(service.Create(name, ServiceHost()), 1u);
    DWORD startType = 0;
    EXPECT_EQ(ServiceQueryStartType(name, startType), 1u);
    EXPECT_EQ(startType, static_cast<DWORD>(SERVICE_AUTO_START));
    const std::wstring key = L"SYSTEM\\CurrentControlSet\\Services\\" + name;
    std::wstring text;
    DWORD type = 0;
    ASSERT_TRUE(qvn::ReadStringValue(L"HLM", key, L"ImagePath", text, type));
    EXPECT_EQ(text, L"\"" + ServiceHost() + L"\"");
    ASSERT_TRUE(qvn::ReadStringValue(L"HLM", key, L"Description", text, type));
    EXPECT_EQ(text, service.description);
    EXPECT_EQ(service.Create(name, ServiceHost()), 1u) << "an existing service counts as created";

    Service nameless;
    EXPECT_EQ(nameless.Create(name + L"_nameless", ServiceHost()), 0u) << "no display name, no service";
    EXPECT_FALSE(ServiceExists(name + L"_nameless"));
    EXPECT_EQ(ServiceRemove(name), 1u);
}

TEST(ServiceClassTest, SafeBootEntriesComeAndGo) {
    const std::wstring name = L"QvSvcTest_" + kPid + L"_safeboot";
    const std::wstring keys[] = {L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal\\" + name,
                                 L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Network\\" + name};
    Service service;
    service.AddSafeBoot(name);
    for (const std::wstring& key : keys) {
        std::wstring text;
        DWORD type = 0;
        ASSERT_TRUE(qvn::ReadStringValue(L"HLM", key, L"", text, type));
        EXPECT_EQ(text, L"Service");
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    }
    SeamedControl control;
    control.RemoveSafeBoot(name);
    for (const std::wstring& key : keys) EXPECT_FALSE(qvn::KeyExists(L"HLM", key));
    // The Minimal key itself is never taken by a name that is empty.
    control.RemoveSafeBoot(L"");
    EXPECT_TRUE(qvn::KeyExists(L"HLM", L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\Minimal"));
}

// The steps that read the product's layout: a staged path module whose system folder lies in the test's
// scratch folder, and script names of this process's own.
std::map<std::wstring, std::wstring> g_script;
bool LookupScript(const wchar_t* section, const wchar_t* key, std::wstring& value) {
    const auto found = g_script.find(std::wstring(section) + L"/" + key);
    if (found == g_script.end()) return false;
    value = found->second;
    return true;
}

std::vector<std::wstring> g_unloaded;
HRESULT RecordFilterUnload(const wchar_t* name) {
    g_unloaded.push_back(name);
    return S_OK;
}

class ServiceStepsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pathtest::UseOwnJournal();
        product_ = new std::wstring(pathtest::StageVariant(L"full"));
        std::ofstream data(fs::path(*product_ + L"\\ptl.dat"), std::ios::binary | std::ios::app);
        // The system folder of this test: below the common application data (CSIDL 35).
        const std::string system = "QvSvcTest_" + std::to_string(GetCurrentProcessId()) + "\\System32";
        data << "\r\n[windows]\r\nSYSTEM=35," << system << "\r\n";
        // The management agent's folders and the user configuration, also of this test's own.
        const std::string own = "QvSvcTest_" + std::to_string(GetCurrentProcessId());
        data << "[subfolders]\r\nQSM_FOLDER=" << own << "\\Agent\r\nAPP_QSM_FOLDER=" << own
             << "\\AgentData\r\nAPPCONFIG_FOLDER=" << own << "\\Config\r\n";
        data.close();
        ASSERT_NE(PathModule::Initialize(0, *product_), 0);
    }
    static void TearDownTestSuite() {
        pathtest::UnloadPathModuleCompletely();
        delete product_;
        std::error_code error;
        fs::remove_all(fs::path(L"C:\\ProgramData\\QvSvcTest_" + kPid), error);
        fs::remove_all(fs::path(L"C:\\Program Files\\QvSvcTest_" + kPid), error);
    }
    void SetUp() override {
        g_script.clear();
        g_unloaded.clear();
        TestSeams().scriptLookup = &LookupScript;
        TestSeams().filterUnload = &RecordFilterUnload;
        qvn::SetClockForTesting(&kRecordingClock);
    }
    void TearDown() override {
        TestSeams().scriptLookup = nullptr;
        TestSeams().filterUnload = nullptr;
        TestSeams().bootExecuteKey = nullptr;
        qvn::SetClockForTesting(nullptr);
    }
    static std::wstring* product_;
};
std::wstring* ServiceStepsTest::product_ = nullptr;

bool CopyInto(const std::wstring& source, const std::wstring& target) {
    fs::create_directories(fs::path(target).parent_path());
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != FALSE;
}

void WriteFile(const std::wstring& path, const char* text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(fs::path(path), std::ios::binary) << text;
}

TEST_F(ServiceStepsTest, SystemFolderFilesAreCopiedAtInstallAndDeletedAtRemoval) {
    const std::wstring& product = *product_;
    const std::wstring system = PathModule::GetPathVariable(L"SYSTEM");
    ASSERT_EQ(system, L"C:\\ProgramData\\QvSvcTest_" + kPid + L"\\System32");
    const std::wstring drivers = system + L"\\drivers";
    fs::create_directories(fs::path(drivers));
    for (const wchar_t* name : {L"qvnative.exe", L"qvrtw.sys", L"qvconst.sys", L"qvelam.sys", L"rtw.dat"}) {
        WriteFile(product + L"\\RealtimeWatch\\" + name, "image");
    }
    WriteFile(product + L"\\qvint32.dll", "dll");

    SeamedControl control;
    control.RemoveSystem32Files(1);
    const std::wstring installed[] = {system + L"\\qvnative.exe", drivers + L"\\qvrtw.sys",
                                      drivers + L"\\qvconst.sys", drivers + L"\\qvelam.sys",
                                      system + L"\\qvint32.dll"};
    for (const std::wstring& path : installed) EXPECT_TRUE(fs::exists(fs::path(path))) << fs::path(path);
    EXPECT_FALSE(fs::exists(fs::path(drivers + L"\\rtw.dat"))) << "the data files are never copied";

    // The data files the driver writes, and a file of somebody else's.
    WriteFile(drivers + L"\\rtw.dat", "data");
    WriteFile(drivers + L"\\rtw2.dat", "data");
    WriteFile(drivers + L"\\other.sys", "not ours");
    control.RemoveSystem32Files(0);
    for (const std::wstring& path : installed) EXPECT_FALSE(fs::exists(fs::path(path))) << fs::path(path);
    EXPECT_FALSE(fs::exists(fs::path(drivers + L"\\rtw.dat")));
    EXPECT_FALSE(fs::exists(fs::path(drivers + L"\\rtw2.dat")));
    EXPECT_TRUE(fs::exists(fs::path(drivers + L"\\other.sys")));
    EXPECT_TRUE(fs::exists(fs::path(product + L"\\RealtimeWatch\\qvrtw.sys"))) << "the sources stay";
}

TEST_F(ServiceStepsTest, DeleteBootExecuteRewritesOnlyAMultiStringThatKeepsEntries) {
    const std::wstring key = L"SOFTWARE\\QvSvcTest_" + kPid + L"\\Session Manager";
    TestSeams().bootExecuteKey = key.c_str();
    SeamedControl control;
    struct Case {
        const wchar_t* text;
        DWORD type;
        const wchar_t* after;
    };
    const Case cases[] = {
        {L"autocheck autochk *\nQVNATIVE.EXE", REG_MULTI_SZ, L"autocheck autochk *"},
        {L"qvnative.exe", REG_MULTI_SZ, L"qvnative.exe"},
        {L"autocheck autochk * qvnative.exe", REG_SZ, L"autocheck autochk * qvnative.exe"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(qvn::WriteStringValue(L"HLM", key, L"BootExecute", c.text, c.type));
        control.DeleteBootExecute();
        std::wstring text;
        DWORD type = 0;
        ASSERT_TRUE(qvn::ReadStringValue(L"HLM", key, L"BootExecute", text, type));
        EXPECT_EQ(text, c.after);
        EXPECT_EQ(type, c.type);
    }
    qvn::DeleteKey(L"HLM", L"SOFTWARE\\QvSvcTest_" + kPid, true);
}

using testlog::LogCapture;

const std::wstring kServicesKey = L"SYSTEM\\CurrentControlSet\\Services\\";
const std::wstring kLegacyKey = L"SYSTEM\\CurrentControlSet\\Enum\\Root\\LEGACY_";

// The driver names of the script data select keys to take over and delete: only drivers whose file is
// the product's (in its folders, or one of its driver files in the system's drivers folder) lose their
// keys; every other name is left alone, its Enum\Root key with it, and the refusal is logged.
TEST_F(ServiceStepsTest, DriverKeysGoOnlyForTheProductsOwnDrivers) {
    const std::wstring drivers = PathModule::GetPathVariable(L"SYSTEM") + L"\\drivers";
    enum class Key { kWithImage, kWithoutImage, kNone };
    const struct {
        const wchar_t* scriptKey;
        std::wstring name;
        Key key;
        std::wstring image;
        bool owned;
    } cases[] = {
        {L"REALTIME_DRV_NAME", L"QvSvcTestRtDrv_" + kPid, Key::kWithImage, drivers + L"\\QVRTW.SYS", true},
        {L"CONSTANT_DRV_NAME", L"QvSvcTestConstDrv_" + kPid, Key::kWithImage,
         L"\\??\\" + *product_ + L"\\RealtimeWatch\\qvconst_" + kPid + L".sys", true},
        {L"FIREWALL_DRV_NAME", L"QvSvcTestFwDrv_" + kPid, Key::kWithImage, L"System32\\drivers\\tcpip.sys",
         false},
        {L"FIREWALLN_DRV_NAME", L"QvSvcTestFwnDrv_" + kPid, Key::kWithImage, drivers + L"\\other.sys", false},
        {L"PROCESS_DRV_NAME", L"QvSvcTestProcDrv_" + kPid, Key::kWithoutImage, L"", false},
        {L"FIREWALLNMP_DRV_NAME", L"QvSvcTestNmpDrv_" + kPid, Key::kNone, L"", false},
        {L"FIREWALLWFP_DRV_NAME", L"QvSvcTestWfp_" + kPid + L"/x", Key::kNone, L"", false},
    };
    for (const auto& c : cases) {
        g_script[std::wstring(L"RealTimeSrv/") + c.scriptKey] = c.name;
        if (c.key != Key::kNone) {
            ASSERT_TRUE(qvn::WriteStringValue(L"HLM", kServicesKey + c.name + L"\\Instances\\Default",
                                              L"Altitude", L"320000", REG_SZ));
        }
        if (c.key == Key::kWithImage) {
            ASSERT_TRUE(
                qvn::WriteStringValue(L"HLM", kServicesKey + c.name, L"ImagePath", c.image, REG_EXPAND_SZ));
        }
        ASSERT_TRUE(
            qvn::WriteStringValue(L"HLM", kLegacyKey + c.name + L"\\0000", L"Service", c.name, REG_SZ));
    }
    g_script[L"RealTimeSrv/REALTIME_TEMP_DRV_NAME"] = L"";
    {
        const LogCapture log;
        SeamedControl control;
        control.UnloadRealtimeDriver();
        control.UninstallDriver();
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.scriptKey, c.scriptKey + wcslen(c.scriptKey)));
            if (c.key != Key::kNone) {
                EXPECT_EQ(qvn::KeyExists(L"HLM", kServicesKey + c.name), !c.owned);
            }
            EXPECT_EQ(qvn::KeyExists(L"HLM", kLegacyKey + c.name), !c.owned);
            if (!c.owned) {
                EXPECT_TRUE(log.Mentions(c.name));
            }
        }
    }
    // The filter manager hears only the product's driver's name.
    EXPECT_EQ(g_unloaded, std::vector<std::wstring>{L"QvSvcTestRtDrv_" + kPid});
    for (const auto& c : cases) {
        if (c.key != Key::kNone) qvn::DeleteKey(L"HLM", kServicesKey + c.name, true);
        qvn::DeleteKey(L"HLM", kLegacyKey + c.name, true);
    }
}

TEST_F(ServiceStepsTest, UnloadRealtimeDriverUnloadsTheNamedFilterOnly) {
    SeamedControl control;
    control.UnloadRealtimeDriver();
    EXPECT_TRUE(g_unloaded.empty()) << "no name, no unload";
    const std::wstring name = L"QvSvcTestRtDrv_" + kPid;
    g_script[L"RealTimeSrv/REALTIME_DRV_NAME"] = name;
    control.UnloadRealtimeDriver();
    EXPECT_TRUE(g_unloaded.empty()) << "no driver of that name is registered";
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", kServicesKey + name, L"ImagePath",
                                      *product_ + L"\\RealtimeWatch\\qvrtw.sys", REG_EXPAND_SZ));
    control.UnloadRealtimeDriver();
    EXPECT_EQ(g_unloaded, std::vector<std::wstring>{name});
    qvn::DeleteKey(L"HLM", kServicesKey + name, true);
}

// A service name of the script data that names someone else's service is never registered over: the
// service keeps its description and gets no safe-boot entries.
TEST_F(ServiceStepsTest, RegisterProductServicesLeavesSomeoneElsesServiceAlone) {
    TestService foreign(L"foreign_update");
    g_script[L"UpdateSrv/UPDATE_SERVICE_NAME"] = foreign.name();
    WriteFile(*product_ + L"\\QvUpdSvc.exe", "image");
    const LogCapture log;
    SeamedControl control;
    control.RegisterProductServices();
    const std::wstring safeBoot = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\";
    EXPECT_FALSE(qvn::KeyExists(L"HLM", safeBoot + L"Minimal\\" + foreign.name()));
    EXPECT_FALSE(qvn::KeyExists(L"HLM", safeBoot + L"Network\\" + foreign.name()));
    EXPECT_FALSE(qvn::ValueExists(L"HLM", kServicesKey + foreign.name(), L"Description"));
    EXPECT_TRUE(log.Mentions(foreign.name()));
    DeleteFileW((*product_ + L"\\QvUpdSvc.exe").c_str());
}

TEST_F(ServiceStepsTest, RegisterProductServicesAddsTheUpdateServicesSafeBootEntries) {
    const std::wstring update = L"QvSvcTestUpd_" + kPid;
    const std::wstring realtime = L"QvSvcTestRt_" + kPid;
    g_script[L"UpdateSrv/UPDATE_SERVICE_NAME"] = update;
    g_script[L"RealTimeSrv/REALTIME_SRV_REGIST_NAME"] = realtime;
    SeamedControl control;
    control.RegisterProductServices();
    const std::wstring safeBoot = L"SYSTEM\\CurrentControlSet\\Control\\SafeBoot\\";
    EXPECT_TRUE(qvn::KeyExists(L"HLM", safeBoot + L"Minimal\\" + update));
    EXPECT_TRUE(qvn::KeyExists(L"HLM", safeBoot + L"Network\\" + update));
    EXPECT_FALSE(qvn::KeyExists(L"HLM", safeBoot + L"Minimal\\" + realtime));
    control.RemoveSafeBoot(update);
    EXPECT_FALSE(qvn::KeyExists(L"HLM", safeBoot + L"Minimal\\" + update));
}

// The registered services carry the string module's texts; a text the module lacks is its identifier, and
// the service is registered all the same.
TEST_F(ServiceStepsTest, RegisterProductServicesNamesTheServicesWithTheStringModulesTexts) {
    const std::wstring& product = *product_;
    const std::wstring module = pathtest::BuiltModule(L"string\\qvstring.qvm");
    ASSERT_TRUE(CopyInto(module, product + L"\\Util\\qvstring.qvm"));
    WriteFile(product + L"\\Config\\skin_en.dat",
              "IDS_UPDATE_SERVICE_NAME = Qelvo Update Service\nIDS_UPDATE_SERVICE_DESC = Keeps Qelvo up to "
              "date.\n");
    WriteFile(product + L"\\QvUpdSvc.exe", "image");
    WriteFile(product + L"\\QvRtSvc.exe", "image");
    const std::wstring update = L"QvSvcTestNamedUpd_" + kPid;
    const std::wstring realtime = L"QvSvcTestNamedRt_" + kPid;
    g_script[L"UpdateSrv/UPDATE_SERVICE_NAME"] = update;
    g_script[L"RealTimeSrv/REALTIME_SRV_REGIST_NAME"] = realtime;
    SetSkinLanguageForTesting(0x409);
    ReleaseStringBufferForTesting();
    SeamedControl control;
    control.RegisterProductServices();
    ReleaseStringBufferForTesting();
    SetSkinLanguageForTesting(0);

    const struct {
        const std::wstring* name;
        const wchar_t* displayName;
        const wchar_t* description;
    } expected[] = {
        {&update, L"Qelvo Update Service", L"Keeps Qelvo up to date."},
        {&realtime, L"IDS_REALTIME_SERVICE_NAME", L"IDS_REALTIME_SERVICE_DESC"},
    };
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    for (const auto& item : expected) {
        SC_HANDLE service = OpenServiceW(manager, item.name->c_str(), SERVICE_QUERY_CONFIG | DELETE);
        ASSERT_NE(service, nullptr) << std::string(item.name->begin(), item.name->end());
        std::vector<BYTE> buffer(8192);
        DWORD needed = 0;
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        EXPECT_TRUE(QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed));
        EXPECT_STREQ(config->lpDisplayName, item.displayName);
        std::wstring description;
        DWORD type = 0;
        EXPECT_TRUE(qvn::ReadStringValue(L"HLM", L"SYSTEM\\CurrentControlSet\\Services\\" + *item.name,
                                         L"Description", description, type));
        EXPECT_EQ(description, item.description);
        DeleteService(service);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    control.RemoveSafeBoot(update);
    for (const wchar_t* file : {L"\\Util\\qvstring.qvm", L"\\QvUpdSvc.exe", L"\\QvRtSvc.exe"}) {
        DeleteFileW((product + file).c_str());
    }
}

// The agent service at install time, for a managed product: an agent registered in an older folder
// moves to the agent folder with its registration, and the data it kept beside its program moves to the
// agent's data folder; a registration pointing at a folder that is not the agent's moves nothing.
TEST_F(ServiceStepsTest, AdjustAgentServiceMovesOnlyTheAgentsOwnFolder) {
    const std::wstring agentFolder = L"C:\\Program Files\\QvSvcTest_" + kPid + L"\\Agent";
    const std::wstring oldAgent = L"C:\\ProgramData\\QvSvcTest_" + kPid + L"\\Old\\Agent";
    const std::wstring foreign = L"C:\\ProgramData\\QvSvcTest_" + kPid + L"\\Tools";
    const std::wstring agentData = L"C:\\ProgramData\\QvSvcTest_" + kPid + L"\\AgentData";
    fs::create_directories(fs::path(*product_ + L"\\QSM"));
    WriteFile(*product_ + L"\\QSM\\agent.ini", "installed");

    struct Case {
        const std::wstring folder;
        bool moves;
    };
    for (const Case& c : {Case{foreign, false}, Case{oldAgent, true}}) {
        ASSERT_TRUE(CopyInto(ServiceHost(), c.folder + L"\\QsmAgent.exe"));
        WriteFile(c.folder + L"\\state.dat", "agent data");
        WriteFile(c.folder + L"\\AgentData\\server.cfg", "kept data");
        TestService service(L"agent_placeholder");
        ASSERT_TRUE(qvn::WriteStringValue(L"HLM", L"SYSTEM\\CurrentControlSet\\Services\\" + service.name(),
                                          L"ImagePath", L"\"" + c.folder + L"\\QsmAgent.exe\"",
                                          REG_EXPAND_SZ));
        g_script[L"AgentSrv/AGENT_SERVICE_NAME"] = service.name();

        SeamedControl control;
        control.context.productType = 4;
        control.AdjustAgentService();

        std::wstring image;
        DWORD type = 0;
        ASSERT_TRUE(qvn::ReadStringValue(L"HLM", L"SYSTEM\\CurrentControlSet\\Services\\" + service.name(),
                                         L"ImagePath", image, type));
        EXPECT_TRUE(fs::exists(fs::path(agentFolder + L"\\agent.ini"))) << "the installed agent files arrive";
        if (c.moves) {
            EXPECT_EQ(image, L"\"" + agentFolder + L"\\QsmAgent.exe\"");
            EXPECT_TRUE(fs::exists(fs::path(agentFolder + L"\\state.dat")));
            EXPECT_FALSE(fs::exists(fs::path(c.folder)));
            EXPECT_TRUE(fs::exists(fs::path(agentData + L"\\server.cfg")));
            EXPECT_FALSE(fs::exists(fs::path(agentFolder + L"\\AgentData"))) << "data beside the program";
        } else {
            EXPECT_EQ(image, L"\"" + c.folder + L"\\QsmAgent.exe\"");
            EXPECT_TRUE(fs::exists(fs::path(c.folder + L"\\state.dat"))) << "a foreign folder stays";
            EXPECT_TRUE(fs::exists(fs::path(c.folder + L"\\AgentData\\server.cfg")));
            EXPECT_FALSE(fs::exists(fs::path(agentData)));
        }
        EXPECT_TRUE(ServiceExists(service.name())) << "a managed product keeps its agent service";
        WriteFile(*product_ + L"\\QSM\\agent.ini", "installed");
    }
}

// Moving the agent's folder and its data gives up only what arrived in the new place: a file that cannot
// be copied there (a folder of its name is in the way) stays where it was, with its folder, and a data
// file that cannot join the data folder moves with the agent's folder; the empty parent of a folder that
// was moved whole goes.
TEST_F(ServiceStepsTest, AdjustAgentServiceKeepsWhatCouldNotBeMoved) {
    const std::wstring agentFolder = L"C:\\Program Files\\QvSvcTest_" + kPid + L"\\Agent";
    const std::wstring agentData = L"C:\\ProgramData\\QvSvcTest_" + kPid + L"\\AgentData";
    const std::wstring oldParent = L"C:\\ProgramData\\QvSvcTest_" + kPid + L"\\Old";
    const std::wstring oldAgent = oldParent + L"\\Agent";
    fs::create_directories(fs::path(*product_ + L"\\QSM"));
    WriteFile(*product_ + L"\\QSM\\agent.ini", "installed");
    ASSERT_TRUE(CopyInto(ServiceHost(), oldAgent + L"\\QsmAgent.exe"));
    WriteFile(oldAgent + L"\\state.dat", "agent state");
    WriteFile(oldAgent + L"\\stuck.dat", "not moved");
    WriteFile(oldAgent + L"\\AgentData\\server.cfg", "moved data");
    WriteFile(oldAgent + L"\\AgentData\\stuck.cfg", "data not moved");
    fs::create_directories(fs::path(agentFolder + L"\\stuck.dat"));
    fs::create_directories(fs::path(agentData + L"\\stuck.cfg"));
    TestService service(L"agent_stuck");
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", L"SYSTEM\\CurrentControlSet\\Services\\" + service.name(),
                                      L"ImagePath", L"\"" + oldAgent + L"\\QsmAgent.exe\"", REG_EXPAND_SZ));
    g_script[L"AgentSrv/AGENT_SERVICE_NAME"] = service.name();

    SeamedControl control;
    control.context.productType = 4;
    control.AdjustAgentService();

    EXPECT_TRUE(fs::exists(fs::path(agentFolder + L"\\state.dat")));
    EXPECT_TRUE(fs::exists(fs::path(agentData + L"\\server.cfg")));
    EXPECT_FALSE(fs::exists(fs::path(oldAgent + L"\\state.dat")));
    EXPECT_TRUE(fs::exists(fs::path(oldAgent + L"\\stuck.dat"))) << "what could not be moved stays";
    // The data file that could not join the data folder went with the rest of the agent's folder.
    EXPECT_TRUE(fs::exists(fs::path(agentFolder + L"\\AgentData\\stuck.cfg")));

    // Once everything could move, the old folder goes, and its parent with it.
    fs::remove_all(fs::path(agentFolder + L"\\stuck.dat"));
    fs::remove_all(fs::path(agentData + L"\\stuck.cfg"));
    ASSERT_TRUE(CopyInto(ServiceHost(), oldAgent + L"\\QsmAgent.exe"));
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", L"SYSTEM\\CurrentControlSet\\Services\\" + service.name(),
                                      L"ImagePath", L"\"" + oldAgent + L"\\QsmAgent.exe\"", REG_EXPAND_SZ));
    control.AdjustAgentService();
    EXPECT_TRUE(fs::exists(fs::path(agentFolder + L"\\stuck.dat")));
    EXPECT_FALSE(fs::exists(fs::path(oldParent)));
}

// A managed product keeps its agent: the install preparation stops it although the product protects it
// from being stopped (Windows enforces that, the seam stands in for it), and the protection stays on.
TEST_F(ServiceStepsTest, AdjustAgentServiceStopsAProtectedAgentOfAManagedProduct) {
    const servicetest::EnforcedServiceSecurity security;
    const std::wstring agentFolder = L"C:\\Program Files\\QvSvcTest_" + kPid + L"\\Agent";
    ASSERT_TRUE(CopyInto(ServiceHost(), agentFolder + L"\\QsmAgentProtected.exe"));
    TestService service(L"agent_protected", agentFolder + L"\\QsmAgentProtected.exe");
    g_script[L"AgentSrv/AGENT_SERVICE_NAME"] = service.name();
    service.StartAndWaitRunning();
    ASSERT_EQ(ServiceProtectFromStop(service.name()), 1u);

    SeamedControl control;
    control.context.productType = 4;
    control.AdjustAgentService();
    DWORD state = 0;
    ASSERT_EQ(ServiceQueryState(service.name(), state), 1u);
    EXPECT_EQ(state, static_cast<DWORD>(SERVICE_STOPPED));
    bool lifted = false;
    EXPECT_EQ(ServiceLiftStopProtection(service.name(), &lifted), 1u);
    EXPECT_TRUE(lifted) << "the kept agent is protected again";
}

// For the ordinary product types the agent service, its user configuration and its folders go.
TEST_F(ServiceStepsTest, AdjustAgentServiceRemovesTheAgentOfAnUnmanagedProduct) {
    const std::wstring own = L"QvSvcTest_" + kPid;
    const std::wstring userConfig = L"C:\\ProgramData\\" + own + L"\\Config\\userconfig.dat";
    const std::wstring agentData = L"C:\\ProgramData\\" + own + L"\\AgentData";
    const std::wstring agentFolder = L"C:\\Program Files\\" + own + L"\\Agent";
    WriteFile(userConfig, "user");
    WriteFile(agentData + L"\\Config\\qsmagent.dat", "agent");
    ASSERT_TRUE(CopyInto(ServiceHost(), agentFolder + L"\\QsmAgent.exe"));
    // The agent runs from the agent's folder, as the product installs it.
    TestService service(L"agent_unmanaged", agentFolder + L"\\QsmAgent.exe");
    g_script[L"AgentSrv/AGENT_SERVICE_NAME"] = service.name();
    service.StartAndWaitRunning();

    SeamedControl control;
    control.context.productType = 1;
    control.AdjustAgentService();
    EXPECT_FALSE(ServiceExists(service.name()));
    EXPECT_FALSE(fs::exists(fs::path(userConfig)));
    EXPECT_FALSE(fs::exists(fs::path(agentData)));
    EXPECT_FALSE(fs::exists(fs::path(agentFolder)));
}

}  // namespace

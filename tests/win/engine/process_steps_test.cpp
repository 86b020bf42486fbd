// The process-stopping steps against real processes under Wine: copies of the stand-in programs under the
// product's file names in a test product folder, the stand-in process-monitor module listing and ending
// them, and the stand-in connection module carrying the stop messages to stand-in receivers. Module types
// and folders carry this process's id: the prefix is shared with the other tests of the run.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "context/product_ownership.h"
#include "engine/install_control.h"
#include "tests/win/engine/seamed_control.h"
#include "engine/service_control.h"
#include "modules/conn_connector.h"
#include "modules/path_module.h"
#include "qvn/core/serialize_tool.h"
#include "qvn/core/service_request.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/clock.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/step_trace.h"
#include "qvn/win/windows_version.h"
#include "standin_folders.h"
#include "testkit/modules/conn/conn_names.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/child_process.h"
#include "tests/support/test_trace_viewer.h"
#include "tests/win/engine/windows_xp_query.h"

namespace {

namespace fs = std::filesystem;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr wchar_t kRealTimeStopEvent[] = L"Global\\C700D7FE-5C62-455b-9246-D002C8A6A508";

// Module types of this process's own, so that no other test's receiver answers.
const std::int32_t kTypeBase = 200000 + static_cast<std::int32_t>(GetCurrentProcessId() % 10000) * 10;
const std::int32_t kMainType = kTypeBase + 1;
const std::int32_t kAgentType = kTypeBase + 2;
const std::int32_t kRealTimeType = kTypeBase + 3;
const std::int32_t kUpdateType = kTypeBase + 4;
const std::int32_t kWsType = kTypeBase + 5;

// Service names for the whole sequence; the real-time service is left out on purpose.
const std::wstring kPid = std::to_wstring(GetCurrentProcessId());
std::map<std::wstring, std::wstring> g_serviceNames;

bool ScriptTypes(const wchar_t* section, const wchar_t* key, std::wstring& value) {
    if (const auto name = g_serviceNames.find(std::wstring(section) + L"/" + key);
        name != g_serviceNames.end()) {
        value = name->second;
        return true;
    }
    if (std::wstring(section) != L"Type") return false;
    const std::map<std::wstring, std::int32_t> types = {{L"CONN_MOD_MAIN", kMainType},
                                                        {L"CONN_MOD_AGENT_SRV", kAgentType},
                                                        {L"CONN_MOD_REALTIME", kRealTimeType},
                                                        {L"CONN_MOD_UPDATE_SRV", kUpdateType},
                                                        {L"CONN_MOD_WS_SRV", kWsType}};
    const auto found = types.find(key);
    if (found == types.end()) return false;
    value = std::to_wstring(found->second);
    return true;
}

// The engine's pauses: the long ones are counted and may act (a program ends during one); none lasts.
int g_longPauses = 0;
int g_shortPauses = 0;
std::function<void(int)> g_onLongPause;
void CountPause(DWORD milliseconds) {
    if (milliseconds == 1000) {
        ++g_longPauses;
        if (g_onLongPause) g_onLongPause(g_longPauses);
    } else {
        ++g_shortPauses;
    }
}
// A pause that ends early when a program ends is counted the same way, and the program is looked at
// afterwards. The clock's other waits (the trace viewer's) are the system's.
DWORD CountProgramPause(HANDLE object, DWORD milliseconds) {
    if (GetProcessId(object) == 0) return WaitForSingleObject(object, milliseconds);
    CountPause(milliseconds);
    return WaitForSingleObject(object, 0);
}
constexpr qvn::Clock kCountingClock{.pause = &CountPause, .waitForObject = &CountProgramPause};

// The hook marks the records of the listed processes as the system's own.
std::vector<std::wstring> g_steps;
void RecordStep(const wchar_t* name) { g_steps.emplace_back(name); }

std::vector<DWORD> g_systemKind;
void MarkSystemKind(ProcessMap& processes) {
    for (auto& [id, record] : processes) {
        if (std::find(g_systemKind.begin(), g_systemKind.end(), id) != g_systemKind.end()) record.kind = 16;
    }
}

// A started program, ended (if still running) when the test lets it go.
class Program {
  public:
    Program(const std::wstring& path, const std::wstring& arguments) {
        // Under a loaded machine Wine now and then refuses a start for a moment: more tries, a tenth of a
        // second apart for at most a second, before the test fails with the system's reason.
        testsupport::WaitUntil(
            [&] {
                child_ =
                    testsupport::ChildProcess::Start(path, testsupport::QuotedCommandLine(path, arguments));
                return child_.started();
            },
            1000, 100);
        EXPECT_TRUE(child_.started())
            << "cannot start " << qvn::WideToUtf8(path) << ": error " << child_.error();
    }
    ~Program() { child_.End(9, 5000); }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    [[nodiscard]] bool Running() const { return child_.handle() != nullptr && !child_.ExitCode(); }
    // Waits (briefly) for the program to end by itself.
    bool Ended() { return child_.WaitForExit(5000); }
    void End() { child_.End(9, 5000); }
    [[nodiscard]] DWORD Id() const { return child_.id(); }

  private:
    testsupport::ChildProcess child_;
};

class ProcessStepsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        pathtest::UseOwnJournal();
        product_ = new std::wstring(pathtest::StageVariant(L"full"));
        const std::wstring& product = *product_;
        fs::create_directories(fs::path(product + L"\\RealtimeWatch"));
        fs::create_directories(fs::path(product + L"\\Util"));
        Copy(pathtest::BuiltModule(L"pm\\qvpm.qvm"), product + L"\\RealtimeWatch\\qvpm.qvm");
        Copy(pathtest::BuiltModule(L"conn\\qvconn.qvm"), product + L"\\Util\\qvconn.qvm");
        Copy(pathtest::BuiltModule(L"wsc\\qvwsc140.qvm"), product + L"\\Util\\qvwsc140.qvm");
        // Resident programs under the product's names. The scanner's and the real-time program's files
        // differ in letter case from their names in the path module's table.
        for (const wchar_t* name :
             {L"QvTray.exe", L"qvscan.EXE", L"QvUpdSvc.exe", L"QvLocalHost.exe", L"QVRTSVC.EXE"}) {
            Copy(pathtest::BuiltModule(L"..\\programs\\product\\QvTray.exe"), product + L"\\" + name);
        }
        // The stand-in service program, under a name of no product program: a receiver of the connection
        // module's messages when told to.
        Copy(pathtest::BuiltModule(L"..\\programs\\product\\QvRtSvc.exe"), product + L"\\QvReceiver.exe");
        // The whole sequence runs in one test: the system folder and the agent's folders it cleans are
        // this test's own.
        std::ofstream data(fs::path(product + L"\\ptl.dat"), std::ios::binary | std::ios::app);
        const std::string own = "QvProcTest_" + std::to_string(GetCurrentProcessId());
        data << "\r\n[windows]\r\nSYSTEM=35," << own << "\\System32\r\n[subfolders]\r\nQSM_FOLDER=" << own
             << "\\Agent\r\nAPP_QSM_FOLDER=" << own << "\\AgentData\r\nAPPCONFIG_FOLDER=" << own
             << "\\Config\r\n";
        data.close();
        ASSERT_NE(PathModule::Initialize(0, product), 0);
    }
    static void TearDownTestSuite() {
        pathtest::UnloadPathModuleCompletely();
        delete product_;
    }
    void SetUp() override {
        g_longPauses = 0;
        g_shortPauses = 0;
        g_onLongPause = nullptr;
        g_systemKind.clear();
        g_steps.clear();
        g_serviceNames.clear();
        TestSeams().stepObserver = &RecordStep;
        TestSeams().scriptLookup = &ScriptTypes;
        qvn::SetClockForTesting(&kCountingClock);
        TestSeams().processMapHook = &MarkSystemKind;
        qvn::SetTraceMaskForTesting(&mask_);
        ASSERT_TRUE(viewer_.Ready());
        viewer_.Start();
    }
    void TearDown() override {
        viewer_.Stop();
        TestSeams().stepObserver = nullptr;
        TestSeams().scriptLookup = nullptr;
        qvn::SetClockForTesting(nullptr);
        TestSeams().processMapHook = nullptr;
        TestSeams().processOpener = nullptr;
        qvn::SetTraceMaskForTesting(nullptr);
    }

    static void Copy(const std::wstring& source, const std::wstring& target) {
        ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE))
            << "missing " << qvn::WideToUtf8(source);
    }
    static std::wstring InProduct(const std::wstring& name) { return *product_ + L"\\" + name; }

    // A resident program, once it runs its own code: its journal has its "Start" line. The line is
    // looked for among every process's lines, from a mark taken before the start.
    static std::unique_ptr<Program> StartResident(const std::wstring& name) {
        const std::size_t mark = pathtest::JournalMark();
        auto program = std::make_unique<Program>(InProduct(name), L"");
        const DWORD id = program->Id();
        const bool started = testsupport::WaitUntil(
            [&] {
                const std::vector<testkit::JournalEntry> all = testkit::ReadJournal(testkit::JournalPath());
                return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(std::min(mark, all.size())),
                                   all.end(), [&](const testkit::JournalEntry& entry) {
                                       return entry.processId == id && entry.exportName == L"Start";
                                   });
            },
            20000, 10);
        EXPECT_TRUE(started) << qvn::WideToUtf8(name) << " (process " << id << ") never journalled its start";
        return program;
    }
    // A receiver of the module type, ready once its event exists.
    static std::unique_ptr<Program> StartReceiver(const std::wstring& name, std::int32_t type) {
        auto program = std::make_unique<Program>(InProduct(name), L"/receive " + std::to_wstring(type));
        const bool listening = testsupport::WaitUntil(
            [&] {
                return qvn::UniqueHandle{
                           OpenEventW(SYNCHRONIZE, FALSE, testkit::ConnStopEventName(type).c_str())}
                           .get() != nullptr;
            },
            5000, 10);
        EXPECT_TRUE(listening) << "no receiver of type " << type;
        return program;
    }

    // The step lines received so far, which are then forgotten. The viewer has taken the last line the
    // steps handed over once it is ready for the next.
    std::vector<std::wstring> Lines() {
        EXPECT_TRUE(viewer_.Drain(5000)) << "the viewer did not take the last line";
        return viewer_.TakeMessages();
    }

    static std::vector<testkit::JournalEntry> OwnCalls(std::size_t mark, const wchar_t* exportName) {
        std::vector<testkit::JournalEntry> calls;
        for (testkit::JournalEntry& entry : pathtest::JournalSince(mark)) {
            if (entry.exportName == exportName) calls.push_back(std::move(entry));
        }
        return calls;
    }

    static std::wstring* product_;
    volatile std::uint32_t mask_ = 1u << 26;
    TestTraceViewer viewer_;
};
std::wstring* ProcessStepsTest::product_ = nullptr;

std::wstring KillLine(const std::wstring& path) {
    return L"KillProcess : " + qvn::AsciiLowerCase(path) + L" [Success]";
}

// The first pass ends only the tray and the scanner (the scanner's file differs in letter case from its
// table name); the update service's program and the local-host program stay until the pass over every
// program. Lines go in ascending process id.
TEST_F(ProcessStepsTest, KillAllProcessEndsTheProgramsOfEachPass) {
    auto tray = StartResident(L"QvTray.exe");
    auto scanner = StartResident(L"qvscan.EXE");
    auto update = StartResident(L"QvUpdSvc.exe");
    auto localHost = StartResident(L"QvLocalHost.exe");
    SeamedControl control;

    control.KillAllProcess(0);
    EXPECT_TRUE(tray->Ended());
    EXPECT_TRUE(scanner->Ended());
    EXPECT_TRUE(update->Running());
    EXPECT_TRUE(localHost->Running());
    std::vector<std::pair<DWORD, std::wstring>> first = {{tray->Id(), KillLine(InProduct(L"QvTray.exe"))},
                                                         {scanner->Id(), KillLine(InProduct(L"QvScan.exe"))}};
    std::sort(first.begin(), first.end());
    EXPECT_THAT(Lines(), ElementsAre(first[0].second, first[1].second));

    control.KillAllProcess(1);
    EXPECT_TRUE(update->Ended());
    EXPECT_TRUE(localHost->Ended());
    std::vector<std::pair<DWORD, std::wstring>> second = {
        {update->Id(), KillLine(InProduct(L"QvUpdSvc.exe"))},
        {localHost->Id(), KillLine(InProduct(L"QvLocalHost.exe"))}};
    std::sort(second.begin(), second.end());
    EXPECT_THAT(Lines(), ElementsAre(second[0].second, second[1].second));
    // The pass over the programs never pauses.
    EXPECT_EQ(g_longPauses + g_shortPauses, 0);
}

// A record of the system's own kind is passed over by every walk, even when its path is a product
// program's.
TEST_F(ProcessStepsTest, SystemKindRecordsAreNeverEnded) {
    auto tray = StartResident(L"QvTray.exe");
    auto realTime = StartResident(L"QVRTSVC.EXE");
    g_systemKind = {tray->Id(), realTime->Id()};
    SeamedControl control;

    control.KillAllProcess(1);
    control.EndRealTimePrograms();

    EXPECT_TRUE(tray->Running());
    EXPECT_TRUE(realTime->Running());
    EXPECT_THAT(Lines(), IsEmpty());
    EXPECT_EQ(g_longPauses, 0);
}

// The forced end waits a pause at a time: a program that ends during the third pause is not killed and
// leaves no line; one that stays is killed after the tenth, with the label's line. The real-time stop
// event is set between the two waits either way.
TEST_F(ProcessStepsTest, ForcedEndWaitsTenPausesBeforeItKills) {
    HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, kRealTimeStopEvent);
    ASSERT_NE(stopEvent, nullptr);
    {
        auto realTime = StartResident(L"QVRTSVC.EXE");
        g_onLongPause = [&](int pause) {
            if (pause == 3) realTime->End();
        };
        const std::size_t mark = pathtest::JournalMark();
        SeamedControl control;
        control.EndRealTimePrograms();
        EXPECT_EQ(g_longPauses, 3);
        EXPECT_THAT(OwnCalls(mark, L"KillProcessByPid"), IsEmpty());
        EXPECT_THAT(Lines(), IsEmpty());
        EXPECT_EQ(WaitForSingleObject(stopEvent, 0), WAIT_OBJECT_0);
    }

    ResetEvent(stopEvent);
    g_longPauses = 0;
    g_onLongPause = nullptr;
    auto realTime = StartResident(L"QVRTSVC.EXE");
    auto localHost = StartResident(L"QvLocalHost.exe");
    SeamedControl control;
    control.EndRealTimePrograms();
    EXPECT_TRUE(realTime->Ended());
    EXPECT_TRUE(localHost->Ended());
    EXPECT_EQ(g_longPauses, 20);
    EXPECT_THAT(Lines(),
                ElementsAre(L"Fore Kill RealTimeSrv : " + InProduct(L"QvRtSvc.exe") + L", [Success]",
                            L"Fore Kill LOCALHOST_EXE : " + InProduct(L"QvLocalHost.exe") + L", [Success]"));
    EXPECT_EQ(WaitForSingleObject(stopEvent, 0), WAIT_OBJECT_0);
    CloseHandle(stopEvent);
}

// The kill names the program by the id that the last walk found, a pause earlier. A program that ends
// during that last pause is not killed: once it has gone, Windows may give its id to any other process,
// which the module would end in its place. The module is not even asked, and no line is written.
TEST_F(ProcessStepsTest, ForcedEndNeverKillsTheIdOfAProgramThatEndedMeanwhile) {
    auto realTime = StartResident(L"QVRTSVC.EXE");
    g_onLongPause = [&](int pause) {
        if (pause == 10) realTime->End();
    };
    const std::size_t mark = pathtest::JournalMark();
    SeamedControl control;
    control.EndRealTimePrograms();
    EXPECT_EQ(g_longPauses, 10);
    EXPECT_THAT(OwnCalls(mark, L"KillProcessByPid"), IsEmpty());
    EXPECT_THAT(Lines(), IsEmpty());
}

// Each pause of the forced end is a wait on the program it holds, so that the removal goes on as soon as
// the program has ended instead of at the end of the pause. Here the program ends during the second wait.
struct ProgramWait {
    DWORD processId;
    DWORD milliseconds;
};
std::vector<ProgramWait> g_programWaits;
Program* g_programToEnd = nullptr;
DWORD RecordProgramWait(HANDLE object, DWORD milliseconds) {
    const DWORD processId = GetProcessId(object);
    if (processId == 0) return WaitForSingleObject(object, milliseconds);
    g_programWaits.push_back({processId, milliseconds});
    if (g_programWaits.size() == 2 && g_programToEnd != nullptr) g_programToEnd->End();
    return WaitForSingleObject(object, 0);
}
constexpr qvn::Clock kProgramWaitClock{.pause = &CountPause, .waitForObject = &RecordProgramWait};

TEST_F(ProcessStepsTest, ForcedEndPausesAreWaitsOnTheHeldProgram) {
    auto realTime = StartResident(L"QVRTSVC.EXE");
    g_programWaits.clear();
    g_programToEnd = realTime.get();
    qvn::SetClockForTesting(&kProgramWaitClock);
    const std::size_t mark = pathtest::JournalMark();
    SeamedControl control;
    control.EndRealTimePrograms();
    g_programToEnd = nullptr;

    ASSERT_EQ(g_programWaits.size(), 2u);
    for (const ProgramWait& wait : g_programWaits) {
        EXPECT_EQ(wait.processId, realTime->Id());
        EXPECT_EQ(wait.milliseconds, 1000u);
    }
    EXPECT_EQ(g_longPauses, 0);
    EXPECT_THAT(OwnCalls(mark, L"KillProcessByPid"), IsEmpty());
    EXPECT_THAT(Lines(), IsEmpty());
}

// How the forced end opens the program it found: for waiting on it and asking about it only, with the
// right that Windows XP lacks replaced there. A program that refuses to be opened (one that guards
// itself) is still killed by its id after the tenth pause; one that is gone when it is opened is not.
DWORD g_openError = 0;
std::vector<DWORD> g_openAccess;
HANDLE OpenAsTold(DWORD access, DWORD processId) {
    g_openAccess.push_back(access);
    if (g_openError == 0) return OpenProcess(access, FALSE, processId);
    SetLastError(g_openError);
    return nullptr;
}
TEST_F(ProcessStepsTest, ForcedEndOpensTheProgramForWaitingOnlyAndKillsWhatRefusesIt) {
    struct Case {
        const char* name;
        bool windowsXp;
        DWORD openError;
        DWORD access;
        bool killed;
    };
    const Case cases[] = {
        {"opened", false, 0, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, true},
        {"opened on Windows XP", true, 0, SYNCHRONIZE | PROCESS_QUERY_INFORMATION, true},
        {"refused", false, ERROR_ACCESS_DENIED, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, true},
        {"gone", false, ERROR_INVALID_PARAMETER, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, false},
    };
    TestSeams().processOpener = &OpenAsTold;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.windowsXp) qvn::SetWindowsVersionSeamsForTesting(&WindowsXp, nullptr);
        qvn::ResetWindowsVersionForTesting();
        g_openError = c.openError;
        g_openAccess.clear();
        g_longPauses = 0;
        auto realTime = StartResident(L"QVRTSVC.EXE");
        const std::size_t mark = pathtest::JournalMark();
        SeamedControl control;
        control.EndRealTimePrograms();
        qvn::SetWindowsVersionSeamsForTesting(nullptr, nullptr);
        qvn::ResetWindowsVersionForTesting();

        EXPECT_EQ(g_longPauses, 10);
        EXPECT_THAT(g_openAccess, SizeIs(10));
        EXPECT_THAT(g_openAccess, Each(c.access));
        EXPECT_THAT(OwnCalls(mark, L"KillProcessByPid"), SizeIs(c.killed ? 1 : 0));
        if (c.killed) {
            EXPECT_TRUE(realTime->Ended());
            EXPECT_THAT(Lines(), ElementsAre(L"Fore Kill RealTimeSrv : " + InProduct(L"QvRtSvc.exe") +
                                             L", [Success]"));
        } else {
            EXPECT_TRUE(realTime->Running());
            EXPECT_THAT(Lines(), IsEmpty());
        }
    }
    TestSeams().processOpener = nullptr;
}

// Each stop message goes to its service's module type and succeeds when a receiver of that type takes
// it; a type without a receiver fails. Without the connection module every message fails and the
// receivers keep running.
TEST_F(ProcessStepsTest, StopMessagesReachTheirReceiversThroughTheConnectionModule) {
    const std::wstring module = InProduct(L"Util\\qvconn.qvm");
    const std::wstring hidden = InProduct(L"Util\\qvconn.off");
    {
        auto agent = StartReceiver(L"QvReceiver.exe", kAgentType);
        auto update = StartReceiver(L"QvReceiver.exe", kUpdateType);
        ASSERT_TRUE(MoveFileW(module.c_str(), hidden.c_str()));
        SeamedControl control;
        control.LoadConnectionModule();
        EXPECT_FALSE(control.connection.IsConnected());
        EXPECT_EQ(control.StopAgentService(L"QvAgent"), 0u);
        EXPECT_EQ(control.StopUpdateService(L"QvUpdate"), 0u);
        control.UnloadConnectionModule();
        ASSERT_TRUE(MoveFileW(hidden.c_str(), module.c_str()));
        EXPECT_TRUE(agent->Running());
        EXPECT_TRUE(update->Running());
    }

    auto agent = StartReceiver(L"QvReceiver.exe", kAgentType);
    auto update = StartReceiver(L"QvReceiver.exe", kUpdateType);
    auto realTime = StartReceiver(L"QvReceiver.exe", kRealTimeType);
    const std::size_t mark = pathtest::JournalMark();
    SeamedControl control;
    control.LoadConnectionModule();
    ASSERT_TRUE(control.connection.IsConnected());
    EXPECT_EQ(control.moduleTypes.wsService, kWsType);
    EXPECT_EQ(control.StopAgentService(L"QvAgent"), 1u);
    EXPECT_EQ(control.StopUpdateService(L"QvUpdate"), 1u);
    EXPECT_EQ(control.StopRealTimeService(L"QvRealTime"), 1u);
    EXPECT_TRUE(agent->Ended());
    EXPECT_TRUE(update->Ended());
    EXPECT_TRUE(realTime->Ended());
    // The agent's type has no receiver any more.
    EXPECT_EQ(control.StopAgentService(L"QvAgent"), 0u);
    control.UnloadConnectionModule();
    EXPECT_FALSE(control.connection.IsConnected());

    const std::vector<testkit::JournalEntry> init = OwnCalls(mark, L"Initialize");
    ASSERT_FALSE(init.empty());
    EXPECT_THAT(init.back().arguments, ElementsAre(std::to_wstring(kMainType), L"-1", L"4", L"buffer"));
    std::vector<std::pair<std::wstring, std::wstring>> sent;
    for (const testkit::JournalEntry& entry : OwnCalls(mark, L"SendToModuleType")) {
        ASSERT_EQ(entry.arguments.size(), 7u);
        EXPECT_EQ(entry.arguments[0], control.connection.Identifier());
        sent.emplace_back(entry.arguments[1], entry.arguments[4]);
    }
    EXPECT_THAT(sent, ElementsAre(std::pair(std::to_wstring(kAgentType), std::wstring(L"11")),
                                  std::pair(std::to_wstring(kUpdateType), std::wstring(L"19")),
                                  std::pair(std::to_wstring(kRealTimeType), std::wstring(L"8")),
                                  std::pair(std::to_wstring(kAgentType), std::wstring(L"11"))));
    EXPECT_EQ(OwnCalls(mark, L"UnInitialize").size(), 1u);
}

// The service request channel: the name goes out serialised as message 16, the stand-in module reads it
// with its own strict reader and hands the receiver's enciphered answer back through Accept and Recv; the
// notification follows without data.
TEST_F(ProcessStepsTest, ServiceRequestChannelSendsTheNameAndReadsTheAnswer) {
    auto helper = StartReceiver(L"QvReceiver.exe", kWsType);
    const std::size_t mark = pathtest::JournalMark();
    ServiceRequestChannel& channel = ServiceRequestChannel::Instance();
    ASSERT_EQ(channel.Connect(kWsType), 1);
    EXPECT_EQ(channel.TargetType(), kWsType);
    EXPECT_TRUE(channel.Request(L"QvTestWscHelperSrv \u00e9"));
    EXPECT_TRUE(helper->Ended());
    EXPECT_EQ(channel.Notify(), 0);
    channel.Disconnect();
    EXPECT_EQ(channel.TargetType(), 0);
    // Without a receiver the request is not taken and nothing is waited for.
    ASSERT_EQ(channel.Connect(kWsType), 1);
    EXPECT_FALSE(channel.Request(L"QvTestWscHelperSrv"));
    channel.Disconnect();

    std::vector<std::wstring> exports;
    for (const testkit::JournalEntry& entry : pathtest::JournalSince(mark)) {
        if (entry.module == L"qvconn.qvm") exports.push_back(entry.exportName);
    }
    EXPECT_THAT(exports, ElementsAre(L"Initialize", L"SendToModuleType", L"ServiceRequest", L"Accept",
                                     L"Recv", L"Recv", L"SendToModuleType", L"UnInitialize", L"Initialize",
                                     L"SendToModuleType", L"UnInitialize"));
    const std::vector<testkit::JournalEntry> requests = OwnCalls(mark, L"ServiceRequest");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_THAT(requests[0].arguments,
                ElementsAre(std::to_wstring(kWsType), std::wstring(L"QvTestWscHelperSrv \u00e9")));
    const std::vector<testkit::JournalEntry> sends = OwnCalls(mark, L"SendToModuleType");
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].arguments[4], L"16");
    EXPECT_NE(sends[0].arguments[5], L"0");
    EXPECT_EQ(sends[1].arguments[4], L"14");
    EXPECT_EQ(sends[1].arguments[5], L"0");
}

// A connection module that loads but refuses its initialisation gives no channel, and is not kept: the
// product's file must not stay loaded in the uninstaller for the rest of the run, where the removal could
// not delete it. The Security Center step then asks nothing and goes on.
TEST_F(ProcessStepsTest, ARefusedConnectionLeavesNoModuleLoaded) {
    const std::wstring faults = *product_ + L"\\faults";
    fs::create_directories(fs::path(faults));
    std::ofstream(fs::path(faults + L"\\refused_initialisation.txt"), std::ios::binary) << "qvconn.qvm\r\n";
    SetEnvironmentVariableW(L"QV_TESTKIT_FAULTS", faults.c_str());
    ASSERT_EQ(GetModuleHandleW(L"qvconn.qvm"), nullptr);

    const std::size_t mark = pathtest::JournalMark();
    ServiceRequestChannel& channel = ServiceRequestChannel::Instance();
    EXPECT_EQ(channel.Connect(kWsType), 0);
    EXPECT_EQ(GetModuleHandleW(L"qvconn.qvm"), nullptr);
    EXPECT_EQ(channel.TargetType(), 0);
    SeamedControl control;
    EXPECT_EQ(control.StopSecurityCenterHelperService(L"QvTestWscHelperSrv"), 0u);
    EXPECT_EQ(GetModuleHandleW(L"qvconn.qvm"), nullptr);
    EXPECT_THAT(OwnCalls(mark, L"Initialize"), SizeIs(2));
    EXPECT_THAT(OwnCalls(mark, L"SendToModuleType"), IsEmpty());

    SetEnvironmentVariableW(L"QV_TESTKIT_FAULTS", nullptr);
    fs::remove_all(fs::path(faults));
}

// The stand-in module takes only what the product's services read: a request in another shape, or a
// stop message that carries data, is refused before it reaches the receiver, which keeps waiting.
TEST_F(ProcessStepsTest, ConnectionModuleRefusesMessagesOfAnotherShape) {
    auto helper = StartReceiver(L"QvReceiver.exe", kWsType);
    ConnModConnector connector;
    ASSERT_EQ(connector.Load(0), 1);
    const std::size_t mark = pathtest::JournalMark();

    qvn::SerializeToolEx named;
    const qvn::Bytes name = qvn::WideToUtf16Le(L"QvTestWscHelperSrv");
    ASSERT_TRUE(named.SetValue(name.data(), static_cast<std::uint32_t>(name.size()), qvn::kSerializeText,
                               L"ServiceName"));
    qvn::SerializeToolEx enciphered;
    ASSERT_TRUE(
        enciphered.SetValue(name.data(), static_cast<std::uint32_t>(name.size()), qvn::kSerializeText, L""));
    struct Case {
        const char* what;
        const qvn::SerializeToolEx* message;
        int mode;
    };
    const Case cases[] = {{"the name under a key", &named, qvn::kSerializePlain},
                          {"an enciphered request", &enciphered, qvn::kSerializeBlock}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qvn::Bytes bytes;
        ASSERT_TRUE(c.message->Serialize(bytes, c.mode));
        EXPECT_EQ(connector.SendToModuleType(kWsType, connmsg::kServiceRequest, bytes.data(),
                                             static_cast<std::int32_t>(bytes.size())),
                  0);
    }
    const std::uint8_t stray[4] = {1, 2, 3, 4};
    EXPECT_EQ(connector.SendToModuleType(kWsType, connmsg::kServiceNotify, stray, 4), 0);
    EXPECT_EQ(connector.SendToModuleType(kWsType, connmsg::kServiceRequest, nullptr, 0), 0);
    EXPECT_TRUE(helper->Running());
    EXPECT_EQ(OwnCalls(mark, L"Refused").size(), 4u);
    EXPECT_THAT(OwnCalls(mark, L"ServiceRequest"), IsEmpty());
    // The request as the product makes it gets through.
    qvn::Bytes request;
    ASSERT_TRUE(qvn::BuildServiceRequest(L"QvTestWscHelperSrv", request));
    EXPECT_EQ(connector.SendToModuleType(kWsType, connmsg::kServiceRequest, request.data(),
                                         static_cast<std::int32_t>(request.size())),
              1);
    EXPECT_TRUE(helper->Ended());
    connector.Unload();
}

// The Security Center helper's service is asked to let go through the request channel, but only when the
// helper module supports this Windows; either way the step never waits for a service that is not there.
TEST_F(ProcessStepsTest, SecurityCenterHelperServiceIsAskedWhenItsModuleSupportsTheSystem) {
    {
        auto helper = StartReceiver(L"QvReceiver.exe", kWsType);
        SetEnvironmentVariableW(L"QV_WSC_SUPPORTED_OS", L"0");
        const std::size_t mark = pathtest::JournalMark();
        SeamedControl control;
        EXPECT_EQ(control.StopSecurityCenterHelperService(L"QvTestWscHelperSrv"), 0u);
        SetEnvironmentVariableW(L"QV_WSC_SUPPORTED_OS", nullptr);
        EXPECT_THAT(OwnCalls(mark, L"IsSupportedOS"), SizeIs(1));
        EXPECT_THAT(OwnCalls(mark, L"SendToModuleType"), IsEmpty());
        EXPECT_TRUE(helper->Running());
    }

    auto helper = StartReceiver(L"QvReceiver.exe", kWsType);
    const std::size_t mark = pathtest::JournalMark();
    SeamedControl control;
    EXPECT_EQ(control.StopSecurityCenterHelperService(L"QvTestWscHelperSrv"), 1u);
    EXPECT_TRUE(helper->Ended());
    const std::vector<testkit::JournalEntry> sends = OwnCalls(mark, L"SendToModuleType");
    ASSERT_THAT(sends, SizeIs(2));
    EXPECT_EQ(sends[0].arguments[1], std::to_wstring(kWsType));
    EXPECT_EQ(sends[0].arguments[4], L"16");
    EXPECT_EQ(sends[1].arguments[4], L"14");

    // No name, no request.
    const std::size_t unnamed = pathtest::JournalMark();
    EXPECT_EQ(control.StopSecurityCenterHelperService(L""), 0u);
    EXPECT_THAT(pathtest::JournalSince(unnamed), IsEmpty());
}

// The whole sequence with the agent and update services named and no real-time service: the stop
// messages succeed where a receiver listens, nothing is waited for, the real-time stop event stays unset,
// and the managed product types keep their agent service off the removal list.
TEST_F(ProcessStepsTest, SequenceStopsTheNamedServicesAndKeepsTheManagedAgent) {
    // The key text lives as long as the test: the seam keeps only the pointer.
    const std::wstring bootExecuteKey = L"SOFTWARE\\QvProcTest_" + kPid + L"\\BootExecute";
    TestSeams().bootExecuteKey = bootExecuteKey.c_str();
    // The named services count as the product's; which names are is the service steps' tests' concern.
    TestSeams().serviceOwnership = [](const std::wstring&) { return engine::ServiceOwnership::kProduct; };
    HANDLE stopEvent = CreateEventW(nullptr, TRUE, FALSE, kRealTimeStopEvent);
    ASSERT_NE(stopEvent, nullptr);
    const std::wstring agentName = L"QvProcTestAgent_" + kPid;
    const std::wstring updateName = L"QvProcTestUpdate_" + kPid;
    for (const std::int32_t productType : {1, 4}) {
        SCOPED_TRACE(productType);
        g_steps.clear();
        g_longPauses = 0;
        g_serviceNames = {{L"AgentSrv/AGENT_SERVICE_NAME", agentName},
                          {L"UpdateSrv/UPDATE_SERVICE_NAME", updateName}};
        auto agent = StartReceiver(L"QvReceiver.exe", kAgentType);
        auto update = StartReceiver(L"QvReceiver.exe", kUpdateType);
        auto realTime = StartResident(L"QVRTSVC.EXE");
        SeamedControl control;
        control.context.productType = productType;
        control.UnInstall();

        EXPECT_TRUE(agent->Ended());
        EXPECT_TRUE(update->Ended());
        std::vector<std::wstring> serviceLines;
        for (const std::wstring& line : Lines()) {
            if (line.rfind(L"Stop ", 0) == 0 || line.rfind(L"ServiceRemove", 0) == 0 ||
                line.rfind(L"Fore ", 0) == 0)
                serviceLines.push_back(line);
        }
        std::vector<std::wstring> expected = {L"Stop AgentSrv : " + agentName,
                                              L"Stop AgentSrv Result : Success",
                                              L"Stop UpdateSrv : " + updateName, L"Stop UpdateSrv : Success"};
        if (productType != 4) expected.push_back(L"ServiceRemove : " + agentName + L" [Fail]");
        expected.push_back(L"ServiceRemove : " + updateName + L" [Fail]");
        EXPECT_THAT(serviceLines, ElementsAreArray(expected));
        EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), L"EndRealTimePrograms"), 0);
        EXPECT_EQ(std::count(g_steps.begin(), g_steps.end(), L"StopRealTimeService"), 0);
        EXPECT_EQ(g_longPauses, 0);
        EXPECT_EQ(WaitForSingleObject(stopEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    CloseHandle(stopEvent);
    TestSeams().serviceOwnership = nullptr;
    TestSeams().bootExecuteKey = nullptr;
    qvn::DeleteKey(L"HLM", L"SOFTWARE\\QvProcTest_" + kPid, true);
}

}  // namespace

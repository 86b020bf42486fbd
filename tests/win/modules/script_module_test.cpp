// The script data through the stand-in script module in each of its styles, the shared map's lookups on
// well-formed and malformed maps, maps that others made or change, and qvtool reading the map this process
// published.
#include "modules/script_module.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "modules/global_data.h"
#include "qvn/core/script_map.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/log_capture.h"
#include "testkit/journal/journal.h"

// Allocations that fail on demand while a given module is loaded: with g_allocationsBeforeFailure at n,
// the allocation after the next n made while g_failWhileLoaded is loaded throws std::bad_alloc (once); -1
// lets every allocation through. Only the module's own window is swept: what runs before it is loaded
// is not this test's subject.
std::atomic<long> g_allocationsBeforeFailure{-1};
const wchar_t* g_failWhileLoaded = nullptr;

void* operator new(std::size_t size) {
    if (g_allocationsBeforeFailure.load() >= 0 && g_failWhileLoaded != nullptr &&
        GetModuleHandleW(g_failWhileLoaded) != nullptr) {
        long left = g_allocationsBeforeFailure.load();
        while (left >= 0 && !g_allocationsBeforeFailure.compare_exchange_weak(left, left - 1)) {
        }
        if (left == 0) throw std::bad_alloc();
    }
    if (void* block = HeapAlloc(GetProcessHeap(), 0, size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}
void operator delete(void* block) noexcept {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
void operator delete(void* block, std::size_t) noexcept {
    if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}

namespace {

std::wstring ScratchFolder() { return L"C:\\qv_script_module_" + std::to_wstring(GetCurrentProcessId()); }

void WriteWholeFile(const std::wstring& path, const std::string& content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
}

// A new folder holding a copy of the variant's script.dll and either its sample script or the given one.
std::wstring StageVariant(const std::wstring& variant, const std::string& script = std::string()) {
    static int counter = 0;
    const std::wstring folder = ScratchFolder() + L"\\" + variant + L"_" + std::to_wstring(++counter);
    CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring built = testsupport::BuildPath(QV_SCRIPT_STANDINS_RELATIVE) + L"\\" + variant;
    EXPECT_TRUE(CopyFileW((built + L"\\script.dll").c_str(), (folder + L"\\script.dll").c_str(), FALSE))
        << qvn::WideToUtf8(built);
    if (script.empty()) {
        EXPECT_TRUE(CopyFileW((built + L"\\script.scd").c_str(), (folder + L"\\script.scd").c_str(), FALSE));
    } else {
        WriteWholeFile(folder + L"\\script.scd", script);
    }
    return folder;
}

struct Expected {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
    bool number;
};

// Every key the uninstaller reads, with the sample script's values.
const Expected kSample[] = {
    {L"Environment", L"EXCEPTION_REPORT_METHOD", L"3", true},
    {L"CommonData", L"PRODUCT_NAME", L"Qelvo Anti-Malware Test", false},
    {L"CommonData", L"PRODUCT_REGKEY", L"SOFTWARE\\Vantorr\\Qelvo", false},
    {L"CommonData", L"REMOTE_CLIENT_FOLDER", L"QvRemoteClientTest", false},
    {L"CommonData", L"REMOTE_VIEWER_FOLDER", L"QvRemoteViewerTest", false},
    {L"CommonData", L"EXT_NAME", L"qvtest", false},
    {L"CommonData", L"UNINSTALL_MUTEX_NAME", L"QelvoTestUninstallMutex", false},
    {L"Type", L"CONN_MOD_MAIN", L"101", true},
    {L"Type", L"CONN_MOD_AGENT_SRV", L"102", true},
    {L"Type", L"CONN_MOD_REALTIME", L"103", true},
    {L"Type", L"CONN_MOD_UPDATE_SRV", L"104", true},
    {L"Type", L"CONN_MOD_WS_SRV", L"105", true},
    {L"AgentSrv", L"AGENT_SERVICE_NAME", L"QvTestAgentSrv", false},
    {L"UpdateSrv", L"UPDATE_SERVICE_NAME", L"QvTestUpdateSrv", false},
    {L"RealTimeSrv", L"REALTIME_SRV_REGIST_NAME", L"QvTestRealTimeSrv", false},
    {L"RealTimeSrv", L"REALTIME_DRV_NAME", L"QvTestRealTimeDrv", false},
    {L"RealTimeSrv", L"FIREWALL_DRV_NAME", L"QvTestFirewallDrv", false},
    {L"RealTimeSrv", L"FIREWALLN_DRV_NAME", L"QvTestFirewallNDrv", false},
    {L"RealTimeSrv", L"FIREWALLNMP_DRV_NAME", L"QvTestFirewallNmpDrv", false},
    {L"RealTimeSrv", L"FIREWALLWFP_DRV_NAME", L"QvTestFirewallWfpDrv", false},
    {L"RealTimeSrv", L"PROCESS_DRV_NAME", L"QvTestProcessDrv", false},
    {L"RealTimeSrv", L"CONSTANT_DRV_NAME", L"QvTestConstantDrv", false},
    {L"RealTimeSrv", L"REALTIME_TEMP_DRV_NAME", L"QvTestRealTimeTempDrv", false},
    {L"WSSrv", L"WS_SERVICE_NAME", L"QvTestWscHelperSrv", false},
};

std::wstring Lower(std::wstring text) { return qvn::AsciiLowerCase(text); }

class ScriptModuleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        CreateDirectoryW(ScratchFolder().c_str(), nullptr);
        journal_ = ScratchFolder() + L"\\journal.log";
        SetEnvironmentVariableW(testkit::kJournalVariable, journal_.c_str());
        // A global block of this process's own, so that no other test's product folder reaches it.
        static const std::wstring block = L"QvScriptTestBlock_" + std::to_wstring(GetCurrentProcessId());
        static const std::wstring mutex = L"QvScriptTestMutex_" + std::to_wstring(GetCurrentProcessId());
        ResetGlobalDataForTesting();
        SetGlobalDataNamesForTesting(block.c_str(), mutex.c_str());
    }
    static void TearDownTestSuite() {
        ReleaseScriptDataMapForTesting();
        ResetGlobalDataForTesting();
        SetGlobalDataNamesForTesting(nullptr, nullptr);
    }
    // Every test starts as a new process would: without a mapped script data map.
    void SetUp() override { ReleaseScriptDataMapForTesting(); }
    void TearDown() override { ReleaseScriptDataMapForTesting(); }

    static std::size_t JournalMark() { return testkit::ReadJournal(journal_).size(); }
    // The exports of script.dll called since the mark, in order.
    static std::vector<std::wstring> CallsSince(std::size_t mark) {
        std::vector<std::wstring> calls;
        const auto entries = testkit::ReadJournal(journal_);
        for (std::size_t i = mark; i < entries.size(); ++i) {
            if (entries[i].module == L"script.dll") calls.push_back(entries[i].exportName);
        }
        return calls;
    }
    static testkit::JournalEntry LastCall(const std::wstring& exportName) {
        const auto entries = testkit::ReadJournal(journal_);
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->module == L"script.dll" && it->exportName == exportName) return *it;
        }
        return {};
    }

    static void ExpectSampleValues(const std::wstring& folder) {
        for (const Expected& expected : kSample) {
            const std::string where = qvn::WideToUtf8(expected.section) + "/" + qvn::WideToUtf8(expected.key);
            ScriptModule script(expected.section, folder, true);
            std::wstring value;
            ASSERT_TRUE(script.GetString(expected.key, value)) << where;
            EXPECT_EQ(value, expected.value) << where;
            // Letter case of neither the section nor the key matters.
            ScriptModule lowerSection(Lower(expected.section), folder, true);
            value.clear();
            EXPECT_TRUE(lowerSection.GetString(Lower(expected.key), value)) << where;
            EXPECT_EQ(value, expected.value) << where;
            if (expected.number) {
                unsigned long number = 0;
                EXPECT_TRUE(script.GetNumber(expected.key, number)) << where;
                EXPECT_EQ(number, std::wcstoul(expected.value, nullptr, 10)) << where;
            }
            EXPECT_FALSE(script.GetString(L"NOT_A_KEY", value)) << where;
        }
        std::wstring value;
        EXPECT_FALSE(ScriptModule(L"NoSuchSection", folder, true).GetString(L"PRODUCT_NAME", value));
    }

    static std::wstring journal_;
};

std::wstring ScriptModuleTest::journal_;

TEST_F(ScriptModuleTest, EveryStyleGivesTheSampleValues) {
    for (const wchar_t* variant : {L"shared", L"pairs", L"plain"}) {
        SCOPED_TRACE(qvn::WideToUtf8(variant));
        ReleaseScriptDataMapForTesting();
        ExpectSampleValues(StageVariant(variant));
        EXPECT_EQ(ScriptModule(L"AgentSrv", StageVariant(variant), true).UsesOwnPairs(),
                  std::wstring(variant) != L"shared");
    }
}

TEST_F(ScriptModuleTest, SharedStylePublishesOnceAndServesLaterSections) {
    const std::wstring folder = StageVariant(L"shared");
    std::size_t mark = JournalMark();
    ScriptModule first(L"AgentSrv", folder, true);
    EXPECT_EQ(CallsSince(mark), (std::vector<std::wstring>{L"Lock", L"Initialize_All", L"GetScriptBuffer_All",
                                                           L"UnInitialize_All", L"UnLock"}));
    EXPECT_EQ(LastCall(L"Initialize_All").arguments.at(0).size(), 36u);
    EXPECT_EQ(LastCall(L"GetScriptBuffer_All").arguments,
              (std::vector<std::wstring>{folder + L"\\script.scd", ScriptDataMapName()}));
    // The map outlives the module: a later section, even from a folder without the module, reads it.
    mark = JournalMark();
    ScriptModule later(L"CommonData", ScratchFolder() + L"\\nowhere", true);
    std::wstring value;
    EXPECT_TRUE(later.GetString(L"PRODUCT_NAME", value));
    EXPECT_EQ(value, L"Qelvo Anti-Malware Test");
    EXPECT_TRUE(CallsSince(mark).empty());
}

TEST_F(ScriptModuleTest, OwnPairsStylesCallTheirExports) {
    const struct {
        const wchar_t* variant;
        std::vector<std::wstring> calls;
    } cases[] = {
        {L"pairs", {L"Lock", L"Initialize", L"LoadScript", L"RunScript", L"UnLock", L"UnInitialize"}},
        // The plain names have no uninitialisation.
        {L"plain", {L"Lock", L"Initialize", L"LoadScript", L"RunScript", L"UnLock"}},
    };
    for (const auto& c : cases) {
        const std::wstring folder = StageVariant(c.variant);
        const std::size_t mark = JournalMark();
        ScriptModule script(L"RealTimeSrv", folder, true);
        EXPECT_EQ(CallsSince(mark), c.calls) << qvn::WideToUtf8(c.variant);
        EXPECT_EQ(LastCall(L"Initialize").arguments.at(0).size(), 36u);
        EXPECT_EQ(LastCall(L"LoadScript").arguments.at(0), folder + L"\\script.scd");
        EXPECT_EQ(LastCall(L"RunScript").arguments, (std::vector<std::wstring>{L"RealTimeSrv", L"1"}));
    }
}

// An allocation that fails anywhere while script.dll is loaded leaves it unlocked, uninitialised and
// unloaded: each allocation of that window fails in turn, in both styles that lock the module.
TEST_F(ScriptModuleTest, AFailedAllocationAnywhereLeavesTheModuleUnlockedAndFreed) {
    const struct {
        const wchar_t* variant;
        const wchar_t* initialize;
        const wchar_t* uninitialize;
    } cases[] = {{L"shared", L"Initialize_All", L"UnInitialize_All"},
                 {L"pairs", L"Initialize", L"UnInitialize"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(qvn::WideToUtf8(c.variant));
        const std::wstring folder = StageVariant(c.variant);
        const std::wstring modulePath = folder + L"\\script.dll";
        ASSERT_EQ(GetModuleHandleW(modulePath.c_str()), nullptr);
        const std::wstring section = L"RealTimeSrv";
        g_failWhileLoaded = modulePath.c_str();
        int failed = 0;
        bool finished = false;
        for (long n = 0; n < 5000 && !finished; ++n) {
            ReleaseScriptDataMapForTesting();
            const std::size_t mark = JournalMark();
            g_allocationsBeforeFailure = n;
            { ScriptModule script(section, folder, true); }
            finished = g_allocationsBeforeFailure.exchange(-1) >= 0;
            if (!finished) ++failed;
            const std::vector<std::wstring> calls = CallsSince(mark);
            const auto count = [&](const wchar_t* name) {
                return std::count(calls.begin(), calls.end(), name);
            };
            EXPECT_EQ(count(L"Lock"), count(L"UnLock")) << "failure at allocation " << n;
            EXPECT_EQ(count(c.initialize), count(c.uninitialize)) << "failure at allocation " << n;
            EXPECT_EQ(GetModuleHandleW(modulePath.c_str()), nullptr) << "failure at allocation " << n;
        }
        g_failWhileLoaded = nullptr;
        EXPECT_TRUE(finished);
        EXPECT_GT(failed, 2);
    }
    ReleaseScriptDataMapForTesting();
}

TEST_F(ScriptModuleTest, CollisionsEmptyValuesAndRepeatedKeys) {
    // "aa" and "b@" have the same hash.
    const std::string script =
        "[Test]\n"
        "aa = first\n"
        "b@ = second\n"
        "EMPTY =\n"
        "TWICE = one\n"
        "TWICE = two\n";
    std::wstring value;
    {
        // The shared map: the first entry with the hash wins, and an empty value is absent.
        ScriptModule shared(L"Test", StageVariant(L"shared", script), true);
        ASSERT_FALSE(shared.UsesOwnPairs());
        EXPECT_TRUE(shared.GetString(L"b@", value));
        EXPECT_EQ(value, L"first");
        EXPECT_FALSE(shared.GetString(L"EMPTY", value));
        EXPECT_TRUE(shared.GetString(L"TWICE", value));
        EXPECT_EQ(value, L"one");
    }
    ReleaseScriptDataMapForTesting();
    {
        // Own pairs are kept by name: no collision, an empty value is a value, the later pair wins.
        ScriptModule pairs(L"test", StageVariant(L"pairs", script), true);
        ASSERT_TRUE(pairs.UsesOwnPairs());
        EXPECT_TRUE(pairs.GetString(L"B@", value));
        EXPECT_EQ(value, L"second");
        EXPECT_TRUE(pairs.GetString(L"EMPTY", value));
        EXPECT_EQ(value, L"");
        EXPECT_TRUE(pairs.GetString(L"twice", value));
        EXPECT_EQ(value, L"two");
        unsigned long number = 7;
        EXPECT_TRUE(pairs.GetNumber(L"aa", number));
        EXPECT_EQ(number, 0ul);  // text that is no number
    }
}

TEST_F(ScriptModuleTest, ModulesThatMayNotRunGiveNothing) {
    // An unsigned module is not loaded.
    std::size_t mark = JournalMark();
    std::wstring value;
    EXPECT_FALSE(
        ScriptModule(L"AgentSrv", StageVariant(L"unsigned"), true).GetString(L"AGENT_SERVICE_NAME", value));
    EXPECT_TRUE(CallsSince(mark).empty());

    // A product folder recorded in the shared block that is not this program's folder is not used; this
    // program's folder holds no script module.
    const std::wstring recorded = StageVariant(L"shared");
    ASSERT_EQ(GlobalData::Open(), S_OK);
    ASSERT_EQ(GlobalData().SetProductFolder(recorded), S_OK);
    mark = JournalMark();
    EXPECT_FALSE(ScriptModule(L"AgentSrv").GetString(L"AGENT_SERVICE_NAME", value));
    EXPECT_TRUE(CallsSince(mark).empty());
    GlobalData().SetProductFolder(L"");

    // A script that does not load leaves the section empty.
    const std::wstring broken = StageVariant(L"pairs", "no section\n");
    EXPECT_FALSE(ScriptModule(L"AgentSrv", broken, true).GetString(L"AGENT_SERVICE_NAME", value));
}

TEST_F(ScriptModuleTest, MalformedMapsFindNothingAndDoNotCrash) {
    const std::wstring corpus = testsupport::ProgramFolder() + L"\\script_map_corpus";
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((corpus + L"\\*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE) << "the corpus is copied next to the program";
    const std::wstring folder = StageVariant(L"shared");
    int replayed = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const std::wstring name = found.cFileName;
        ReleaseScriptDataMapForTesting();
        // The module publishes the seed's bytes as they are.
        SetEnvironmentVariableW(L"QV_SCRIPT_MAP_BYTES", (corpus + L"\\" + name).c_str());
        ++replayed;
        // Seeds named "valid_*" hold the sample's product name; every other map is malformed.
        ScriptModule script(L"CommonData", folder, true);
        std::wstring value;
        const bool valid = name.rfind(L"valid_", 0) == 0;
        EXPECT_EQ(script.GetString(L"PRODUCT_NAME", value), valid) << qvn::WideToUtf8(name);
        for (const Expected& expected : kSample) {
            ScriptModule(expected.section, folder, true).GetString(expected.key, value);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    SetEnvironmentVariableW(L"QV_SCRIPT_MAP_BYTES", nullptr);
    ReleaseScriptDataMapForTesting();
    EXPECT_GE(replayed, 5);
}

// A map of the sample's sections in which the product key names a key of the system.
std::string PlantedMap() {
    const qvn::Bytes bytes = qvn::BuildScriptMap(
        {{L"CommonData", {{L"PRODUCT_REGKEY", L"SYSTEM\\CurrentControlSet"}, {L"PRODUCT_NAME", L"all"}}},
         {L"RealTimeSrv", {{L"REALTIME_DRV_NAME", L"RpcSs"}}}});
    return std::string(bytes.begin(), bytes.end());
}

// Creates a mapping of the name with the bytes, under the descriptor (SDDL; null: default security).
HANDLE CreateMapping(const std::wstring& name, const std::string& bytes, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (sddl != nullptr &&
        !ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, descriptor != nullptr ? &attributes : nullptr,
                                        PAGE_READWRITE, 0, static_cast<DWORD>(bytes.size()), name.c_str());
    if (descriptor != nullptr) LocalFree(descriptor);
    if (mapping == nullptr) return nullptr;
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0); view != nullptr) {
        std::memcpy(view, bytes.data(), bytes.size());
        UnmapViewOfFile(view);
    }
    return mapping;
}

using testlog::LogCapture;

TEST_F(ScriptModuleTest, AMapThatExistsBeforeItWasAskedForIsNeverUsed) {
    // Another process of the session made this process's map name first: with a planted map under
    // default security, owned by another account, shut to this process, or as another kind of object.
    const struct {
        const char* what;
        const wchar_t* sddl;
        bool mutex;
    } cases[] = {
        {"default security", nullptr, false},
        {"owned by Users", L"O:BUD:(A;;GA;;;WD)", false},
        {"closed to everyone", L"D:P(D;;GA;;;WD)", false},
        {"a mutex of that name", nullptr, true},
    };
    const std::wstring shared = StageVariant(L"shared");
    const std::wstring pairs = StageVariant(L"pairs");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseScriptDataMapForTesting();
        const qvn::UniqueHandle squatter(c.mutex ? CreateMutexW(nullptr, FALSE, ScriptDataMapName().c_str())
                                                 : CreateMapping(ScriptDataMapName(), PlantedMap(), c.sddl));
        ASSERT_TRUE(squatter);

        const LogCapture log;
        const std::size_t mark = JournalMark();
        std::wstring value = L"sentinel";
        EXPECT_FALSE(ScriptModule(L"CommonData", shared, true).GetString(L"PRODUCT_REGKEY", value));
        EXPECT_FALSE(ScriptModule(L"RealTimeSrv", shared, true).GetString(L"REALTIME_DRV_NAME", value));
        EXPECT_EQ(value, L"sentinel");
        // The module is not asked to publish into a map it did not make.
        const std::vector<std::wstring> calls = CallsSince(mark);
        EXPECT_EQ(calls, (std::vector<std::wstring>{L"Lock", L"UnLock", L"Lock", L"UnLock"}));
        EXPECT_TRUE(log.Mentions(ScriptDataMapName() + L" exists before it was published"));

        // The own-pairs style never reads the map: its real data is used.
        ScriptModule own(L"CommonData", pairs, true);
        ASSERT_TRUE(own.UsesOwnPairs());
        EXPECT_TRUE(own.GetString(L"PRODUCT_REGKEY", value));
        EXPECT_EQ(value, L"SOFTWARE\\Vantorr\\Qelvo");
    }
    // Once the name is free, the module publishes and the real data is used.
    ReleaseScriptDataMapForTesting();
    std::wstring value;
    EXPECT_TRUE(ScriptModule(L"CommonData", shared, true).GetString(L"PRODUCT_REGKEY", value));
    EXPECT_EQ(value, L"SOFTWARE\\Vantorr\\Qelvo");
}

TEST_F(ScriptModuleTest, APublishedMapOwnedByAnotherAccountIsNotUsed) {
    // The module wrote into a mapping that another account created between the check and the module's
    // own creation: the map's owner is not this process's.
    const std::wstring shared = StageVariant(L"shared");
    SetEnvironmentVariableW(L"QV_SCRIPT_MAP_OWNER", L"BU");
    const LogCapture log;
    const std::size_t mark = JournalMark();
    std::wstring value;
    const bool found = ScriptModule(L"CommonData", shared, true).GetString(L"PRODUCT_REGKEY", value);
    SetEnvironmentVariableW(L"QV_SCRIPT_MAP_OWNER", nullptr);
    EXPECT_FALSE(found);
    EXPECT_EQ(CallsSince(mark), (std::vector<std::wstring>{L"Lock", L"Initialize_All", L"GetScriptBuffer_All",
                                                           L"UnInitialize_All", L"UnLock"}));
    EXPECT_TRUE(log.Mentions(L"belongs to another account"));
}

TEST_F(ScriptModuleTest, TheMapIsReadOnceAndLaterChangesDoNotReachTheProgram) {
    const std::wstring shared = StageVariant(L"shared");
    std::wstring value;
    ASSERT_TRUE(ScriptModule(L"CommonData", shared, true).GetString(L"PRODUCT_REGKEY", value));
    ASSERT_EQ(value, L"SOFTWARE\\Vantorr\\Qelvo");

    // The map stays for the product's own modules, and anyone who can open it may rewrite it.
    const qvn::UniqueHandle mapping(OpenFileMappingW(FILE_MAP_WRITE, FALSE, ScriptDataMapName().c_str()));
    ASSERT_TRUE(mapping);
    void* view = MapViewOfFile(mapping.get(), FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    const std::string planted = PlantedMap();
    MEMORY_BASIC_INFORMATION region{};
    ASSERT_EQ(VirtualQuery(view, &region, sizeof region), sizeof region);
    ASSERT_GE(region.RegionSize, planted.size());
    std::memcpy(view, planted.data(), planted.size());
    UnmapViewOfFile(view);

    for (const wchar_t* section : {L"CommonData", L"commondata"}) {
        EXPECT_TRUE(ScriptModule(section, shared, true).GetString(L"PRODUCT_REGKEY", value));
        EXPECT_EQ(value, L"SOFTWARE\\Vantorr\\Qelvo");
        EXPECT_TRUE(ScriptModule(section, shared, true).GetString(L"PRODUCT_NAME", value));
        EXPECT_EQ(value, L"Qelvo Anti-Malware Test");
    }
}

// Runs the program with the arguments and returns what it wrote to standard output, and its exit status.
std::string RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD& exitCode) {
    testsupport::ChildProcess::Options options;
    options.captureOutput = true;
    const testsupport::RunResult run =
        testsupport::Run(program, testsupport::QuotedCommandLine(program, arguments), 60000, options);
    if (run.exitCode) exitCode = *run.exitCode;
    return run.output;
}

TEST_F(ScriptModuleTest, QvtoolDumpsThePublishedMapWithNames) {
    const std::wstring folder = StageVariant(L"shared");
    ScriptModule script(L"AgentSrv", folder, true);
    ASSERT_FALSE(script.UsesOwnPairs());
    const std::wstring qvtool = testsupport::BuildPath(QV_QVTOOL_RELATIVE) + L"\\qvtool.exe";
    DWORD exitCode = 99;
    const std::string output = RunProgram(qvtool,
                                          L"scriptmap dump --pid " + std::to_wstring(GetCurrentProcessId()) +
                                              L" --scd \"" + folder + L"\\script.scd\"",
                                          exitCode);
    EXPECT_EQ(exitCode, 0u) << output;
    std::string expected;
    for (const Expected& entry : kSample) {
        std::string value;
        for (char c : qvn::WideToUtf8(entry.value))
            value += c == '\\' ? std::string("\\\\") : std::string(1, c);
        expected += qvn::WideToUtf8(entry.section) + "\t" + qvn::WideToUtf8(entry.key) + "\t" + value + "\n";
    }
    EXPECT_EQ(output, expected);
}

}  // namespace

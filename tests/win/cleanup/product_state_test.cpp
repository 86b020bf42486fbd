// The product's version and status data: the engine-version module's connector, and the install
// preparation's steps that keep the versions, the last database update, the installing account and the
// Security Center status in the data store and in the product registry key. Each test works in a laid-out
// product folder of its own with the stand-in path, configuration and engine-version modules, and writes
// only a product key of this process's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "context/run_program.h"
#include "engine/install_control.h"
#include "tests/win/engine/seamed_control.h"
#include "modules/path_module.h"
#include "modules/version_connector.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/registry_tool.h"
#include "tests/support/scratch_files.h"
#include "standin_folders.h"
#include "testkit/common/name_value_lines.h"
#include "tests/win/engine/held_console_host.h"

namespace {

using namespace cleanup_test;

using TextMap = std::map<std::wstring, std::wstring>;

constexpr wchar_t kVersionModule[] = L"qvversion.qvm";
constexpr wchar_t kConsoleHost[] = L"QvConHost.exe";
// What the string module's lookup gives when there is no string module: the identifier itself.
constexpr wchar_t kProductNameIdentifier[] = L"IDS_PRODUCT_NAME";

std::wstring Pid() { return std::to_wstring(GetCurrentProcessId()); }

// The script data the engine sees: only the product key, which a test may empty.
std::wstring g_productKey;
bool ProductScript(const wchar_t* section, const wchar_t* key, std::wstring& value) {
    if (std::wstring(section) != L"CommonData" || std::wstring(key) != L"PRODUCT_REGKEY") return false;
    value = g_productKey;
    return true;
}

bool FakeWorkstation(DWORD& major, DWORD& minor) {
    major = 10;
    minor = 0;
    return true;
}

// NAME=VALUE lines of a store or data file; comments and blank lines are skipped.
TextMap ParseLines(const std::string& bytes) {
    TextMap values;
    testkit::ForEachNameValueLine(bytes, [&values](std::wstring name, std::wstring value) {
        values[std::move(name)] = std::move(value);
    });
    return values;
}

std::string Lines(const TextMap& values) {
    std::wstring text;
    for (const auto& [name, value] : values) text += name + L"=" + value + L"\r\n";
    return Narrow(text);
}

// Every value of a machine key: strings as their text, numbers in decimal; nullopt when the key is missing.
std::optional<TextMap> KeyValues(const std::wstring& key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    TextMap values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        DWORD nameLength = 256;
        BYTE data[2048] = {};
        DWORD size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(handle, index, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        if (type == REG_DWORD) {
            values[name] = L"dword:" + std::to_wstring(*reinterpret_cast<DWORD*>(data));
        } else {
            EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << Narrow(name);
            values[name] = reinterpret_cast<const wchar_t*>(data);
        }
    }
    RegCloseKey(handle);
    return values;
}

// Journal lines of every process since the mark (the console host writes its own).
std::vector<testkit::JournalEntry> AllJournalSince(std::size_t mark) {
    std::vector<testkit::JournalEntry> all = testkit::ReadJournal(testkit::JournalPath());
    return std::vector<testkit::JournalEntry>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
}

class ProductStateTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pathtest::UseOwnJournal(); }

    void SetUp() override {
        pathtest::UnloadPathModuleCompletely();
        product_ = pathtest::StageVariant(L"full");
        for (const wchar_t* sub : {L"\\Util", L"\\Config"})
            CreateDirectoryW((product_ + sub).c_str(), nullptr);
        Copy(pathtest::BuiltModule(L"config\\full\\qvconfig.qvm"), product_ + L"\\Util\\qvconfig.qvm");
        Copy(pathtest::BuiltModule(L"version\\qvversion.qvm"), VersionModulePath());
        Copy(pathtest::BuiltModule(L"..\\programs\\product\\QvConHost.exe"), product_ + L"\\" + kConsoleHost);
        ASSERT_EQ(PathModule::Initialize(0, product_), 1);
        g_productKey = productKey_ = L"SOFTWARE\\Vantorr\\QvStateTest_" + Pid();
        TestSeams().scriptLookup = &ProductScript;
        TestSeams().workstationVersion = &FakeWorkstation;
        ConfigureProductType(1);
    }

    void TearDown() override {
        qvn::DeleteKey(L"HLM", productKey_, true);
        SetEnvironmentVariableW(L"QV_AV_STATUS", nullptr);
        SetEnvironmentVariableW(L"QV_AV_STATUS_DELAY_MS", nullptr);
        TestSeams().scriptLookup = nullptr;
        TestSeams().workstationVersion = nullptr;
        engine::ResetWorkstationVersionForTesting();
        pathtest::UnloadPathModuleCompletely();
        // No step may leave the engine-version module in the process.
        EXPECT_EQ(GetModuleHandleW(kVersionModule), nullptr);
    }

    static void Copy(const std::wstring& from, const std::wstring& to) {
        ASSERT_TRUE(CopyFileW(from.c_str(), to.c_str(), FALSE)) << Narrow(from);
    }

    std::wstring VersionModulePath() const { return product_ + L"\\Util\\" + kVersionModule; }
    std::wstring DataStorePath() const { return product_ + L"\\Config\\qvconfig_data.dat"; }

    void ConfigureProductType(int productType) {
        WriteBytes(product_ + L"\\Config\\qvconfig_config.dat",
                   "qelvoProductType=" + std::to_string(productType) + "\r\n");
    }
    // What the engine-version module answers: export name to text; an export not named answers 0.
    void SetVersionAnswers(const TextMap& answers) {
        WriteBytes(product_ + L"\\Util\\qvversion.dat", Lines(answers));
    }
    void SetDataStore(const TextMap& values) { WriteBytes(DataStorePath(), Lines(values)); }
    TextMap DataStore() const { return ParseLines(ReadBytes(DataStorePath())); }

    // An engine as the install preparation starts it: configuration loaded, product type read. The
    // configuration is unloaded when it goes.
    struct StartedEngine {
        StartedEngine() { control.LoadProductInfo(); }
        ~StartedEngine() { control.context.config.Unload(); }
        SeamedControl control;
    };

    std::wstring product_;
    std::wstring productKey_;
};

// --- The connector ---

TEST_F(ProductStateTest, ConnectorStartsTheModuleWithATokenAndCopiesOnlySuccessfulAnswers) {
    SetVersionAnswers({{L"GetSpywareEngineVersion", L"3.1.0.7"}, {L"GetBDDBDate", L"2026.12.06"}});
    const std::size_t mark = pathtest::JournalMark();
    VersionInfoConnector versions;
    ASSERT_TRUE(versions.Load());
    EXPECT_TRUE(versions.IsLoaded());
    for (std::size_t slot = 0; slot < VersionInfoConnector::kSlotCount; ++slot) {
        EXPECT_TRUE(versions.IsBound(slot)) << slot;
    }

    std::wstring text = L"sentinel";
    EXPECT_NE(versions.GetSpywareEngineVersion(text), 0);
    EXPECT_EQ(text, L"3.1.0.7");
    EXPECT_NE(versions.GetBDDBDate(text), 0);
    EXPECT_EQ(text, L"2026.12.06");
    // A refused answer leaves the caller's text as it was.
    text = L"sentinel";
    EXPECT_EQ(versions.GetPHDBVersion(text), 0);
    EXPECT_EQ(text, L"sentinel");

    std::vector<testkit::JournalEntry> calls;
    for (const testkit::JournalEntry& entry : pathtest::JournalSince(mark)) {
        if (entry.module == kVersionModule) calls.push_back(entry);
    }
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].exportName, L"Initialize");
    ASSERT_EQ(calls[0].arguments.size(), 1u);
    EXPECT_EQ(calls[0].arguments[0].size(), 36u);

    versions.Unload();
    EXPECT_FALSE(versions.IsLoaded());
    EXPECT_FALSE(versions.IsBound(VersionInfoConnector::kGetSpywareEngineVersion));
    EXPECT_EQ(GetModuleHandleW(kVersionModule), nullptr);
    EXPECT_EQ(versions.GetSpywareEngineVersion(text), 0);
    EXPECT_EQ(text, L"sentinel");
}

TEST_F(ProductStateTest, ConnectorRefusesAModuleThatIsMissingTamperedOrDoesNotStart) {
    // The module refuses to start: it is not kept.
    SetVersionAnswers({{L"Initialize", L"0"}});
    {
        VersionInfoConnector versions;
        EXPECT_FALSE(versions.Load());
        EXPECT_FALSE(versions.IsLoaded());
        EXPECT_EQ(GetModuleHandleW(kVersionModule), nullptr);
    }
    DeleteFileW((product_ + L"\\Util\\qvversion.dat").c_str());

    // A byte of the DOS stub changed after signing: the file still loads, its signature no longer holds.
    {
        HANDLE file = CreateFileW(VersionModulePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        SetFilePointer(file, 80, nullptr, FILE_BEGIN);
        DWORD written = 0;
        WriteFile(file, "t", 1, &written, nullptr);
        CloseHandle(file);
    }
    {
        const std::size_t mark = pathtest::JournalMark();
        VersionInfoConnector versions;
        EXPECT_FALSE(versions.Load());
        EXPECT_EQ(GetModuleHandleW(kVersionModule), nullptr);
        for (const testkit::JournalEntry& entry : pathtest::JournalSince(mark)) {
            EXPECT_NE(entry.module, kVersionModule) << "the tampered module ran";
        }
    }

    // No module at all.
    DeleteFileW(VersionModulePath().c_str());
    VersionInfoConnector versions;
    EXPECT_FALSE(versions.Load());
}

TEST_F(ProductStateTest, ConnectorGettersAnswerZeroWhenTheirExportsAreMissing) {
    // The sample module starts like a product module but has none of the version exports.
    VersionInfoConnector versions;
    ASSERT_TRUE(versions.LoadFromPath(pathtest::BuiltModule(L"sample\\qvsample.qvm")));
    std::wstring text = L"sentinel";
    EXPECT_EQ(versions.GetSpywareDBDate(text), 0);
    EXPECT_EQ(versions.GetBDEngineVersion(text), 0);
    EXPECT_EQ(text, L"sentinel");
}

// --- LastUpdateInfo ---

TEST_F(ProductStateTest, LastUpdateKeepsTheLaterOfTheTwoDatabaseDates) {
    struct Case {
        const wchar_t* spywareDate;  // nullptr: the export answers 0
        const wchar_t* otherDate;    // nullptr: the export answers 0
        const wchar_t* expected;     // nullptr: nothing is stored
    };
    const Case cases[] = {
        // Only the other date's part after its last full stop takes part, compared code unit by code
        // unit: "5" sorts after "0".
        {L"5.01", L"2026.12.06", L"5.01"},
        {L"2026.11.30", L"2026.12.31", L"31"},
        // Equal texts keep the first.
        {L"06", L"2026.12.06", L"06"},
        // A date without a full stop takes part whole.
        {L"2026-12-01 00:00:00", L"2026-12-02 03:00:00", L"2026-12-02 03:00:00"},
        {L"2026-12-01 00:00:00", L"2026-11-30 23:59:59", L"2026-12-01 00:00:00"},
        // An empty or failed second date leaves the first; a failed first date takes the second.
        {L"5.01", nullptr, L"5.01"},
        {L"5.01", L"2026.", L"5.01"},
        {nullptr, L"7.2026-12-02", L"2026-12-02"},
        // Neither date: nothing is stored.
        {nullptr, nullptr, nullptr},
        {nullptr, L"2026.", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        TextMap answers;
        if (c.spywareDate != nullptr) answers[L"GetSpywareDBDate"] = c.spywareDate;
        if (c.otherDate != nullptr) answers[L"GetBDDBDate"] = c.otherDate;
        SetVersionAnswers(answers);
        SetDataStore({{L"strLastUpdate", L"old"}});
        {
            StartedEngine started;
            started.control.LastUpdateInfo();
        }
        const TextMap expected =
            c.expected != nullptr ? TextMap{{L"strLastUpdate", c.expected}, {L"strRunLastUpdate", c.expected}}
                                  : TextMap{{L"strLastUpdate", L"old"}};
        EXPECT_EQ(DataStore(), expected);
    }
}

// --- A missing engine-version module ---

TEST_F(ProductStateTest, WithoutTheVersionModuleNothingIsStoredAndTheRegistryGetsEmptyTexts) {
    DeleteFileW(VersionModulePath().c_str());
    const TextMap before{
        {L"strLastUpdate", L"old"}, {L"strUpdateDate", L"2026-12-01"}, {L"strSDBVersion", L"1.0"}};
    SetDataStore(before);
    const std::size_t mark = pathtest::JournalMark();
    {
        StartedEngine started;
        started.control.LastUpdateInfo();
        started.control.VersionData();
    }
    EXPECT_EQ(DataStore(), before);
    for (const testkit::JournalEntry& entry : pathtest::JournalSince(mark)) {
        if (entry.exportName != L"SetDataTypeStr") continue;
        ADD_FAILURE() << "stored " << Narrow(entry.arguments.empty() ? L"" : entry.arguments[0]);
    }
    EXPECT_EQ(KeyValues(productKey_), (TextMap{{L"sever", L""},
                                               {L"sdver", L""},
                                               {L"vever", L""},
                                               {L"vdver", L""},
                                               {L"pever", L""},
                                               {L"pdver", L""},
                                               {L"updateDate", L"2026-12-01"},
                                               {L"dbUpdateDate", L"old"},
                                               {L"Product", kProductNameIdentifier}}));
}

// --- VersionData ---

TEST_F(ProductStateTest, VersionDataStoresTheReportedVersionsAndCopiesThemToTheProductKey) {
    SetVersionAnswers({{L"GetSpywareEngineVersion", L"3.1.0.7"},
                       {L"GetSpywareDBVersion", L"3.20261201.1"},
                       {L"GetBDEngineVersion", L"7.98211"},
                       {L"GetBDDBVersion", L"7.98211.41"},
                       {L"GetPHEngineVersion", L"2.4.1"}});
    // The one version the module does not report keeps what the store holds, but goes to the registry
    // as an empty text.
    SetDataStore({{L"strUpdateDate", L"2026-12-01"},
                  {L"strLastUpdate", L"2026-12-02 03:00:00"},
                  {L"strVDBVersion2", L"kept"}});
    const std::size_t mark = pathtest::JournalMark();
    {
        StartedEngine started;
        started.control.VersionData();
    }
    EXPECT_EQ(DataStore(), (TextMap{{L"strUpdateDate", L"2026-12-01"},
                                    {L"strLastUpdate", L"2026-12-02 03:00:00"},
                                    {L"strSEngineVersion", L"3.1.0.7"},
                                    {L"strSDBVersion", L"3.20261201.1"},
                                    {L"strVEngineVersion1", L"7.98211"},
                                    {L"strVDBVersion1", L"7.98211.41"},
                                    {L"strVEngineVersion2", L"2.4.1"},
                                    {L"strVDBVersion2", L"kept"}}));
    EXPECT_EQ(KeyValues(productKey_), (TextMap{{L"sever", L"3.1.0.7"},
                                               {L"sdver", L"3.20261201.1"},
                                               {L"vever", L"7.98211"},
                                               {L"vdver", L"7.98211.41"},
                                               {L"pever", L"2.4.1"},
                                               {L"pdver", L""},
                                               {L"updateDate", L"2026-12-01"},
                                               {L"dbUpdateDate", L"2026-12-02 03:00:00"},
                                               {L"Product", kProductNameIdentifier}}));

    // The module is asked in the table's order, and the data store written in the same order and saved
    // after the two dates are read. (Wine lists a key's values by name, so the registry's own writing
    // order is not visible here.)
    std::vector<std::wstring> calls;
    for (const testkit::JournalEntry& entry : pathtest::JournalSince(mark)) {
        if (entry.module == kVersionModule && entry.exportName != L"Initialize") {
            calls.push_back(entry.exportName);
        } else if (entry.module == L"qvconfig.qvm" &&
                   (entry.exportName == L"SetDataTypeStr" || entry.exportName == L"GetDataTypeStr")) {
            calls.push_back(entry.exportName + L" " + entry.arguments.at(0));
        } else if (entry.exportName == L"LoadDataConfig" || entry.exportName == L"SaveDataConfig") {
            calls.push_back(entry.exportName);
        }
    }
    EXPECT_EQ(calls, (std::vector<std::wstring>{
                         L"GetSpywareEngineVersion", L"GetSpywareDBVersion", L"GetBDEngineVersion",
                         L"GetBDDBVersion", L"GetPHEngineVersion", L"GetPHDBVersion", L"LoadDataConfig",
                         L"SetDataTypeStr strSEngineVersion", L"SetDataTypeStr strSDBVersion",
                         L"SetDataTypeStr strVEngineVersion1", L"SetDataTypeStr strVDBVersion1",
                         L"SetDataTypeStr strVEngineVersion2", L"GetDataTypeStr strUpdateDate",
                         L"GetDataTypeStr strLastUpdate", L"SaveDataConfig"}));
}

TEST_F(ProductStateTest, WithoutAProductKeyOnlyTheDataStoreIsWritten) {
    SetVersionAnswers({{L"GetSpywareEngineVersion", L"3.1.0.7"}});
    SetDataStore({});
    g_productKey.clear();
    {
        StartedEngine started;
        started.control.VersionData();
        started.control.CheckAvStatus();
    }
    EXPECT_EQ(DataStore(), (TextMap{{L"strSEngineVersion", L"3.1.0.7"}}));
    EXPECT_FALSE(KeyValues(productKey_).has_value());
}

// --- CurrentAccount ---

TEST_F(ProductStateTest, CurrentAccountStoresTheUserName) {
    wchar_t user[512] = {};
    DWORD length = 512;
    ASSERT_TRUE(GetUserNameW(user, &length));
    ASSERT_NE(user[0], L'\0');
    SetDataStore({{L"productPath", L"C:\\kept"}});
    {
        StartedEngine started;
        started.control.CurrentAccount();
    }
    EXPECT_EQ(DataStore(), (TextMap{{L"productPath", L"C:\\kept"}, {L"currentAccount", user}}));
}

// --- CheckAvStatus ---

// A window of the test's thread that counts the messages it is sent.
int g_windowMessages = 0;
constexpr UINT kCountedMessage = WM_APP + 7;
LRESULT CALLBACK CountingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kCountedMessage) {
        ++g_windowMessages;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(ProductStateTest, CheckAvStatusStoresTheConsoleHostsExitCodeAndKeepsMessagesFlowing) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &CountingWindow;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QvStateTestWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);

    // The console host takes a few of the wait's rounds; a message posted before is handled meanwhile.
    SetEnvironmentVariableW(L"QV_AV_STATUS", L"7");
    SetEnvironmentVariableW(L"QV_AV_STATUS_DELAY_MS", L"400");
    g_windowMessages = 0;
    ASSERT_TRUE(PostMessageW(window, kCountedMessage, 0, 0));
    const std::size_t mark = pathtest::JournalMark();
    {
        StartedEngine started;
        ASSERT_EQ(started.control.context.productType, 1);
        started.control.CheckAvStatus();
    }
    EXPECT_EQ(g_windowMessages, 1);
    EXPECT_EQ(KeyValues(productKey_), (TextMap{{L"WscAVStatus", L"dword:7"}}));
    std::vector<std::wstring> commands;
    for (const testkit::JournalEntry& entry : AllJournalSince(mark)) {
        if (entry.module == kConsoleHost) commands.push_back(entry.exportName + L" " + entry.arguments.at(0));
    }
    EXPECT_EQ(commands, (std::vector<std::wstring>{L"Command /checkAVStatus"}));
    DestroyWindow(window);
    UnregisterClassW(windowClass.lpszClassName, windowClass.hInstance);
}

// A console host that does not end within the wait's bound has no status yet: nothing is stored, never
// the STILL_ACTIVE that its exit code would read, and the install preparation goes on.
TEST_F(ProductStateTest, CheckAvStatusStoresNothingWhenTheConsoleHostDoesNotEnd) {
    HeldConsoleHost host;
    ASSERT_TRUE(host.Ready());
    const bool returned = host.ReturnsWithin(
        [] {
            StartedEngine started;
            started.control.CheckAvStatus();
        },
        20000);
    EXPECT_TRUE(returned) << "the status check waited for the console host without a bound";
    EXPECT_GE(HeldConsoleHost::ClockAdvance(), engine::kConsoleHostWaitMs)
        << "the console host was not waited for";
    EXPECT_FALSE(KeyValues(productKey_).has_value());
}

TEST_F(ProductStateTest, CheckAvStatusRunsOnlyForTheFreeEditionAndRecordsZeroWithoutAConsoleHost) {
    SetEnvironmentVariableW(L"QV_AV_STATUS", L"7");
    struct Case {
        int productType;
        bool consoleHostPresent;
        std::optional<TextMap> expected;
    };
    const Case cases[] = {
        {4, true, std::nullopt},
        {5, true, std::nullopt},
        {0, true, std::nullopt},
        {1, false, TextMap{{L"WscAVStatus", L"dword:0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "product type " << c.productType);
        ConfigureProductType(c.productType);
        if (!c.consoleHostPresent) DeleteFileW((product_ + L"\\" + kConsoleHost).c_str());
        const std::size_t mark = pathtest::JournalMark();
        {
            StartedEngine started;
            started.control.CheckAvStatus();
        }
        EXPECT_EQ(KeyValues(productKey_), c.expected);
        for (const testkit::JournalEntry& entry : AllJournalSince(mark)) {
            EXPECT_NE(entry.module, kConsoleHost) << "the console host ran";
        }
        qvn::DeleteKey(L"HLM", productKey_, true);
    }
}

}  // namespace

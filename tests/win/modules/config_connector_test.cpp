#include "modules/config_connector.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/product_folder_check.h"
#include "engine/install_control.h"
#include "modules/path_module.h"
#include "qvn/core/text_encoding.h"
#include "standin_folders.h"

namespace {

using pathtest::JournalMark;
using pathtest::JournalSince;

constexpr wchar_t kConfigModule[] = L"qvconfig.qvm";

// The calls of the configuration module in the journal since the mark, as "Export(arg,arg)".
std::vector<std::wstring> ConfigCalls(std::size_t mark) {
    std::vector<std::wstring> calls;
    for (const testkit::JournalEntry& entry : JournalSince(mark)) {
        if (entry.module != kConfigModule) continue;
        std::wstring call = entry.exportName + L"(";
        for (std::size_t i = 0; i < entry.arguments.size(); ++i) {
            call += (i == 0 ? L"" : L",") + entry.arguments[i];
        }
        calls.push_back(call + L")");
    }
    return calls;
}

std::string Narrow(const std::wstring& text) { return qvn::WideToUtf8(text); }

void WriteUtf8File(const std::wstring& path, const std::string& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
    CloseHandle(file);
    return bytes;
}

class ConfigConnectorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pathtest::UseOwnJournal(); }
    void SetUp() override { pathtest::UnloadPathModuleCompletely(); }
    void TearDown() override {
        pathtest::UnloadPathModuleCompletely();
        EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);
    }

    // A started product folder holding the path module and the given variant of the configuration module
    // in its "Util" folder; the stores go to its "Config" folder.
    void StageProduct(const std::wstring& variant) {
        product_ = pathtest::StageVariant(L"full");
        CreateDirectoryW((product_ + L"\\Util").c_str(), nullptr);
        CreateDirectoryW(ConfigFolder().c_str(), nullptr);
        const std::wstring source = pathtest::BuiltModule(L"config\\" + variant + L"\\qvconfig.qvm");
        ASSERT_TRUE(CopyFileW(source.c_str(), (product_ + L"\\Util\\qvconfig.qvm").c_str(), FALSE))
            << Narrow(source);
        ASSERT_EQ(PathModule::Initialize(0, product_), 1);
    }

    std::wstring ConfigFolder() const { return product_ + L"\\Config"; }
    std::wstring StoreFile(const wchar_t* name) const {
        return ConfigFolder() + L"\\qvconfig_" + name + L".dat";
    }

    // Every forwarder with a key and the outputs they leave; shared by the cases where none may reach the
    // module.
    void ExpectForwardersInert(ConfigConnector& config, const std::wstring& key) {
        const std::size_t mark = JournalMark();
        int number = 77;
        std::wstring configText = L"kept";
        std::wstring dataText = L"replaced";
        std::wstring userText = L"replaced";
        config.GetConfigInt(key, number);
        config.GetConfigString(key, configText);
        config.SetConfigBool(key, true);
        config.GetDataString(key, dataText);
        config.SetDataString(key, L"value");
        config.GetUserInfo(key, userText);
        config.SetUserInfo(key, L"value");
        config.GetAgentInt(key, number);
        config.SetAgentInt(key, 1);
        config.SetAgentString(key, L"value");
        EXPECT_EQ(number, 77);
        EXPECT_EQ(configText, L"kept");
        EXPECT_EQ(dataText, L"");
        EXPECT_EQ(userText, L"");
        EXPECT_TRUE(ConfigCalls(mark).empty());
    }

    std::wstring product_;
};

TEST_F(ConfigConnectorTest, LoadBindsEveryExportInitialisesAndUnloadFreesTheModule) {
    StageProduct(L"full");
    ConfigConnector config;
    const std::size_t mark = JournalMark();
    EXPECT_EQ(config.Load(), 1);
    EXPECT_TRUE(config.IsLoaded());
    for (std::size_t entry = 0; entry < ConfigConnector::kSlotCount; ++entry) {
        EXPECT_TRUE(config.IsBound(entry)) << entry;
    }
    // A second load starts the module again, with a token of its own.
    EXPECT_EQ(config.Load(), 1);
    config.Unload();
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(config.Handle(), nullptr);
    for (std::size_t entry = 0; entry < ConfigConnector::kSlotCount; ++entry) {
        EXPECT_FALSE(config.IsBound(entry)) << entry;
    }
    EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);

    const std::vector<testkit::JournalEntry> entries = JournalSince(mark);
    std::vector<std::wstring> calls;
    for (const testkit::JournalEntry& entry : entries) {
        if (entry.module != kConfigModule) continue;
        calls.push_back(entry.exportName);
        if (entry.exportName == L"Initialize") {
            ASSERT_EQ(entry.arguments.size(), 3u);
            EXPECT_EQ(entry.arguments[0].size(), 36u);
            EXPECT_EQ(entry.arguments[1], L"0");
            EXPECT_EQ(entry.arguments[2], L"0");
        }
    }
    EXPECT_EQ(calls, (std::vector<std::wstring>{L"Initialize", L"Initialize", L"UnInitialize"}));
}

TEST_F(ConfigConnectorTest, ForeignOrTamperedModuleIsNotLoaded) {
    for (const wchar_t* variant : {L"foreign", L"tampered"}) {
        SCOPED_TRACE(Narrow(variant));
        StageProduct(variant);
        ConfigConnector config;
        EXPECT_EQ(config.Load(), 0);
        EXPECT_FALSE(config.IsLoaded());
        EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);
        for (std::size_t entry = 0; entry < ConfigConnector::kSlotCount; ++entry) {
            EXPECT_FALSE(config.IsBound(entry)) << entry;
        }
        ExpectForwardersInert(config, L"productPath");
        EXPECT_EQ(config.LoadDataConfig(), 0);
        EXPECT_EQ(config.LoadAgentInfo(), 0);
        pathtest::UnloadPathModuleCompletely();
    }
}

TEST_F(ConfigConnectorTest, FailedReloadLeavesNothingOfTheEarlierLoadBound) {
    StageProduct(L"full");
    ConfigConnector config;
    ASSERT_EQ(config.Load(), 1);
    // The path module is gone, so the module's path no longer resolves.
    pathtest::UnloadPathModuleCompletely();
    EXPECT_EQ(config.Load(), 0);
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_FALSE(config.IsBound(ConfigConnector::kGetDataTypeStr));
    EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);
}

TEST_F(ConfigConnectorTest, ModuleWithoutItsExportsLoadsButEveryForwarderIsANoOp) {
    StageProduct(L"partial");
    WriteUtf8File(StoreFile(L"config"), "qelvoProductType=4\r\n");
    ConfigConnector config;
    const std::size_t mark = JournalMark();
    // No "Initialize": the answer is 0, yet the DLL is loaded and marked so.
    EXPECT_EQ(config.Load(), 0);
    EXPECT_TRUE(config.IsLoaded());
    EXPECT_TRUE(config.IsBound(ConfigConnector::kGetQelvoProductType));
    EXPECT_FALSE(config.IsBound(ConfigConnector::kInitialize));
    ExpectForwardersInert(config, L"productPath");
    EXPECT_EQ(config.LoadDataConfig(), 0);
    // A managed product type, but "LoadAgentInfo" is missing.
    EXPECT_EQ(config.LoadAgentInfo(), 0);
    EXPECT_EQ(config.CallSaveDataConfig(), 0);
    EXPECT_EQ(ConfigCalls(mark), (std::vector<std::wstring>{L"GetQelvoProductType()"}));
    // Without "UnInitialize" the module is still freed.
    config.Unload();
    EXPECT_FALSE(config.IsLoaded());
    EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);
}

TEST_F(ConfigConnectorTest, EmptyKeyReachesNoExport) {
    StageProduct(L"full");
    ConfigConnector config;
    ASSERT_EQ(config.Load(), 1);
    ExpectForwardersInert(config, L"");
    config.Unload();
}

TEST_F(ConfigConnectorTest, UnknownKeysAndOverLongKeys) {
    StageProduct(L"full");
    ConfigConnector config;
    ASSERT_EQ(config.Load(), 1);

    // The user configuration answers 0 for a key it does not know, and the caller's text stays.
    std::wstring configText = L"kept";
    config.GetConfigString(L"noSuchKey", configText);
    EXPECT_EQ(configText, L"kept");
    int number = 9;
    config.GetConfigInt(L"noSuchKey", number);
    EXPECT_EQ(number, 9);
    // The data and user texts are taken as the module leaves the buffer: empty.
    std::wstring dataText = L"replaced";
    config.GetDataString(L"noSuchKey", dataText);
    EXPECT_EQ(dataText, L"");
    std::wstring userText = L"replaced";
    config.GetUserInfo(L"noSuchKey", userText);
    EXPECT_EQ(userText, L"");

    // A key of 600 characters reaches the module as its first 511.
    const std::wstring longKey = std::wstring(511, L'k') + std::wstring(89, L'x');
    const std::size_t mark = JournalMark();
    config.SetDataString(longKey, L"long");
    EXPECT_EQ(ConfigCalls(mark),
              (std::vector<std::wstring>{L"SetDataTypeStr(" + std::wstring(511, L'k') + L",long)"}));
    config.GetDataString(std::wstring(511, L'k'), dataText);
    EXPECT_EQ(dataText, L"long");
    config.Unload();
}

TEST_F(ConfigConnectorTest, LoadAgentInfoOnlyForManagedProductTypes) {
    const struct {
        const char* productType;
        int expected;
        bool loadsAgentInfo;
    } cases[] = {{"3", 0, false}, {"4", 1, true}, {"5", 1, true}, {"6", 0, false}};
    StageProduct(L"full");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productType);
        WriteUtf8File(StoreFile(L"config"), std::string("qelvoProductType=") + c.productType + "\r\n");
        ConfigConnector config;
        ASSERT_EQ(config.Load(), 1);
        const std::size_t mark = JournalMark();
        EXPECT_EQ(config.LoadAgentInfo(), c.expected);
        std::vector<std::wstring> expectedCalls{L"GetQelvoProductType()"};
        if (c.loadsAgentInfo) expectedCalls.push_back(L"LoadAgentInfo()");
        EXPECT_EQ(ConfigCalls(mark), expectedCalls);
        config.Unload();
    }
}

// Every key the program reads or writes survives a save, an unload and a fresh load; what is set and
// not saved does not.
TEST_F(ConfigConnectorTest, EveryKeyRoundTripsThroughTheStores) {
    StageProduct(L"full");
    // The values the product itself writes and the program only reads, and the lock values, are put in
    // the store files directly, as the sandbox does.
    WriteUtf8File(StoreFile(L"config"),
                  "; written by the test\r\nqelvoProductType=5\r\nstrProductName=Qelvo Pro\r\n"
                  "strVersion=7.2.0.1\r\n");
    WriteUtf8File(StoreFile(L"agentinfo"), "lockAdminOptionUse=1\r\nlockAdminItems=12\r\n");

    const std::vector<std::wstring> dataKeys = {
        L"productPath",        L"currentRansomwareTrapName", L"strUpdateDate",  L"strLastUpdate",
        L"strRunLastUpdate",   L"strSEngineVersion",         L"strSDBVersion",  L"strVEngineVersion1",
        L"strVDBVersion1",     L"strVEngineVersion2",        L"strVDBVersion2", L"currentAccount",
        L"uninstallMutexName", L"uninstallCapchaData"};
    const std::vector<std::wstring> userKeys = {L"userName",         L"postName",
                                                L"postNameSample_1", L"postNameSample_2",
                                                L"postNameSample_3", L"postNameSample_4"};
    const std::vector<std::pair<std::wstring, int>> agentInts = {
        {L"serverPort", 8443}, {L"agentPort", 9000}, {L"postNameCount", 4}};
    // Values with characters the store must carry: non-ASCII text, '%', '=' and line breaks.
    const auto valueOf = [](const std::wstring& key) { return key + L" \u00e9\u65e5 50%=x\r\nend"; };
    {
        ConfigConnector config;
        ASSERT_EQ(config.Load(), 1);
        config.SetConfigBool(L"detectedFileAutoCollect", true);
        EXPECT_EQ(config.CallSaveUserConfig(), 1);
        for (const std::wstring& key : dataKeys) config.SetDataString(key, valueOf(key));
        EXPECT_EQ(config.CallSaveDataConfig(), 1);
        for (const std::wstring& key : userKeys) config.SetUserInfo(key, valueOf(key));
        EXPECT_EQ(config.CallSaveUserInfo(), 1);
        EXPECT_EQ(config.LoadAgentInfo(), 1);
        config.SetAgentString(L"serverIP", L"192.0.2.7");
        for (const auto& [key, value] : agentInts) config.SetAgentInt(key, value);
        EXPECT_EQ(config.CallSaveAgentInfo(), 1);
        // Set after the saves: lost with the unload.
        config.SetDataString(L"uninstallMutexName", L"unsaved");
        config.SetUserInfo(L"postName", L"unsaved");
        config.Unload();
    }

    ConfigConnector config;
    ASSERT_EQ(config.Load(), 1);
    EXPECT_EQ(config.LoadDataConfig(), 1);
    EXPECT_EQ(config.CallLoadConfig(L""), 1);
    EXPECT_EQ(config.CallLoadUserInfo(), 1);
    EXPECT_EQ(config.LoadAgentInfo(), 1);

    int productType = 0;
    config.GetConfigInt(L"qelvoProductType", productType);
    EXPECT_EQ(productType, 5);
    EXPECT_EQ(config.CallGetQelvoProductType(), 5);
    std::wstring text;
    config.GetConfigString(L"strProductName", text);
    EXPECT_EQ(text, L"Qelvo Pro");
    config.GetConfigString(L"strVersion", text);
    EXPECT_EQ(text, L"7.2.0.1");
    int autoCollect = 0;
    config.GetConfigInt(L"detectedFileAutoCollect", autoCollect);
    EXPECT_EQ(autoCollect, 1);
    for (const std::wstring& key : dataKeys) {
        config.GetDataString(key, text);
        EXPECT_EQ(text, valueOf(key)) << Narrow(key);
    }
    for (const std::wstring& key : userKeys) {
        config.GetUserInfo(key, text);
        EXPECT_EQ(text, valueOf(key)) << Narrow(key);
    }
    for (const auto& [key, value] : agentInts) {
        int read = -1;
        config.GetAgentInt(key, read);
        EXPECT_EQ(read, value) << Narrow(key);
    }
    for (const auto& [key, value] :
         std::vector<std::pair<std::wstring, int>>{{L"lockAdminOptionUse", 1}, {L"lockAdminItems", 12}}) {
        int read = -1;
        config.GetAgentInt(key, read);
        EXPECT_EQ(read, value) << Narrow(key);
    }
    // The agent's address has no reader among the forwarders; it is in the agent store's file.
    EXPECT_NE(ReadFileBytes(StoreFile(L"agentinfo")).find("serverIP=192.0.2.7\r\n"), std::string::npos);

    // A value set and not saved is not on disk, and a load discards it.
    config.SetDataString(L"productPath", L"unsaved");
    EXPECT_EQ(ReadFileBytes(StoreFile(L"data")).find("unsaved"), std::string::npos);
    EXPECT_EQ(config.LoadDataConfig(), 1);
    config.GetDataString(L"productPath", text);
    EXPECT_EQ(text, valueOf(L"productPath"));
    config.Unload();
}

// The application's product folder check reads the recorded product path through the real module, and
// releases the module afterwards.
TEST_F(ConfigConnectorTest, ProductFolderCheckReadsTheRecordedPath) {
    StageProduct(L"full");
    const struct {
        std::wstring productPath;
        bool passes;
    } cases[] = {{pathtest::ProgramFolder() + L"\\", true}, {product_, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.productPath));
        WriteUtf8File(StoreFile(L"data"), "productPath=" + Narrow(c.productPath) + "\r\n");
        EXPECT_EQ(app::IsRunFromProductFolder(), c.passes);
        EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);
    }
}

}  // namespace

// The engine reads the product type through the real connector: a managed installation (type 4) keeps
// its agent, and the type comes from the product's configuration store, not from the engine's default.
TEST_F(ConfigConnectorTest, EngineReadsTheProductTypeFromTheConfiguration) {
    StageProduct(L"full");
    WriteUtf8File(StoreFile(L"config"), "qelvoProductType=4\r\n");
    {
        InstallControl engine;
        EXPECT_EQ(engine.context.productType, 0);
        engine.LoadProductInfo();
        EXPECT_EQ(engine.context.productType, 4);
        EXPECT_TRUE(engine.context.config.IsLoaded());
        engine.UnloadConfig();
        EXPECT_FALSE(engine.context.config.IsLoaded());
    }
    EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);

    // Without a configuration module the ordinary path stays.
    pathtest::UnloadPathModuleCompletely();
    InstallControl bare;
    bare.LoadProductInfo();
    EXPECT_EQ(bare.context.productType, 0);
    EXPECT_FALSE(bare.context.config.IsLoaded());
}

// The uninstall entry, the Run value and the product key, written and removed through the real registry
// by an engine that reads the stand-in configuration module in a laid-out product folder. Every test uses
// a product name and a product key of this process's own, so no other test's keys are touched.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/install_control.h"
#include "tests/win/engine/seamed_control.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "qvn/core/text_encoding.h"
#include "tests/support/scratch_files.h"
#include "qvn/win/registry_tool.h"
#include "standin_folders.h"
#include "tests/support/log_capture.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

using namespace cleanup_test;

using ValueMap = std::map<std::wstring, std::wstring>;

constexpr wchar_t kUninstallKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// Module file name used both to filter the journal down to this module's calls and to check,
// through GetModuleHandleW, that no step leaves it loaded.
constexpr wchar_t kConfigModule[] = L"qvconfig.qvm";

// The process id as text; it is appended to every product name, key and Run value a test makes, so
// parallel runs of the suite never share a registry name.
std::wstring Pid() { return std::to_wstring(GetCurrentProcessId()); }

// Every value of a machine key as name and text; nullopt when the key is missing. An empty string value
// reads as an empty text.
std::optional<ValueMap> Values(const std::wstring& key) {
    // The key is opened read-only under HKEY_LOCAL_MACHINE; a missing key and a key that cannot be
    // opened both give nullopt, so callers cannot tell the two apart.
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    ValueMap values;
    // Values are read by index until RegEnumValueW reports anything but success; the end of the
    // values and any other failure both end the listing.
    for (DWORD index = 0;; ++index) {
        wchar_t name[256] = {};
        // Both lengths are reset on every pass because RegEnumValueW overwrites them with the
        // sizes it actually used.
        DWORD nameLength = 256;
        wchar_t data[1024] = {};
        // One character of the zeroed buffer is held back, so the text stays terminated even when
        // the stored data has no terminator: 1024 characters are 2048 bytes, of which 2046 may be
        // filled, at most 1023 characters.
        DWORD size = sizeof(data) - sizeof(wchar_t);
        DWORD type = 0;
        if (RegEnumValueW(handle, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data),
                          &size) != ERROR_SUCCESS) {
            break;
        }
        // Every value these steps write is expected to be a plain string; the narrowed name makes
        // a failure point at the value.
        EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << Narrow(name);
        // The data is taken up to its first terminator, and because the buffer starts zeroed an
        // empty string value becomes an empty text.
        values[name] = data;
    }
    RegCloseKey(handle);
    return values;
}

// Any attributes at all count as present, so a directory of that name also counts.
bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The uninstaller as the build made it.
std::wstring BuiltUninstaller() { return testsupport::BuildPath(QV_UNINSTALLER_RELATIVE); }

// Starts the program with the arguments, inheriting no handle, and waits for it to end.
bool RunToEnd(const std::wstring& program, const std::wstring& arguments) {
    // The wait is capped at 60000 ms; the result only tells whether the program ended in that
    // time, and its exit code is not looked at.
    return testsupport::Run(program, testsupport::QuotedCommandLine(program, arguments), 60000).ended;
}

// The script data the engine sees: only the product key, which a test may change.
std::wstring g_productKey;
// Seam for the engine's script lookups: only CommonData / PRODUCT_REGKEY is answered, and it is
// answered from g_productKey at call time, so changing the global before a step changes what that
// step reads. An empty global is still a successful answer, with an empty value.
bool ProductScript(const wchar_t* section, const wchar_t* key, std::wstring& value) {
    if (std::wstring(section) != L"CommonData" || std::wstring(key) != L"PRODUCT_REGKEY") return false;
    value = g_productKey;
    return true;
}

// Reports a fixed workstation version of 10.0 and success, so the engine never asks the running
// system.
bool FakeWorkstation(DWORD& major, DWORD& minor) {
    major = 10;
    minor = 0;
    return true;
}

// A product folder with the path module and the configuration module, its stores in "Config".
std::wstring StageProductFolder() {
    // The sub-folders may already exist in the staged variant, so the result of CreateDirectoryW
    // is not checked.
    const std::wstring folder = pathtest::StageVariant(L"full");
    for (const wchar_t* sub : {L"\\Util", L"\\Config", L"\\Icon"})
        CreateDirectoryW((folder + sub).c_str(), nullptr);
    // The built configuration module is copied into Util, overwriting any copy already there; a
    // failed copy is reported but the folder is still returned.
    const std::wstring module = pathtest::BuiltModule(L"config\\full\\qvconfig.qvm");
    EXPECT_TRUE(CopyFileW(module.c_str(), (folder + L"\\Util\\qvconfig.qvm").c_str(), FALSE))
        << Narrow(module);
    return folder;
}

// The user configuration store: the product type, and the name and version when given.
void WriteConfigStore(const std::wstring& folder, int productType, const wchar_t* productName,
                      const wchar_t* version) {
    std::wstring text = L"qelvoProductType=" + std::to_wstring(productType) + L"\r\n";
    if (productName != nullptr) text += std::wstring(L"strProductName=") + productName + L"\r\n";
    if (version != nullptr) text += std::wstring(L"strVersion=") + version + L"\r\n";
    WriteBytes(folder + L"\\Config\\qvconfig_config.dat", Narrow(text));
}

// Each test gets a fresh product folder with the path module initialized on it, names unique to
// this process, and the engine's seams pointed at this file's functions; TearDown removes every
// registry name a test may have made.
class ProductRegistryTest : public ::testing::Test {
  protected:
    // The path module's calls are journalled into a journal of this suite's own, which is what
    // JournalMark and JournalSince read.
    static void SetUpTestSuite() { pathtest::UseOwnJournal(); }

    void SetUp() override {
        // The path module is unloaded before a new folder is staged, so Initialize below starts
        // from nothing and must report 1 for the new folder.
        pathtest::UnloadPathModuleCompletely();
        product_ = StageProductFolder();
        ASSERT_EQ(PathModule::Initialize(0, product_), 1);
        productName_ = L"QvRegTest" + Pid();
        // The global that ProductScript answers from and the fixture's own copy start equal; tests
        // that change the global compare against productKey_.
        g_productKey = productKey_ = L"SOFTWARE\\Vantorr\\QvRegTest_" + Pid();
        TestSeams().scriptLookup = &ProductScript;
        TestSeams().workstationVersion = &FakeWorkstation;
        // The engine is told it runs as unins000.exe inside the product folder, which is why the
        // expected UninstallString is this path. The seam keeps a pointer into modulePath_, so the
        // member must not change while a test runs.
        modulePath_ = product_ + L"\\unins000.exe";
        TestSeams().ownModulePath = modulePath_.c_str();
    }

    void TearDown() override {
        // Both keys are deleted with everything below them, and both Run values are removed,
        // whether or not the test made them.
        qvn::DeleteKey(L"HLM", EntryKey(), true);
        qvn::DeleteKey(L"HLM", productKey_, true);
        qvn::DeleteValue(L"HLM", kRunKey, productName_);
        qvn::DeleteValue(L"HLM", kRunKey, OtherRunValue());
        TestSeams().ownModulePath = nullptr;
        TestSeams().scriptLookup = nullptr;
        TestSeams().workstationVersion = nullptr;
        // The engine's cached workstation version is dropped along with the seam, so the next test
        // reads it afresh through its own seam.
        engine::ResetWorkstationVersionForTesting();
        pathtest::UnloadPathModuleCompletely();
        // No step may leave the configuration module in the process.
        EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);
    }

    // For process 1234 this is ...\Uninstall\QvRegTest1234_is1.
    std::wstring EntryKey() const { return std::wstring(kUninstallKey) + L"\\" + productName_ + L"_is1"; }
    std::wstring OtherRunValue() const { return L"QvRegOther" + Pid(); }
    // Writes the user store with this test's product name, the given product type and the version,
    // or no version when it is null.
    void Configure(int productType, const wchar_t* version) {
        WriteConfigStore(product_, productType, productName_.c_str(), version);
    }

    // An engine as both sequences start it: configuration loaded, product type and names read. The
    // configuration is unloaded when it goes.
    struct StartedEngine {
        // Each test scopes this object in braces, so the configuration is unloaded and the engine
        // gone before the registry is checked.
        StartedEngine() { control.LoadProductInfo(); }
        ~StartedEngine() { control.context.config.Unload(); }
        SeamedControl control;
    };

    std::wstring product_;
    std::wstring productName_;
    std::wstring productKey_;
    std::wstring modulePath_;
};

// Runs the install steps and then the removal steps in order against one product, and checks that
// only the other program's Run value is left afterwards.
TEST_F(ProductRegistryTest, InstallThenRemovalLeavesNothingButOtherProgramsRunValue) {
    Configure(4, L"5.1.2.3");
    {
        StartedEngine started;
        started.control.ProductKeyInfo(1);
        started.control.CompleteUninstallEntry();
        started.control.ProductRegistryInfo();
        started.control.ControlPanelInfo(1);
    }
    ASSERT_TRUE(Values(EntryKey()).has_value());
    ASSERT_TRUE(Values(productKey_).has_value());
    // The Run values are made by the test itself; no install step shown here writes them.
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", kRunKey, productName_, L"C:\\QvTray.exe", REG_SZ));
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", kRunKey, OtherRunValue(), L"C:\\other.exe", REG_SZ));

    {
        StartedEngine started;
        started.control.ProductKeyInfo(0);
        // Deleting the product key is the first removal step, so the state values written next
        // land in a newly made key that DeleteProductState must remove in turn.
        EXPECT_FALSE(Values(productKey_).has_value());
        // The product's services write their state back while the removal goes on.
        ASSERT_TRUE(qvn::WriteStringValue(L"HLM", productKey_, L"realtimeMonitorUse", L"1", REG_SZ));
        ASSERT_TRUE(qvn::WriteStringValue(L"HLM", productKey_, L"updateRiskStatus", L"0", REG_SZ));
        started.control.ControlPanelInfo(0);
        started.control.DeleteRunInfo();
        started.control.DeleteProductState();
    }
    EXPECT_FALSE(Values(EntryKey()).has_value());
    EXPECT_FALSE(Values(productKey_).has_value());
    // The Run key belongs to the system and is expected to exist; only its values are compared.
    const std::optional<ValueMap> run = Values(kRunKey);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->count(productName_), 0u);
    EXPECT_EQ(run->at(OtherRunValue()), L"C:\\other.exe");
}

TEST_F(ProductRegistryTest, UninstallEntryValuesFollowTheVersionAndTheProgramPath) {
    const std::wstring icon = product_ + L"\\Icon\\Qelvo.ico";
    // A path of 3 + 300 + 13 = 316 characters, the case the engine must not write in part.
    const std::wstring longPath = L"C:\\" + std::wstring(300, L'x') + L"\\unins000.exe";
    struct Case {
        const wchar_t* version;  // nullptr: no version in the configuration
        const std::wstring* modulePath;
        ValueMap expected;
    };
    // Without a string module the display name, publisher and web addresses are left out.
    const Case cases[] = {
        {L"5.1.2.3",
         &modulePath_,
         {{L"DisplayVersion", L"v5.1"},
          {L"DisplayIcon", icon},
          {L"InstallLocation", product_},
          {L"UninstallString", modulePath_}}},
        {L"5.1",
         &modulePath_,
         {{L"DisplayVersion", L"v5.1"},
          {L"DisplayIcon", icon},
          {L"InstallLocation", product_},
          {L"UninstallString", modulePath_}}},
        {L"7",
         &modulePath_,
         {{L"DisplayVersion", L"v7"},
          {L"DisplayIcon", icon},
          {L"InstallLocation", product_},
          {L"UninstallString", modulePath_}}},
        {nullptr,
         &modulePath_,
         {{L"DisplayIcon", icon}, {L"InstallLocation", product_}, {L"UninstallString", modulePath_}}},
        // A program path that does not fit the buffer is not written at all, never cut.
        {L"7",
         &longPath,
         {{L"DisplayVersion", L"v7"}, {L"DisplayIcon", icon}, {L"InstallLocation", product_}}},
    };
    // Each case rewrites the store, points the module seam at the case's path, writes the entry,
    // compares it, and deletes it again so the next case starts without an entry.
    for (const Case& c : cases) {
        // The case index is the pointer difference into the array, so a failure names the case.
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        Configure(1, c.version);
        TestSeams().ownModulePath = c.modulePath->c_str();
        {
            StartedEngine started;
            started.control.ControlPanelInfo(1);
        }
        EXPECT_EQ(Values(EntryKey()), c.expected);
        // Not recursive: the entry made here never has a sub-key.
        qvn::DeleteKey(L"HLM", EntryKey(), false);
    }
}

TEST_F(ProductRegistryTest, UninstallEntryTakesItsTextsFromTheStringModule) {
    const std::wstring module = pathtest::BuiltModule(L"string\\qvstring.qvm");
    // With the string module present the engine reads its display texts from the skin file in
    // Config.
    ASSERT_TRUE(CopyFileW(module.c_str(), (product_ + L"\\Util\\qvstring.qvm").c_str(), FALSE))
        << Narrow(module);
    // The help and update addresses are missing from this skin: those values are left out, never written
    // as their bare identifiers.
    WriteBytes(
        product_ + L"\\Config\\skin_en.dat",
        "IDS_INSTALL_DISPLAY_NAME = Qelvo Test\r\nIDS_INSTALL_PUBLISHER = Vantorr Corp.\r\n"
        "IDS_INSTALL_URLINFO_ABOUT = https://www.vantorr.example/qelvo\r\nIDS_INSTALL_UPDATE_INFO =\r\n");
    // The skin language is set and the string buffer released before the engine starts, and both
    // are put back afterwards, so no strings held from this test reach the next one.
    SetSkinLanguageForTesting(0x409);
    ReleaseStringBufferForTesting();
    Configure(1, L"7");
    {
        StartedEngine started;
        started.control.ControlPanelInfo(1);
    }
    ReleaseStringBufferForTesting();
    SetSkinLanguageForTesting(0);
    // DisplayName, Publisher and URLInfoAbout come from the skin; the update value, empty in the
    // skin, is not written at all.
    EXPECT_EQ(Values(EntryKey()), (ValueMap{{L"DisplayVersion", L"v7"},
                                            {L"DisplayIcon", product_ + L"\\Icon\\Qelvo.ico"},
                                            {L"InstallLocation", product_},
                                            {L"DisplayName", L"Qelvo Test"},
                                            {L"Publisher", L"Vantorr Corp."},
                                            {L"URLInfoAbout", L"https://www.vantorr.example/qelvo"},
                                            {L"UninstallString", modulePath_}}));
}

// ControlPanelInfo is called on an engine that never ran LoadProductInfo; it must load the
// configuration itself and unload it before returning.
TEST_F(ProductRegistryTest, ControlPanelInfoLoadsTheConfigurationItselfAndGivesItBack) {
    // The create and delete modes start without the engine's sequence: the configuration is not loaded.
    Configure(1, L"7");
    // Only journal entries after this mark belong to the block below.
    std::size_t mark = pathtest::JournalMark();
    {
        SeamedControl control;
        control.ControlPanelInfo(1);
        EXPECT_FALSE(control.context.config.IsLoaded());
    }
    std::vector<std::wstring> calls;
    for (const testkit::JournalEntry& entry : pathtest::JournalSince(mark)) {
        // Only calls into the configuration module are kept; Initialize is recorded by name alone,
        // and every other call is recorded with its arguments joined by spaces.
        if (entry.module != kConfigModule) continue;
        std::wstring call = entry.exportName;
        if (entry.exportName != L"Initialize") {
            for (const std::wstring& argument : entry.arguments) call += L" " + argument;
        }
        calls.push_back(call);
    }
    // LoadConfig with a trailing space is a call with one empty argument; the module is
    // initialized, the store loaded, name and version read, and then uninitialized with 0.
    EXPECT_EQ(calls,
              (std::vector<std::wstring>{L"Initialize", L"LoadConfig ", L"GetConfigTypeStr strProductName",
                                         L"GetConfigTypeStr strVersion", L"UnInitialize 0"}));
    EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);
    ASSERT_TRUE(Values(EntryKey()).has_value());
    EXPECT_EQ(Values(EntryKey())->at(L"DisplayVersion"), L"v7");

    // The deletion the same way; a configuration without the product's name then changes nothing.
    {
        SeamedControl control;
        control.ControlPanelInfo(0);
    }
    EXPECT_FALSE(Values(EntryKey()).has_value());
    // A store with no product name: create mode then has no entry to name and writes none, and
    // still leaves the configuration unloaded.
    WriteConfigStore(product_, 1, nullptr, L"7");
    {
        SeamedControl control;
        control.ControlPanelInfo(1);
        EXPECT_FALSE(control.context.config.IsLoaded());
    }
    EXPECT_FALSE(Values(EntryKey()).has_value());
}

TEST_F(ProductRegistryTest, EmptyProductNameWritesNoEntryAndAnEntryWithASubKeyStays) {
    // An empty product name must not produce an entry named by the suffix alone.
    WriteConfigStore(product_, 1, L"", L"5.1.2.3");
    {
        StartedEngine started;
        started.control.ControlPanelInfo(1);
        // Unlike the self-loading case above, a configuration loaded by StartedEngine is still
        // loaded after ControlPanelInfo returns.
        EXPECT_TRUE(started.control.context.config.IsLoaded());
    }
    EXPECT_FALSE(Values(kUninstallKey + std::wstring(L"\\_is1")).has_value());

    // Someone else's key below the entry keeps the entry, values and all.
    Configure(1, L"5.1.2.3");
    // A sub-key under the entry, made as if by another program; with it there, deletion mode must
    // leave the entry and its DisplayVersion value as they are.
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", EntryKey() + L"\\Extra", L"Owner", L"other", REG_SZ));
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", EntryKey(), L"DisplayVersion", L"v5.1", REG_SZ));
    {
        StartedEngine started;
        started.control.ControlPanelInfo(0);
    }
    EXPECT_EQ(Values(EntryKey()), (ValueMap{{L"DisplayVersion", L"v5.1"}}));
    EXPECT_TRUE(Values(EntryKey() + L"\\Extra").has_value());
}

// Without a product name the deletion finds the product's entry by where it points: an entry of the
// installer's kind whose install location is the product folder and whose uninstall program lies in it.
// Entries of a neighbouring folder, of another kind, with their program elsewhere, or with a sub-key, stay.
TEST_F(ProductRegistryTest, WithoutAProductNameTheEntryIsFoundByTheProductFolder) {
    // The store has no product name, so the steps have only the product folder to go by.
    WriteConfigStore(product_, 1, nullptr, L"5.1.2.3");
    struct Entry {
        std::wstring name;
        std::wstring location;
        std::wstring uninstaller;
        bool subKey;
        bool goes;
    };
    const std::wstring program = product_ + L"\\unins000.exe";
    // Case by case: a quoted uninstaller path goes; an install location ending in a backslash
    // goes; folder plus "2" is a neighbour and stays; a name without the _is1 ending is another
    // kind and stays; a program outside the folder stays; a path that climbs out with ".." stays;
    // an entry with a sub-key stays.
    const Entry entries[] = {
        {productName_ + L"_is1", product_, L"\"" + program + L"\"", false, true},
        {L"QvRegSlash" + Pid() + L"_is1", product_ + L"\\", program, false, true},
        {L"QvRegNeighbour" + Pid() + L"_is1", product_ + L"2", product_ + L"2\\unins000.exe", false, false},
        {L"QvRegKind" + Pid(), product_, program, false, false},
        {L"QvRegElsewhere" + Pid() + L"_is1", product_, L"C:\\windows\\unins000.exe", false, false},
        {L"QvRegDotDot" + Pid() + L"_is1", product_, product_ + L"\\..\\unins000.exe", false, false},
        {L"QvRegSubKey" + Pid() + L"_is1", product_, program, true, false},
    };
    // Every entry gets both values before the engine runs, and the sub-key case also gets an Extra
    // key below it.
    for (const Entry& entry : entries) {
        const std::wstring key = std::wstring(kUninstallKey) + L"\\" + entry.name;
        ASSERT_TRUE(qvn::WriteStringValue(L"HLM", key, L"InstallLocation", entry.location, REG_SZ));
        ASSERT_TRUE(qvn::WriteStringValue(L"HLM", key, L"UninstallString", entry.uninstaller, REG_SZ));
        if (entry.subKey) {
            ASSERT_TRUE(qvn::WriteStringValue(L"HLM", key + L"\\Extra", L"Owner", L"x", REG_SZ));
        }
    }
    const testlog::LogCapture log;
    {
        StartedEngine started;
        started.control.ControlPanelInfo(0);
    }
    // Each entry is checked and then deleted with everything below it, whether or not the engine
    // removed it.
    for (const Entry& entry : entries) {
        const std::wstring key = std::wstring(kUninstallKey) + L"\\" + entry.name;
        EXPECT_EQ(Values(key).has_value(), !entry.goes) << Narrow(entry.name);
        qvn::DeleteKey(L"HLM", key, true);
    }
    // The log must tell that the entry was found by its location rather than by name.
    EXPECT_TRUE(log.Mentions(L"found by its install location"));
}

TEST_F(ProductRegistryTest, CompleteUninstallEntryPointsAtTheProductAndDeletesTheInstallersPrograms) {
    // The files only need to exist for the deletions to be checked; keep.exe is not one of the
    // installer's programs.
    for (const wchar_t* name : {L"unins000.exe", L"QVUpdater.exe", L"keep.exe"}) {
        WriteBytes(product_ + L"\\" + name, "MZ");
    }
    // An existing entry with a quiet uninstall command and an old uninstaller path.
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", EntryKey(), L"QuietUninstallString", L"x /SILENT", REG_SZ));
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", EntryKey(), L"UninstallString", L"C:\\old.exe", REG_SZ));

    // Without a product name nothing changes.
    WriteConfigStore(product_, 1, nullptr, L"5.1.2.3");
    {
        StartedEngine started;
        started.control.CompleteUninstallEntry();
    }
    // With no product name the entry keeps both old values and both programs stay.
    EXPECT_EQ(Values(EntryKey()),
              (ValueMap{{L"QuietUninstallString", L"x /SILENT"}, {L"UninstallString", L"C:\\old.exe"}}));
    EXPECT_TRUE(FileExists(product_ + L"\\unins000.exe"));
    EXPECT_TRUE(FileExists(product_ + L"\\QVUpdater.exe"));

    Configure(1, L"5.1.2.3");
    {
        StartedEngine started;
        started.control.CompleteUninstallEntry();
    }
    // With the name, the quiet command is removed, UninstallString is pointed at QvUninst.exe in
    // the product folder and DisplayIcon is added; unins000.exe and QVUpdater.exe are deleted and
    // keep.exe stays.
    EXPECT_EQ(Values(EntryKey()), (ValueMap{{L"DisplayIcon", product_ + L"\\Icon\\Qelvo.ico"},
                                            {L"UninstallString", product_ + L"\\QvUninst.exe"}}));
    EXPECT_FALSE(FileExists(product_ + L"\\unins000.exe"));
    EXPECT_FALSE(FileExists(product_ + L"\\QVUpdater.exe"));
    EXPECT_TRUE(FileExists(product_ + L"\\keep.exe"));
}

TEST_F(ProductRegistryTest, ProductKeyInfoWritesEveryValueEvenEmptyOnes) {
    const struct {
        const wchar_t* version;
        const wchar_t* shortVersion;
    } cases[] = {{L"5.1.2.3", L"5.1"}, {L"5.1", L""}, {L"7", L""}, {nullptr, L""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version != nullptr ? Narrow(c.version) : "no version");
        Configure(1, c.version);
        {
            StartedEngine started;
            started.control.ProductKeyInfo(1);
        }
        // Every value is written even when empty; AdditionalVersion is always empty and Locale is
        // always ko-KR.
        EXPECT_EQ(Values(productKey_), (ValueMap{{L"Version", c.shortVersion},
                                                 {L"FullVersion", c.version != nullptr ? c.version : L""},
                                                 {L"AdditionalVersion", L""},
                                                 {L"RootDir", product_},
                                                 {L"Locale", L"ko-KR"}}));
        qvn::DeleteKey(L"HLM", productKey_, true);
    }
}

TEST_F(ProductRegistryTest, ProductKeyInfoDeletesTheKeyWithItsSubKeysAndDoesNothingWithoutAKey) {
    Configure(1, L"5.1.2.3");
    // The nested write makes the product key itself, with no values, and two levels below it.
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", productKey_ + L"\\State\\Deep", L"x", L"1", REG_SZ));
    {
        StartedEngine started;
        // With the engine's key field empty both modes do nothing: the deep key stays and the
        // product key gets no value.
        started.control.context.productRegKey.clear();
        started.control.ProductKeyInfo(0);
        started.control.ProductKeyInfo(1);
        EXPECT_TRUE(Values(productKey_ + L"\\State\\Deep").has_value());
        EXPECT_EQ(Values(productKey_), ValueMap{});

        // Once the field holds the key again, deletion removes it with both levels below it.
        started.control.context.productRegKey = productKey_;
        started.control.ProductKeyInfo(0);
    }
    EXPECT_FALSE(Values(productKey_).has_value());
}

TEST_F(ProductRegistryTest, ProductRegistryInfoNamesEachProductType) {
    const struct {
        int productType;
        const wchar_t* name;
    } cases[] = {{1, L"Free"}, {2, L"OS"}, {3, L"OD"}, {4, L"ED"}, {5, L"ES"}, {7, L"ETC"}, {0, L"ETC"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.productType);
        Configure(c.productType, L"5.1.2.3");
        {
            StartedEngine started;
            started.control.ProductRegistryInfo();
        }
        EXPECT_EQ(Values(productKey_), (ValueMap{{L"FullVersion", L"5.1.2.3"},
                                                 {L"ProductType", c.name},
                                                 {L"ProductVersion", std::wstring(c.name) + L" 5.1.2.3"},
                                                 {L"Version", L"5.1"},
                                                 {L"RootDir", product_}}));
        EXPECT_EQ(Values(EntryKey()), (ValueMap{{L"DisplayVersion", L"v5.1"}}));
        qvn::DeleteKey(L"HLM", productKey_, true);
        qvn::DeleteKey(L"HLM", EntryKey(), true);
    }
}

TEST_F(ProductRegistryTest, ProductRegistryInfoWritesTheShortVersionOnlyWithAShortVersionAndAName) {
    // Without a short version or without a name, only FullVersion, ProductType and ProductVersion
    // are written.
    const ValueMap typeOnly{{L"FullVersion", L"7"}, {L"ProductType", L"ED"}, {L"ProductVersion", L"ED 7"}};
    const ValueMap noName{
        {L"FullVersion", L"5.1.2.3"}, {L"ProductType", L"ED"}, {L"ProductVersion", L"ED 5.1.2.3"}};
    const struct {
        const wchar_t* name;
        const wchar_t* version;
        bool keyFromScript;
        std::optional<ValueMap> expected;
    } cases[] = {
        {L"QvRegTest", L"7", true, typeOnly},
        {L"QvRegTest", L"5.1", true,
         ValueMap{{L"FullVersion", L"5.1"}, {L"ProductType", L"ED"}, {L"ProductVersion", L"ED 5.1"}}},
        {nullptr, L"5.1.2.3", true, noName},
        {L"QvRegTest", nullptr, true, std::nullopt},
        {L"QvRegTest", L"5.1.2.3", false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        // The case's name field only selects between the fixture's product name and none.
        WriteConfigStore(product_, 4, c.name != nullptr ? productName_.c_str() : nullptr, c.version);
        g_productKey = c.keyFromScript ? productKey_ : std::wstring();
        {
            StartedEngine started;
            // The key is read afresh from the script data, not taken from the engine's field.
            started.control.context.productRegKey = productKey_;
            started.control.ProductRegistryInfo();
        }
        EXPECT_EQ(Values(productKey_), c.expected);
        // No case here writes an uninstall entry.
        EXPECT_FALSE(Values(EntryKey()).has_value());
        qvn::DeleteKey(L"HLM", productKey_, true);
    }
}

TEST_F(ProductRegistryTest, DeleteRunInfoRemovesOnlyTheProductsRunValue) {
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", kRunKey, productName_, L"C:\\QvTray.exe", REG_SZ));
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", kRunKey, OtherRunValue(), L"C:\\other.exe", REG_SZ));

    // A configuration without the product's name names no value.
    WriteConfigStore(product_, 1, nullptr, L"7");
    {
        StartedEngine started;
        started.control.DeleteRunInfo();
    }
    ASSERT_TRUE(Values(kRunKey).has_value());
    EXPECT_EQ(Values(kRunKey)->count(productName_), 1u);

    // With the name in the store, only the value of that name goes and the other program's value
    // stays with its text.
    Configure(1, L"7");
    {
        StartedEngine started;
        started.control.DeleteRunInfo();
    }
    const std::optional<ValueMap> run = Values(kRunKey);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->count(productName_), 0u);
    EXPECT_EQ(run->at(OtherRunValue()), L"C:\\other.exe");
}

// Without a product name the Run values are judged by the program they start: those inside the product
// folder go, whatever their name; programs elsewhere stay, even when an argument names the product folder.
TEST_F(ProductRegistryTest, WithoutAProductNameRunValuesGoByTheProgramTheyStart) {
    struct RunValue {
        std::wstring name;
        std::wstring command;
        bool goes;
    };
    // Case by case: a quoted program with an argument goes; an unquoted path with an upper-case
    // extension goes; a bare path goes; a neighbouring folder stays; a path that climbs out with
    // ".." stays; a host program with the folder only in its argument stays; a name that does not
    // end in .exe stays.
    const RunValue values[] = {
        {L"QvRunQuoted" + Pid(), L"\"" + product_ + L"\\QvTray.exe\" /start", true},
        {L"QvRunPlain" + Pid(), product_ + L"\\QvTray.EXE /start", true},
        {L"QvRunBare" + Pid(), product_ + L"\\QvTray.exe", true},
        {L"QvRunNeighbour" + Pid(), product_ + L"2\\QvTray.exe", false},
        {L"QvRunDotDot" + Pid(), L"\"" + product_ + L"\\..\\QvTray.exe\"", false},
        {L"QvRunHost" + Pid(), L"C:\\windows\\rundll32.exe " + product_ + L"\\qvint.dll,Start", false},
        {L"QvRunNoProgram" + Pid(), product_ + L"\\QvTray.exe.txt", false},
    };
    for (const RunValue& value : values)
        ASSERT_TRUE(qvn::WriteStringValue(L"HLM", kRunKey, value.name, value.command, REG_SZ));
    WriteConfigStore(product_, 1, nullptr, L"7");
    const testlog::LogCapture log;
    {
        StartedEngine started;
        started.control.DeleteRunInfo();
    }
    const std::optional<ValueMap> run = Values(kRunKey);
    ASSERT_TRUE(run.has_value());
    // Each value is looked for, expected present exactly when it should stay, and then removed.
    for (const RunValue& value : values) {
        EXPECT_EQ(run->count(value.name), value.goes ? 0u : 1u) << Narrow(value.name);
        qvn::DeleteValue(L"HLM", kRunKey, value.name);
    }
    // The log must tell that the value was found by the program it starts.
    EXPECT_TRUE(log.Mentions(L"found by the program it starts"));
}

TEST_F(ProductRegistryTest, DeleteProductStateRemovesTheKeyWithItsStateValues) {
    Configure(1, L"7");
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", productKey_, L"realtimeMonitorUse", L"1", REG_SZ));
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", productKey_, L"updateRiskStatus", L"0", REG_SZ));
    // A state sub-key below the product key; DeleteProductState must take it and both state values
    // with the key.
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", productKey_ + L"\\Sub", L"x", L"1", REG_SZ));
    {
        StartedEngine started;
        started.control.DeleteProductState();
    }
    EXPECT_FALSE(Values(productKey_).has_value());
}

// The product key comes from the product's data, and the steps write into it and delete it with
// everything below it: only a key below the maker's key (or its 32-bit twin) is used. Keys of other
// shapes stay as they were and get no value; each refusal is logged.
TEST_F(ProductRegistryTest, OnlyKeysBelowTheMakersKeyAreTheProducts) {
    Configure(4, L"5.1.2.3");
    const std::wstring pid = Pid();
    const std::wstring topKey = L"QvRegTop_" + pid;
    const std::wstring twoParts = L"SOFTWARE\\QvRegTwo_" + pid;
    // Canaries sit below the maker's key and its 32-bit twin, where deleting the maker's key
    // itself would take them.
    const std::wstring makerCanary = L"SOFTWARE\\Vantorr\\QvRegCanary_" + pid;
    const std::wstring twinCanary = L"SOFTWARE\\WOW6432Node\\Vantorr\\QvRegCanary_" + pid;
    const std::wstring twin = L"SOFTWARE\\WOW6432Node\\Vantorr\\QvRegTest_" + pid;
    const struct {
        std::wstring key;
        std::wstring survivor;  // a key the removal would take with it if the key were used
        bool plant;             // the survivor is a key of this test's own, made first
        bool owned;
    } cases[] = {
        {topKey, topKey, false, false},
        {twoParts, twoParts + L"\\Below", true, false},
        {L"SOFTWARE\\Microsoft", L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", false, false},
        {L"SYSTEM\\CurrentControlSet", L"SYSTEM\\CurrentControlSet\\Services", false, false},
        {L"SOFTWARE\\Vantorr", makerCanary, true, false},
        {L"\\SOFTWARE\\\\Vantorr\\", makerCanary, true, false},
        {L"SOFTWARE\\WOW6432Node\\Vantorr", twinCanary, true, false},
        {L"SOFTWARE\\Vantorr\\..", makerCanary, true, false},
        {productKey_, productKey_ + L"\\Sub", true, true},
        {twin, twin + L"\\Sub", true, true},
    };
    // A key right under the machine root may be refused by the registry; that case then checks that no
    // step creates it.
    HKEY created = nullptr;
    // Whether the top-level key could be made decides, below, whether it is expected to exist
    // after the steps.
    const bool topMade = RegCreateKeyExW(HKEY_LOCAL_MACHINE, topKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &created, nullptr) == ERROR_SUCCESS;
    if (created != nullptr) RegCloseKey(created);
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.key));
        // Planted survivors carry a canary value whose survival proves the key was not used.
        if (c.plant) {
            ASSERT_TRUE(qvn::WriteStringValue(L"HLM", c.survivor, L"QvCanary", L"kept", REG_SZ));
        }
        // The key is set in both the script data and the engine's field, so whichever one a step
        // reads gives the case's key.
        g_productKey = c.key;
        const testlog::LogCapture log;
        {
            StartedEngine started;
            started.control.context.productRegKey = c.key;
            started.control.ProductKeyInfo(1);
            started.control.ProductRegistryInfo();
            // RootDir from ProductKeyInfo and ProductType from ProductRegistryInfo are present
            // only in an owned key.
            EXPECT_EQ(qvn::ValueExists(L"HLM", c.key, L"RootDir"), c.owned);
            EXPECT_EQ(qvn::ValueExists(L"HLM", c.key, L"ProductType"), c.owned);
            started.control.ProductKeyInfo(0);
            started.control.DeleteProductState();
        }
        // An owned key must be gone after both deletion steps, with nothing logged.
        if (c.owned) {
            EXPECT_FALSE(Values(c.key).has_value());
            EXPECT_TRUE(log.Lines().empty());
            continue;
        }
        if (c.plant) {
            EXPECT_TRUE(qvn::ValueExists(L"HLM", c.survivor, L"QvCanary"));
        } else {
            // A survivor that was not planted is a system key that must still exist; the top-level
            // key is expected only if it could be made at the start.
            EXPECT_EQ(qvn::KeyExists(L"HLM", c.survivor), c.survivor != topKey || topMade);
        }
        // Each refused key must be named in the log.
        EXPECT_TRUE(log.Mentions(c.key)) << "the refusal names the key";
    }
    // The canaries and the two-part key are removed with everything below them; the top-level key
    // has no sub-key and is deleted directly.
    for (const std::wstring& key : {makerCanary, twinCanary, twoParts}) qvn::DeleteKey(L"HLM", key, true);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, topKey.c_str());
}

TEST_F(ProductRegistryTest, UninstallerCreatesAndDeletesItsEntryFromTheProductFolder) {
    // A second folder of its own, so the built uninstaller runs from a product other than the
    // fixture's.
    const std::wstring folder = StageProductFolder();
    const std::wstring name = L"QvRegApp" + Pid();
    const std::wstring entry = std::wstring(kUninstallKey) + L"\\" + name + L"_is1";
    WriteConfigStore(folder, 1, name.c_str(), L"5.1.2.3");
    // The data store gives the product path the uninstaller reads.
    WriteBytes(folder + L"\\Config\\qvconfig_data.dat", Narrow(L"productPath=" + folder + L"\r\n"));
    const std::wstring program = folder + L"\\unins000.exe";
    // The uninstaller built here is copied into the folder as unins000.exe, which becomes the
    // expected UninstallString.
    ASSERT_TRUE(CopyFileW(BuiltUninstaller().c_str(), program.c_str(), FALSE)) << Narrow(BuiltUninstaller());

    EXPECT_TRUE(RunToEnd(program, L"/createcontrol"));
    EXPECT_EQ(Values(entry), (ValueMap{{L"DisplayVersion", L"v5.1"},
                                       {L"DisplayIcon", folder + L"\\Icon\\Qelvo.ico"},
                                       {L"InstallLocation", folder},
                                       {L"UninstallString", program}}));
    // The same program removes its entry, and the final delete clears the key if it did not.
    EXPECT_TRUE(RunToEnd(program, L"/deletecontrol"));
    EXPECT_FALSE(Values(entry).has_value());
    qvn::DeleteKey(L"HLM", entry, true);
}

}  // namespace

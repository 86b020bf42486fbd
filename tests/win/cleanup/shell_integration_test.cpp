// The shell-integration steps, run for real against the build prefix's registry: the stand-in
// context-menu module registers and unregisters itself in process, the association and the browser
// emulation are written through the registry tool. The stand-in path module answers from a product
// folder of the test's own whose browser-emulated programs carry the process id; the product's extension
// (script data) carries it too. Internet Explorer's version is read from a test key of its own, and the
// registration's last fallback hands its command line to the test instead of starting regsvr32. The
// handler and class keys have fixed names: only this program uses them in the prefix, and each test
// removes them.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "engine/install_control.h"
#include "tests/win/engine/seamed_control.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/registry_tool.h"
#include "tests/support/scratch_files.h"
#include "standin_folders.h"
#include "testkit/modules/shellext/shellext_names.h"

namespace {

using namespace cleanup_test;

constexpr wchar_t kClasses[] = L"HCR";
constexpr wchar_t kMachine[] = L"HLM";
constexpr wchar_t kResourceKey[] = L"*\\shellex\\ContextMenuHandlers\\Qelvo2_Free\\Resource";
constexpr wchar_t kEmulationKey[] =
    L"SOFTWARE\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";

constexpr const wchar_t* kEarlierHandlerKeys[] = {
    L"*\\shellex\\ContextMenuHandlers\\Qelvo",
    L"Qelvo.Ctm",
    L"Qelvo.Ctm1",
    L"CLSID\\{22C7B543-DCDE-48F6-A226-524D67C4428D}",
    L"Folder\\ShellEx\\ContextMenuHandlers\\Qelvo",
    L"*\\shellex\\ContextMenuHandlers\\Qelvo2",
    L"Qelvo2.Ctm",
    L"Qelvo2.Ctm1",
    L"CLSID\\{740DA071-B692-47CE-8388-57A991F9821A}",
    L"Folder\\ShellEx\\ContextMenuHandlers\\Qelvo2",
};

std::wstring Pid() { return std::to_wstring(GetCurrentProcessId()); }
std::wstring ClassKey() { return std::wstring(L"CLSID\\") + testkit::kShellExtClassId; }

// A string value's text; nullopt when it cannot be read.
std::optional<std::wstring> Text(const wchar_t* root, const std::wstring& key, const std::wstring& name) {
    std::wstring text;
    DWORD type = 0;
    if (!qvn::ReadStringValue(root, key, name, text, type)) return std::nullopt;
    return text;
}

std::optional<DWORD> Number(const std::wstring& key, const std::wstring& name) {
    DWORD value = 0;
    if (!qvn::ReadDwordValue(kMachine, key, name, value)) return std::nullopt;
    return value;
}

std::wstring CurrentFolder() {
    wchar_t folder[MAX_PATH] = {};
    GetCurrentDirectoryW(MAX_PATH, folder);
    return folder;
}

std::wstring SystemFolder() {
    wchar_t folder[MAX_PATH] = {};
    GetSystemDirectoryW(folder, MAX_PATH);
    return folder;
}

// The script data: only the product's extension.
std::wstring g_extension;
bool ProductScript(const wchar_t* section, const wchar_t* key, std::wstring& value) {
    if (std::wstring(section) != L"CommonData" || std::wstring(key) != L"EXT_NAME") return false;
    value = g_extension;
    return true;
}

// The command lines the registration fallback would have started.
struct Started {
    std::string commandLine;
    UINT show = 0;
};
std::vector<Started> g_started;
UINT RecordStart(const char* commandLine, UINT show) {
    g_started.push_back({commandLine, show});
    return 33;
}

// The stand-in module's calls in this process since the mark: export and the current folder it saw.
std::vector<std::pair<std::wstring, std::wstring>> ModuleCalls(std::size_t mark) {
    std::vector<std::pair<std::wstring, std::wstring>> calls;
    for (const testkit::JournalEntry& entry : pathtest::JournalSince(mark)) {
        if (entry.module != testkit::kShellExtModule || entry.exportName == L"DllMain") continue;
        calls.emplace_back(entry.exportName, entry.arguments.empty() ? std::wstring() : entry.arguments[0]);
    }
    return calls;
}

// How often the stand-in module was loaded into this process since the mark.
std::size_t ModuleLoads(std::size_t mark) {
    std::size_t loads = 0;
    for (const testkit::JournalEntry& entry : pathtest::JournalSince(mark)) {
        if (entry.module == testkit::kShellExtModule && entry.exportName == L"DllMain") ++loads;
    }
    return loads;
}

std::wstring PendingRenames() {
    std::wstring text;
    DWORD type = 0;
    qvn::ReadStringValue(kMachine, kSessionManagerKey, L"PendingFileRenameOperations", text, type);
    return qvn::AsciiLowerCase(text);
}

class ShellIntegrationTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pathtest::UseOwnJournal(); }

    void SetUp() override {
        pathtest::UnloadPathModuleCompletely();
        product_ = pathtest::StageVariant(L"full");
        for (const wchar_t* sub : {L"\\Util", L"\\Config"})
            CreateDirectoryW((product_ + sub).c_str(), nullptr);
        // The browser-emulated programs get names of this process's own.
        std::string table = ReadBytes(product_ + L"\\ptl.dat");
        for (const auto& [from, to] : {std::pair<std::string, std::wstring>{"popup.dat", PopupName()},
                                       {"QvRScan.exe", RscanName()},
                                       {"Qelvo.exe", MainName()}}) {
            const std::size_t at = table.find("=" + from + "\r");
            const std::size_t atLf = at == std::string::npos ? table.find("=" + from + "\n") : at;
            ASSERT_NE(atLf, std::string::npos) << from;
            table.replace(atLf + 1, from.size(), Narrow(to));
        }
        WriteBytes(product_ + L"\\ptl.dat", table);
        ASSERT_EQ(PathModule::Initialize(0, product_), 1);

        module_ = product_ + L"\\" + testkit::kShellExtModule;
        const std::wstring built =
            pathtest::BuiltModule(std::wstring(L"shellext\\") + testkit::kShellExtModule);
        ASSERT_TRUE(CopyFileW(built.c_str(), module_.c_str(), FALSE)) << Narrow(built);

        g_extension = L"qvt" + Pid();
        g_started.clear();
        ieKey_ = L"SOFTWARE\\QvShellTest_" + Pid() + L"\\Internet Explorer";
        TestSeams().scriptLookup = &ProductScript;
        TestSeams().programStarter = &RecordStart;
        TestSeams().internetExplorerKey = ieKey_.c_str();
        savedFolder_ = CurrentFolder();
    }

    void TearDown() override {
        SetCurrentDirectoryW(savedFolder_.c_str());
        TestSeams().scriptLookup = nullptr;
        TestSeams().programStarter = nullptr;
        TestSeams().internetExplorerKey = nullptr;
        for (const std::wstring& key : {std::wstring(testkit::kShellExtHandlerKey), ClassKey()}) {
            qvn::DeleteKey(kClasses, key, true);
        }
        for (const wchar_t* key : kEarlierHandlerKeys) qvn::DeleteKey(kClasses, key, true);
        qvn::DeleteKey(kClasses, L"*\\shellex\\ContextMenuHandlers\\QvOther" + Pid(), true);
        for (const std::wstring& key :
             {L"." + g_extension, g_extension + L"file", g_extension + L"_auto_file"}) {
            qvn::DeleteKey(kClasses, key, true);
        }
        qvn::DeleteKey(L"HCU", UserChoiceKey(), true);
        qvn::DeleteKey(kMachine, L"SOFTWARE\\QvShellTest_" + Pid(), true);
        for (const std::wstring& name : {PopupName(), RscanName(), MainName(), OtherProgramName()}) {
            qvn::DeleteValue(kMachine, kEmulationKey, name);
        }
        qvn::FileRemovalTool().CancelScheduledDelete(module_, false);
        pathtest::UnloadPathModuleCompletely();
        // The registration lets the module go again on every path.
        EXPECT_EQ(GetModuleHandleW(testkit::kShellExtModule), nullptr);
    }

    static std::wstring PopupName() { return L"QvPopup" + Pid() + L".exe"; }
    static std::wstring RscanName() { return L"QvRScan" + Pid() + L".exe"; }
    static std::wstring MainName() { return L"Qelvo" + Pid() + L".exe"; }
    static std::wstring OtherProgramName() { return L"QvOther" + Pid() + L".exe"; }
    static std::wstring UserChoiceKey() {
        return L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\." + g_extension;
    }

    void SetInternetExplorer(const wchar_t* svcVersion, const wchar_t* version) {
        qvn::DeleteKey(kMachine, ieKey_, true);
        if (svcVersion != nullptr) {
            ASSERT_TRUE(qvn::WriteStringValue(kMachine, ieKey_, L"svcVersion", svcVersion, REG_SZ));
        }
        if (version != nullptr) {
            ASSERT_TRUE(qvn::WriteStringValue(kMachine, ieKey_, L"Version", version, REG_SZ));
        }
    }

    std::wstring product_;
    std::wstring module_;
    std::wstring ieKey_;
    std::wstring savedFolder_;
};

TEST_F(ShellIntegrationTest, InstallRegistersTheModuleInProcessAndRemovalUnregistersIt) {
    // An earlier removal scheduled the module's deletion for the next start.
    ASSERT_TRUE(MoveFileExW(module_.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_NE(PendingRenames().find(qvn::AsciiLowerCase(module_)), std::wstring::npos);

    std::size_t mark = pathtest::JournalMark();
    {
        SeamedControl control;
        control.RegisterContextMenu();
    }
    EXPECT_EQ(ModuleCalls(mark),
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"DllRegisterServer", savedFolder_}}));
    EXPECT_EQ(Text(kClasses, testkit::kShellExtHandlerKey, L""), testkit::kShellExtClassId);
    EXPECT_EQ(Text(kClasses, ClassKey() + L"\\InprocServer32", L""), module_);
    EXPECT_EQ(Text(kClasses, ClassKey() + L"\\InprocServer32", L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(PendingRenames().find(qvn::AsciiLowerCase(module_)), std::wstring::npos);
    // Without the string module there is no menu text, and its key is not made.
    EXPECT_FALSE(qvn::KeyExists(kClasses, kResourceKey));
    EXPECT_TRUE(g_started.empty());

    mark = pathtest::JournalMark();
    {
        SeamedControl control;
        control.UnregisterContextMenu();
    }
    EXPECT_EQ(ModuleCalls(mark),
              (std::vector<std::pair<std::wstring, std::wstring>>{{L"DllUnregisterServer", savedFolder_}}));
    EXPECT_FALSE(qvn::KeyExists(kClasses, testkit::kShellExtHandlerKey));
    EXPECT_FALSE(qvn::KeyExists(kClasses, ClassKey()));
    EXPECT_TRUE(g_started.empty());
    // The module is not held: the file removal can take it.
    EXPECT_TRUE(DeleteFileW(module_.c_str()));
}

TEST_F(ShellIntegrationTest, InstallWritesTheMenuTextOfTheStringModule) {
    const std::wstring strings = pathtest::BuiltModule(L"string\\qvstring.qvm");
    ASSERT_TRUE(CopyFileW(strings.c_str(), (product_ + L"\\Util\\qvstring.qvm").c_str(), FALSE))
        << Narrow(strings);
    WriteBytes(product_ + L"\\Config\\skin_en.dat",
               "IDS_CONTEXTMENU_SCAN = Scan with Qelvo \xC3\xA9t\xC3\xA9\r\n");
    SetSkinLanguageForTesting(0x409);
    ReleaseStringBufferForTesting();
    {
        SeamedControl control;
        control.RegisterContextMenu();
    }
    ReleaseStringBufferForTesting();
    SetSkinLanguageForTesting(0);
    EXPECT_EQ(Text(kClasses, kResourceKey, L"ScanMenuText"), L"Scan with Qelvo \u00e9t\u00e9");
    EXPECT_EQ(Text(kClasses, testkit::kShellExtHandlerKey, L""), testkit::kShellExtClassId);

    {
        SeamedControl control;
        control.UnregisterContextMenu();
    }
    EXPECT_FALSE(qvn::KeyExists(kClasses, testkit::kShellExtHandlerKey));
}

// A module that cannot unregister itself (here: missing) leaves its class registered. The removal deletes
// the class that the machine's handler key names when its in-process server is the product's module, and
// only then: a class naming another server, or a handler value that is no class id, changes nothing.
TEST_F(ShellIntegrationTest, ModuleMissingAtRemovalIsNotUnregisteredButItsClassAndTheHandlerKeyGo) {
    const std::wstring otherServer = product_ + L"\\other.dll";
    const struct {
        const char* name;
        const wchar_t* handlerValue;  // null: as the module registered it
        const std::wstring* server;   // null: as the module registered it
        bool classGoes;
    } cases[] = {
        {"the product's module", nullptr, nullptr, true},
        {"another server", nullptr, &otherServer, false},
        {"no class id", L"CLSID\\..\\x", nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyFileW(pathtest::BuiltModule(std::wstring(L"shellext\\") + testkit::kShellExtModule).c_str(),
                  module_.c_str(), FALSE);
        {
            SeamedControl control;
            control.RegisterContextMenu();
        }
        ASSERT_TRUE(qvn::KeyExists(kClasses, ClassKey()));
        ASSERT_TRUE(qvn::WriteStringValue(kClasses, kResourceKey, L"ScanMenuText", L"Scan", REG_SZ));
        if (c.handlerValue != nullptr) {
            ASSERT_TRUE(
                qvn::WriteStringValue(kClasses, testkit::kShellExtHandlerKey, L"", c.handlerValue, REG_SZ));
        }
        if (c.server != nullptr) {
            ASSERT_TRUE(
                qvn::WriteStringValue(kClasses, ClassKey() + L"\\InprocServer32", L"", *c.server, REG_SZ));
        }
        ASSERT_TRUE(DeleteFileW(module_.c_str()));

        const std::size_t mark = pathtest::JournalMark();
        {
            SeamedControl control;
            control.UnregisterContextMenu();
        }
        EXPECT_TRUE(ModuleCalls(mark).empty());
        EXPECT_TRUE(g_started.empty());
        EXPECT_FALSE(qvn::KeyExists(kClasses, testkit::kShellExtHandlerKey));
        EXPECT_EQ(qvn::KeyExists(kClasses, ClassKey()), !c.classGoes);
        qvn::DeleteKey(kClasses, ClassKey(), true);
    }
}

// A module whose entry fails in process is tried once more from the system folder, then left to a hidden
// regsvr32 with the quoted module path. The caller's current folder is back afterwards.
TEST_F(ShellIntegrationTest, FailingEntryFallsBackToTheSystemFolderThenToRegsvr32) {
    WriteBytes(product_ + L"\\" + testkit::kShellExtDataFile,
               "DllRegisterServer=fail\r\nDllUnregisterServer=fail\r\n");
    ASSERT_TRUE(SetCurrentDirectoryW(product_.c_str()));
    struct Case {
        int registerFlag;
        const wchar_t* entry;
        const char* switches;
    };
    for (const Case& c :
         {Case{1, L"DllRegisterServer", " /s \""}, Case{0, L"DllUnregisterServer", " /s /u \""}}) {
        SCOPED_TRACE(c.registerFlag);
        g_started.clear();
        const std::size_t mark = pathtest::JournalMark();
        SeamedControl().RegisterComServer(module_, c.registerFlag);
        EXPECT_EQ(ModuleCalls(mark), (std::vector<std::pair<std::wstring, std::wstring>>{
                                         {c.entry, product_}, {c.entry, SystemFolder()}}));
        EXPECT_EQ(CurrentFolder(), product_);
        ASSERT_EQ(g_started.size(), 1u);
        EXPECT_EQ(g_started[0].commandLine, qvn::WideToAnsi(SystemFolder()) + "\\regsvr32.exe" + c.switches +
                                                qvn::WideToAnsi(module_) + "\"");
        EXPECT_EQ(g_started[0].show, static_cast<UINT>(SW_HIDE));
    }
    EXPECT_FALSE(qvn::KeyExists(kClasses, testkit::kShellExtHandlerKey));

    // An entry that succeeds stops at the first attempt; a module that is not there is not attempted.
    WriteBytes(product_ + L"\\" + testkit::kShellExtDataFile, "DllUnregisterServer=fail\r\n");
    g_started.clear();
    std::size_t mark = pathtest::JournalMark();
    EXPECT_TRUE(InstallControl::CallRegistrationEntry(module_, 1));
    EXPECT_FALSE(InstallControl::CallRegistrationEntry(module_, 0));
    EXPECT_EQ(ModuleCalls(mark).size(), 2u);
    mark = pathtest::JournalMark();
    SeamedControl().RegisterComServer(product_ + L"\\absent.dll", 1);
    SeamedControl().RegisterComServer(product_, 1);
    EXPECT_TRUE(ModuleCalls(mark).empty());
    EXPECT_TRUE(g_started.empty());
}

// The module's entries would run elevated, in process or through regsvr32: a module without the maker's
// signature is not loaded by any of the ways, even when its entries would fail and call for the fallback.
TEST_F(ShellIntegrationTest, UnsignedModuleIsNeitherLoadedNorHandedToRegsvr32) {
    const std::wstring unsignedModule =
        pathtest::BuiltModule(std::wstring(L"shellext\\unsigned\\") + testkit::kShellExtModule);
    ASSERT_TRUE(CopyFileW(unsignedModule.c_str(), module_.c_str(), FALSE)) << Narrow(unsignedModule);
    WriteBytes(product_ + L"\\" + testkit::kShellExtDataFile,
               "DllRegisterServer=fail\r\nDllUnregisterServer=fail\r\n");
    ASSERT_TRUE(qvn::WriteStringValue(kClasses, testkit::kShellExtHandlerKey, L"", testkit::kShellExtClassId,
                                      REG_SZ));

    const std::size_t mark = pathtest::JournalMark();
    {
        SeamedControl control;
        control.RegisterContextMenu();
        control.UnregisterContextMenu();
    }
    for (const int registerFlag : {1, 0}) {
        SeamedControl().RegisterComServer(module_, registerFlag);
        EXPECT_FALSE(InstallControl::CallRegistrationEntry(module_, registerFlag));
    }
    EXPECT_EQ(ModuleLoads(mark), 0u);
    EXPECT_TRUE(ModuleCalls(mark).empty());
    EXPECT_TRUE(g_started.empty());
    EXPECT_FALSE(qvn::KeyExists(kClasses, ClassKey()));
    // The handler key goes all the same: Explorer no longer asks for the class.
    EXPECT_FALSE(qvn::KeyExists(kClasses, testkit::kShellExtHandlerKey));

    // The signed module, with the same failing entries, is loaded and reaches the fallback.
    CopyFileW(pathtest::BuiltModule(std::wstring(L"shellext\\") + testkit::kShellExtModule).c_str(),
              module_.c_str(), FALSE);
    const std::size_t signedMark = pathtest::JournalMark();
    SeamedControl().RegisterComServer(module_, 1);
    EXPECT_EQ(ModuleLoads(signedMark), 2u);
    EXPECT_EQ(g_started.size(), 1u);
}

TEST_F(ShellIntegrationTest, InstallRemovesTheEarlierHandlersAndNothingElse) {
    for (const wchar_t* key : kEarlierHandlerKeys) {
        ASSERT_TRUE(qvn::WriteStringValue(kClasses, std::wstring(key) + L"\\InprocServer32", L"", L"old.dll",
                                          REG_SZ));
    }
    const std::wstring other = L"*\\shellex\\ContextMenuHandlers\\QvOther" + Pid();
    ASSERT_TRUE(
        qvn::WriteStringValue(kClasses, other, L"", L"{00000000-0000-0000-0000-000000000001}", REG_SZ));
    {
        SeamedControl control;
        control.RegisterContextMenu();
    }
    for (const wchar_t* key : kEarlierHandlerKeys) EXPECT_FALSE(qvn::KeyExists(kClasses, key)) << Narrow(key);
    EXPECT_TRUE(qvn::KeyExists(kClasses, other));
    EXPECT_TRUE(qvn::KeyExists(kClasses, testkit::kShellExtHandlerKey));
}

TEST_F(ShellIntegrationTest, AssociationMakesTheClassKeyUnlessOneExistsAndUndoesTheUsersChoice) {
    const std::wstring classKey = L"." + g_extension;
    const std::wstring handler = classKey + L"\\PersistentHandler";
    constexpr wchar_t kNullHandler[] = L"{098f2470-bae0-11cd-b579-08002b30bfeb}";
    struct Case {
        const char* name;
        const wchar_t* classBefore;    // the class key's default value before; null: no class key
        bool userChoice;               // the user chose a program for the extension
        const wchar_t* handlerBefore;  // the persistent handler before; null: none
        const wchar_t* classAfter;
        const wchar_t* handlerAfter;
    };
    const Case cases[] = {
        {"fresh machine", nullptr, false, nullptr, L"exefile", kNullHandler},
        {"class key of its own", L"txtfile", false, nullptr, L"txtfile", kNullHandler},
        {"persistent handler of its own", L"txtfile", false, L"{11111111-2222-3333-4444-555555555555}",
         L"txtfile", L"{11111111-2222-3333-4444-555555555555}"},
        {"user's choice", L"txtfile", true, nullptr, L"exefile", kNullHandler},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qvn::WriteStringValue(kClasses, g_extension + L"file\\shell", L"", L"open", REG_SZ));
        ASSERT_TRUE(qvn::WriteStringValue(kClasses, g_extension + L"_auto_file", L"", L"x", REG_SZ));
        if (c.classBefore != nullptr) {
            ASSERT_TRUE(qvn::WriteStringValue(kClasses, classKey, L"", c.classBefore, REG_SZ));
            ASSERT_TRUE(qvn::WriteStringValue(kClasses, classKey, L"Custom", L"kept?", REG_SZ));
        }
        if (c.handlerBefore != nullptr) {
            ASSERT_TRUE(qvn::WriteStringValue(kClasses, handler, L"", c.handlerBefore, REG_SZ));
        }
        if (c.userChoice) {
            ASSERT_TRUE(qvn::WriteStringValue(L"HCU", UserChoiceKey() + L"\\UserChoice", L"ProgId",
                                              L"txtfile", REG_SZ));
        }

        {
            SeamedControl control;
            control.AssociateExtension();
        }
        EXPECT_FALSE(qvn::KeyExists(kClasses, g_extension + L"file"));
        EXPECT_FALSE(qvn::KeyExists(kClasses, g_extension + L"_auto_file"));
        EXPECT_FALSE(qvn::KeyExists(L"HCU", UserChoiceKey()));
        EXPECT_EQ(Text(kClasses, classKey, L""), c.classAfter);
        EXPECT_EQ(Text(kClasses, handler, L""), c.handlerAfter);
        // A class key that was there and not replaced keeps everything; a new one has the content type.
        const bool kept = c.classBefore != nullptr && !c.userChoice;
        EXPECT_EQ(qvn::ValueExists(kClasses, classKey, L"Custom"), kept);
        EXPECT_EQ(Text(kClasses, classKey, L"Content Type"),
                  kept ? std::nullopt : std::optional<std::wstring>(L"application/x-msdownload"));
        qvn::DeleteKey(kClasses, classKey, true);
    }

    // An extension that would name other keys is not used at all.
    const std::wstring base = g_extension;
    g_extension = base + L"\\sub";
    ASSERT_TRUE(qvn::WriteStringValue(kClasses, base + L"\\subfile", L"", L"x", REG_SZ));
    {
        SeamedControl control;
        control.AssociateExtension();
    }
    EXPECT_TRUE(qvn::KeyExists(kClasses, base + L"\\subfile"));
    EXPECT_FALSE(qvn::KeyExists(kClasses, L"." + base));
    qvn::DeleteKey(kClasses, base, true);
    g_extension = base;
}

// The removal deletes the extension's class key only while it is exactly what the association made; a key
// that anyone changed since then stays as it is.
TEST_F(ShellIntegrationTest, RemovalDeletesTheAssociationOnlyAsTheInstallMadeIt) {
    const std::wstring classKey = L"." + g_extension;
    const std::wstring handler = classKey + L"\\PersistentHandler";
    using Change = void (*)(const std::wstring& classKey, const std::wstring& handler);
    struct Case {
        const char* name;
        Change change;  // what happened to the association between the install and the removal
        bool deleted;
    };
    const Case cases[] = {
        {"as installed", [](const std::wstring&, const std::wstring&) {}, true},
        {"persistent handler removed",
         [](const std::wstring&, const std::wstring& h) { qvn::DeleteKey(kClasses, h, true); }, true},
        {"another class",
         [](const std::wstring& k, const std::wstring&) {
             qvn::WriteStringValue(kClasses, k, L"", L"txtfile", REG_SZ);
         },
         false},
        {"class as expandable text",
         [](const std::wstring& k, const std::wstring&) {
             qvn::WriteStringValue(kClasses, k, L"", L"exefile", REG_EXPAND_SZ);
         },
         false},
        {"another content type",
         [](const std::wstring& k, const std::wstring&) {
             qvn::WriteStringValue(kClasses, k, L"Content Type", L"text/plain", REG_SZ);
         },
         false},
        {"content type gone",
         [](const std::wstring& k, const std::wstring&) { qvn::DeleteValue(kClasses, k, L"Content Type"); },
         false},
        {"a value added",
         [](const std::wstring& k, const std::wstring&) {
             qvn::WriteStringValue(kClasses, k, L"PerceivedType", L"text", REG_SZ);
         },
         false},
        {"a sub-key added",
         [](const std::wstring& k, const std::wstring&) {
             qvn::WriteStringValue(kClasses, k + L"\\OpenWithProgids", L"txtfile", L"", REG_SZ);
         },
         false},
        {"another persistent handler",
         [](const std::wstring&, const std::wstring& h) {
             qvn::WriteStringValue(kClasses, h, L"", L"{11111111-2222-3333-4444-555555555555}", REG_SZ);
         },
         false},
        {"a value beside the persistent handler",
         [](const std::wstring&, const std::wstring& h) {
             qvn::WriteStringValue(kClasses, h, L"Note", L"x", REG_SZ);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            SeamedControl control;
            control.AssociateExtension();
        }
        ASSERT_EQ(Text(kClasses, classKey, L""), L"exefile");
        c.change(classKey, handler);
        {
            SeamedControl control;
            control.DisassociateExtension();
        }
        EXPECT_EQ(qvn::KeyExists(kClasses, classKey), !c.deleted);
        if (!c.deleted) {
            // Nothing of a changed key is touched.
            EXPECT_TRUE(qvn::ValueExists(kClasses, classKey, L""));
        }
        qvn::DeleteKey(kClasses, classKey, true);
    }

    // Without the key there is nothing to do; nothing else is made or deleted.
    {
        SeamedControl control;
        control.DisassociateExtension();
    }
    EXPECT_FALSE(qvn::KeyExists(kClasses, classKey));
}

// An extension that is not the product's own is refused by both the install and the removal: the system's
// class keys that the association would delete, and a class key shaped as the association makes it, stay.
TEST_F(ShellIntegrationTest, ExtensionsNotTheProductsOwnAreLeftAlone) {
    const std::wstring own = g_extension;
    // The fixture's clean-up deletes the keys of the product's own extension, never those of the others.
    struct RestoreExtension {
        std::wstring own;
        ~RestoreExtension() { g_extension = own; }
    } restore{own};
    for (const std::wstring& extension :
         {std::wstring(L"gadget"), std::wstring(L"WSH"), std::wstring(L"appref-ms"), own + L".x", own + L" x",
          std::wstring(L"")}) {
        SCOPED_TRACE(Narrow(extension));
        g_extension = extension;
        // Keys this test makes are deleted again; keys the prefix already had must simply stay.
        std::vector<std::wstring> made;
        const auto plant = [&made](const std::wstring& key, const wchar_t* name, const wchar_t* text) {
            if (key.empty() || qvn::KeyExists(kClasses, key)) return;
            ASSERT_TRUE(qvn::WriteStringValue(kClasses, key, name, text, REG_SZ));
            made.push_back(key);
        };
        if (!extension.empty()) {
            plant(extension + L"file", L"", L"system class");
            plant(extension + L"_auto_file", L"", L"system class");
            plant(L"." + extension, L"", L"exefile");
        }
        const std::wstring classKey = L"." + extension;
        if (std::find(made.begin(), made.end(), classKey) != made.end()) {
            ASSERT_TRUE(qvn::WriteStringValue(kClasses, classKey, L"Content Type",
                                              L"application/x-msdownload", REG_SZ));
        }
        {
            SeamedControl control;
            control.AssociateExtension();
            control.DisassociateExtension();
        }
        if (!extension.empty()) {
            for (const std::wstring& key : {extension + L"file", extension + L"_auto_file", classKey}) {
                EXPECT_TRUE(qvn::KeyExists(kClasses, key)) << Narrow(key);
            }
            EXPECT_FALSE(qvn::KeyExists(kClasses, classKey + L"\\PersistentHandler"));
        }
        for (const std::wstring& key : made) qvn::DeleteKey(kClasses, key, true);
    }
}

// The data follows Internet Explorer's major version: "svcVersion", or "Version" when that is missing
// or no plain non-empty string. Before version 8 nothing is written; the removal deletes the values
// whenever they are there.
TEST_F(ShellIntegrationTest, BrowserEmulationFollowsTheInstalledInternetExplorer) {
    struct Case {
        const char* name;
        const wchar_t* svcVersion;
        const wchar_t* version;
        DWORD data;  // 0: nothing written
    };
    const Case cases[] = {
        {"IE 11", L"11.0.9600.18376", L"9.11.9600.18376", 11001},
        {"IE 11 without svcVersion", nullptr, L"9.11.9600.18376", 9999},
        {"IE 10", L"10.0.9200.16384", L"9.10.9200.16384", 10001},
        {"IE 9", nullptr, L"9.0.8112.16421", 9999},
        {"IE 8", nullptr, L"8.0.7601.17514", 8888},
        {"later than 11", L"12.1", L"9.12", 11001},
        {"IE 7", nullptr, L"7.0.6000.16386", 0},
        {"empty svcVersion", L"", L"10.0", 10001},
        {"no version at all", nullptr, nullptr, 0},
        {"not a number", nullptr, L"x.1", 0},
    };
    const std::wstring programs[] = {PopupName(), RscanName(), MainName()};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetInternetExplorer(c.svcVersion, c.version);
        // One program already has another value, another one already has the right one.
        ASSERT_TRUE(qvn::WriteDwordValue(kMachine, kEmulationKey, RscanName(), 7000));
        if (c.data != 0) {
            ASSERT_TRUE(qvn::WriteDwordValue(kMachine, kEmulationKey, MainName(), c.data));
        }
        ASSERT_TRUE(qvn::WriteDwordValue(kMachine, kEmulationKey, OtherProgramName(), 7000));
        {
            SeamedControl control;
            control.SetBrowserEmulation();
        }
        if (c.data != 0) {
            for (const std::wstring& program : programs) EXPECT_EQ(Number(kEmulationKey, program), c.data);
        } else {
            EXPECT_FALSE(qvn::ValueExists(kMachine, kEmulationKey, PopupName()));
            EXPECT_EQ(Number(kEmulationKey, RscanName()), 7000u);
        }

        {
            SeamedControl control;
            control.DeleteBrowserEmulation();
        }
        for (const std::wstring& program : programs) {
            EXPECT_FALSE(qvn::ValueExists(kMachine, kEmulationKey, program)) << Narrow(program);
        }
        EXPECT_EQ(Number(kEmulationKey, OtherProgramName()), 7000u);
    }

    // Only a plain string counts as a version.
    qvn::DeleteKey(kMachine, ieKey_, true);
    ASSERT_TRUE(qvn::WriteDwordValue(kMachine, ieKey_, L"svcVersion", 11));
    ASSERT_TRUE(qvn::WriteStringValue(kMachine, ieKey_, L"Version", L"9.0", REG_EXPAND_SZ));
    {
        SeamedControl control;
        control.SetBrowserEmulation();
    }
    EXPECT_FALSE(qvn::ValueExists(kMachine, kEmulationKey, PopupName()));
}

}  // namespace

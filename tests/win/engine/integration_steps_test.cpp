// The Security Center, early-launch driver and firewall-module steps under Wine: a test product folder
// with the stand-in path module, the stand-in console host and the stand-in Security Center helper,
// firewall control module and early-launch control library, whose calls land in this process's journal.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/install_control.h"
#include "modules/path_module.h"
#include "qvn/core/text_encoding.h"
#include "standin_folders.h"
#include "testkit/journal/journal.h"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

constexpr wchar_t kHelperService[] = L"QvIntegrationTestWsSrv";

bool ScriptNames(const wchar_t* section, const wchar_t* key, std::wstring& value) {
    if (std::wstring(section) == L"WSSrv" && std::wstring(key) == L"WS_SERVICE_NAME") {
        value = kHelperService;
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
        ASSERT_NE(PathModule::Initialize(0, product), 0);
    }
    static void TearDownTestSuite() {
        pathtest::UnloadPathModuleCompletely();
        delete product_;
    }
    void SetUp() override {
        engine::SetScriptLookupForTesting(&ScriptNames);
        mark_ = pathtest::JournalMark();
    }
    void TearDown() override { engine::SetScriptLookupForTesting(nullptr); }

    static void Copy(const std::wstring& source, const std::wstring& target) {
        ASSERT_TRUE(CopyFileW(source.c_str(), target.c_str(), FALSE)) << "missing " << qvn::WideToUtf8(source);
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
        InstallControl control;
        control.productType = item.productType;
        control.SecurityCenterRegistration(item.add);
        EXPECT_THAT(Calls(), ElementsAre(Call{L"QvConHost.exe", L"Command", {item.argument}}));
    }

    mark_ = pathtest::JournalMark();
    InstallControl control;
    control.productType = 1;
    control.DeleteSecurityCenterForInstall();
    EXPECT_THAT(Calls(), ElementsAre(Call{L"QvConHost.exe", L"Command", {L"/deleteWSC"}}));
}

// Without the console host nothing runs, and nothing waits.
TEST_F(IntegrationStepsTest, SecurityCenterCommandsNeedTheConsoleHost) {
    const Hidden hidden(L"QvConHost.exe");
    InstallControl control;
    control.SecurityCenterRegistration(0);
    control.SecurityCenterRegistration(1);
    control.DeleteSecurityCenterForInstall();
    EXPECT_THAT(Calls(), IsEmpty());
}

// The firewall control module withdraws the product's firewall between its own start and end calls.
TEST_F(IntegrationStepsTest, FirewallModuleRemovalCallsItsThreeExportsInOrder) {
    InstallControl control;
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

// On Windows 10 and later the install preparation installs the early-launch driver through its control
// library and registers the helper's service as protected; earlier systems get neither.
TEST_F(IntegrationStepsTest, EarlyLaunchDriverAndProtectedServiceAreSetUpOnWindows10) {
    InstallControl control;
    control.isWindows10OrLater = 1;
    control.EarlyLaunchAndProtectedService();
    std::vector<Call> calls = Calls();
    ASSERT_THAT(calls, SizeIs(3));
    EXPECT_EQ(calls[0], (Call{L"qvelamctl.dll", L"DrlElamControlGetInstance", {L"ElamInstance"}}));
    EXPECT_EQ(calls[1].exportName, L"Install");
    ASSERT_THAT(calls[1].arguments, SizeIs(2));
    EXPECT_EQ(calls[1].arguments[0].size(), 36u) << "the module token";
    EXPECT_EQ(calls[1].arguments[1], InProduct(L"RealtimeWatch\\qvelam.sys"));
    // No string module in this product folder: the texts are empty.
    EXPECT_EQ(calls[2], (Call{L"qvwsc140.qvm", L"InstallProtectedService",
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

    mark_ = pathtest::JournalMark();
    control.isWindows10OrLater = 0;
    control.EarlyLaunchAndProtectedService();
    EXPECT_THAT(Calls(), IsEmpty());
}

// The driver removal step takes the early-launch driver out through the control library's removal.
TEST_F(IntegrationStepsTest, DriverRemovalUninstallsTheEarlyLaunchDriver) {
    InstallControl control;
    control.UninstallDriver();
    EXPECT_THAT(Calls(), ElementsAre(Call{L"qvelamctl.dll", L"DrlElamControlGetInstance", {L"ElamInstance"}},
                                     Call{L"qvelamctl.dll", L"Uninstall", {}}));

    mark_ = pathtest::JournalMark();
    const Hidden hidden(L"RealtimeWatch\\qvelamctl.dll");
    control.UninstallDriver();
    EXPECT_THAT(Calls(), IsEmpty());
}

}  // namespace

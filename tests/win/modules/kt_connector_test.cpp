#include "modules/kt_connector.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "testkit/journal/journal.h"
#include "tests/support/build_paths.h"

namespace {

struct KtFixtureCalls {
    int initialize;
    int uninitialize;
    int uninitializeArgument;
    int sendUninstallInfo;
    int sendInstallInfo;
    wchar_t token[64];
    int tokenLength;
};
using FixtureCallsFn = KtFixtureCalls*(__cdecl*)();

std::wstring FixturePath() { return testsupport::ProgramFolder() + L"\\kt_fixture.dll"; }
std::wstring UnsignedFixturePath() { return testsupport::ProgramFolder() + L"\\kt_fixture_unsigned.dll"; }

// The journal lines of this process that name the module.
std::vector<testkit::JournalEntry> JournalOf(const std::wstring& module) {
    std::vector<testkit::JournalEntry> lines;
    for (const testkit::JournalEntry& entry : testkit::ReadJournal(testkit::JournalPath())) {
        if (entry.processId == GetCurrentProcessId() && entry.module == module) lines.push_back(entry);
    }
    return lines;
}

// Keeps the stand-in in the process between connector loads, so that its counters survive them.
class KtConnectorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const std::wstring journal = L"C:\\qv_kt_journal_" + std::to_wstring(GetCurrentProcessId()) + L".log";
        SetEnvironmentVariableW(testkit::kJournalVariable, journal.c_str());
    }
    static void TearDownTestSuite() {
        DeleteFileW(testkit::JournalPath().c_str());
        SetEnvironmentVariableW(testkit::kJournalVariable, nullptr);
    }
    void SetUp() override {
        pin_ = LoadLibraryW(FixturePath().c_str());
        ASSERT_NE(pin_, nullptr);
        calls_ =
            reinterpret_cast<FixtureCallsFn>(reinterpret_cast<void*>(GetProcAddress(pin_, "FixtureCalls")))();
        *calls_ = KtFixtureCalls{0, 0, -1, 0, 0, {}, -1};
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QV_KT_FIXTURE_INIT", nullptr);
        if (pin_ != nullptr) FreeLibrary(pin_);
    }
    // How many references the process holds on the module besides the test's own.
    int ExtraReferences() {
        int count = 0;
        while (FreeLibrary(pin_)) {
            ++count;
            if (GetModuleHandleW(FixturePath().c_str()) == nullptr) {
                pin_ = nullptr;
                return count - 1;
            }
        }
        return count;
    }

    HMODULE pin_ = nullptr;
    KtFixtureCalls* calls_ = nullptr;
};

TEST_F(KtConnectorTest, LoadsStartsReportsAndFinishes) {
    KTConnector connector;
    ASSERT_EQ(connector.LoadFromPath(FixturePath()), 1);
    EXPECT_TRUE(connector.IsLoaded());
    EXPECT_EQ(calls_->initialize, 1);
    EXPECT_EQ(calls_->tokenLength, 36);
    // A second load of a loaded connector does not start the module again.
    EXPECT_EQ(connector.LoadFromPath(FixturePath()), 1);
    EXPECT_EQ(calls_->initialize, 1);

    EXPECT_EQ(connector.SendUninstallInfo(), 1);
    EXPECT_EQ(calls_->sendUninstallInfo, 1);
    connector.Finish();
    EXPECT_FALSE(connector.IsLoaded());
    EXPECT_EQ(calls_->uninitialize, 1);
    EXPECT_EQ(calls_->uninitializeArgument, 0);
    EXPECT_EQ(connector.Handle(), nullptr);
    EXPECT_EQ(connector.SendInstallInfo(), 0);
    EXPECT_EQ(ExtraReferences(), 0);
}

TEST_F(KtConnectorTest, RefusedStartFreesTheModule) {
    SetEnvironmentVariableW(L"QV_KT_FIXTURE_INIT", L"0");
    KTConnector connector;
    EXPECT_EQ(connector.LoadFromPath(FixturePath()), 0);
    EXPECT_FALSE(connector.IsLoaded());
    EXPECT_EQ(connector.Handle(), nullptr);
    EXPECT_FALSE(connector.IsBound(3));
    EXPECT_EQ(calls_->initialize, 1);
    EXPECT_EQ(calls_->uninitialize, 0);
    EXPECT_EQ(ExtraReferences(), 0);
}

TEST_F(KtConnectorTest, DestructorEndsALoadedModule) {
    {
        KTConnector connector;
        ASSERT_EQ(connector.LoadFromPath(FixturePath()), 1);
    }
    EXPECT_EQ(calls_->uninitialize, 1);
    EXPECT_EQ(calls_->uninitializeArgument, 0);
    EXPECT_EQ(ExtraReferences(), 0);
}

// The module runs inside the elevated process: without the maker's signature it is never loaded, so not
// even its DllMain runs.
TEST_F(KtConnectorTest, UnsignedModuleIsNotLoaded) {
    ASSERT_NE(GetFileAttributesW(UnsignedFixturePath().c_str()), INVALID_FILE_ATTRIBUTES);
    KTConnector connector;
    EXPECT_EQ(connector.LoadFromPath(UnsignedFixturePath()), 0);
    EXPECT_FALSE(connector.IsLoaded());
    EXPECT_EQ(connector.Handle(), nullptr);
    EXPECT_EQ(GetModuleHandleW(UnsignedFixturePath().c_str()), nullptr);
    EXPECT_TRUE(JournalOf(L"kt_fixture_unsigned.dll").empty());

    // The journal would have shown a load: the same file loaded directly says so.
    const HMODULE direct = LoadLibraryW(UnsignedFixturePath().c_str());
    ASSERT_NE(direct, nullptr);
    FreeLibrary(direct);
    const std::vector<testkit::JournalEntry> lines = JournalOf(L"kt_fixture_unsigned.dll");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].exportName, L"DllMain");
}

// Without the product's path module "KT_MODULE" resolves to nothing: the report is simply not sent.
TEST_F(KtConnectorTest, UnresolvedModuleLoadsNothing) {
    KTConnector connector;
    EXPECT_EQ(connector.Load(), 0);
    EXPECT_FALSE(connector.IsLoaded());
    EXPECT_EQ(calls_->initialize, 0);
}

}  // namespace

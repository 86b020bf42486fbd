// The product folder check: where the recorded product path comes from and how folders compare.
#include "app/product_folder_check.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "qvn/win/registry_tool.h"

namespace {

// Keeps values in a map, so GetDataTypeStr on an unknown key inserts an empty string and returns
// it. loadedWith starts at -1 and saves counts SaveDataConfig calls, so a test can see whether the
// configuration was loaded and written back.
class FakeConfiguration : public app::DataConfiguration {
  public:
    void LoadDataConfig(int argument) noexcept override { loadedWith = argument; }
    std::wstring GetDataTypeStr(const std::wstring& key) noexcept override { return values[key]; }
    void SetDataTypeStr(const std::wstring& key, const std::wstring& value) noexcept override {
        values[key] = value;
    }
    void SaveDataConfig() noexcept override { ++saves; }

    std::map<std::wstring, std::wstring> values;
    int loadedWith = -1;
    int saves = 0;
};

TEST(ProductFolderCheckTest, FoldersCompareWithoutCaseAndOneTrailingBackslash) {
    struct Case {
        const wchar_t* own;
        const wchar_t* product;
        bool same;
    };
    const Case cases[] = {
        {L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo", true},
        {L"C:\\Program Files\\Qelvo", L"c:\\program files\\QELVO\\", true},
        {L"C:\\Program Files\\Qelvo\\", L"C:\\Program Files\\Qelvo", true},
        {L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo\\\\", false},
        {L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo2", false},
        {L"C:\\Temp", L"C:\\Program Files\\Qelvo", false},
        {L"C:\\", L"C:", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        EXPECT_EQ(app::IsSameFolder(c.own, c.product), c.same);
    }
}

// Three configurations are tried in turn. One with productPath set returns it without saving and
// must have been loaded with argument 0. One with nothing, and no RootDir value, returns empty.
// One filled from the RootDir registry value stores it under productPath and saves once.
TEST(ProductFolderCheckTest, RecordedPathFallsBackToTheRegistryAndIsStored) {
    const std::wstring key = L"SOFTWARE\\Vantorr\\Qelvo";
    qvn::DeleteValue(L"HLM", key, L"RootDir");

    FakeConfiguration recorded;
    recorded.values[L"productPath"] = L"C:\\Qelvo";
    EXPECT_EQ(app::RecordedProductPath(recorded), L"C:\\Qelvo");
    EXPECT_EQ(recorded.loadedWith, 0);
    EXPECT_EQ(recorded.saves, 0);

    FakeConfiguration unknown;
    EXPECT_EQ(app::RecordedProductPath(unknown), L"");
    EXPECT_EQ(unknown.saves, 0);

    // The process id keeps the value unique per run; it is deleted again at the end of the test.
    const std::wstring root = L"C:\\Qelvo_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(qvn::WriteStringValue(L"HLM", key, L"RootDir", root, REG_SZ));
    FakeConfiguration fromRegistry;
    EXPECT_EQ(app::RecordedProductPath(fromRegistry), root);
    EXPECT_EQ(fromRegistry.values[L"productPath"], root);
    EXPECT_EQ(fromRegistry.saves, 1);
    qvn::DeleteValue(L"HLM", key, L"RootDir");
}

TEST(ProductFolderCheckTest, OwnFolderIsThisProgramsFolder) {
    wchar_t path[MAX_PATH] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    std::wstring expected(path);
    expected.resize(expected.rfind(L'\\'));
    EXPECT_EQ(app::OwnFolder(), expected);
    // The configuration module is not there, so the check fails and no mode runs.
    EXPECT_FALSE(app::IsRunFromProductFolder());
}

}  // namespace

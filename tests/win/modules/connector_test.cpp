#include "modules/connector.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "modules/module_token.h"
#include "modules/path_module.h"
#include "standin_folders.h"

namespace {

using pathtest::JournalMark;
using pathtest::JournalSince;

// The order of these names fixes the slot indices, so the Slot enum below must list the same
// exports in the same order; the last name is one the sample module does not export.
constexpr const char* kSampleExports[] = {"Initialize", "Uninitialize", "TextLength", "NotExported"};
constexpr ConnectorDeclaration kSampleModule{L"UTIL_FOLDER", L"SAMPLE_MODULE", kSampleExports};
// Same declaration with its fourth field set; the last test shows that with it a module whose
// signature no longer holds is refused, while the plain declaration still loads it.
constexpr ConnectorDeclaration kCheckedSampleModule{L"UTIL_FOLDER", L"SAMPLE_MODULE", kSampleExports, true};

// A connector as the product's connectors are written: a declaration, an initialisation rule and forwarders.
class SampleConnector : public ModuleConnector {
  public:
    explicit SampleConnector(const ConnectorDeclaration& declaration = kSampleModule)
        : ModuleConnector(declaration) {}
    // Unloading here means a test that stops early on a failed assertion still leaves no module
    // behind for TearDown to find.
    ~SampleConnector() {
        if (IsLoaded()) Unload();
    }

    bool Load() noexcept {
        // A second Load returns at once, so Initialize runs once per load, as the journal in the
        // first test confirms.
        if (IsLoaded()) return true;
        if (!LoadModule()) return false;
        const std::wstring token = BuildModuleToken();
        // Initialize answering 0 counts as failure: the module is freed again, so a failed load
        // holds no reference and IsLoaded stays false.
        if (CallSlot<InitializeFn>(kInitialize, 0, token.c_str(), 0, 0) == 0) {
            UnloadModule();
            return false;
        }
        SetLoaded(true);
        return true;
    }

    void Unload() noexcept {
        // Uninitialize is called while its slot is still bound; the last CallSlot argument is what
        // an empty slot returns, which is why TextLength gives 0 after Unload.
        CallSlot<UninitializeFn>(kUninitialize, 0, 0);
        UnloadModule();
    }

    int TextLength(const std::wstring& text) const noexcept {
        return CallSlot<TextLengthFn>(kTextLength, 0, text.c_str());
    }

    enum Slot : std::size_t { kInitialize, kUninitialize, kTextLength, kNotExported };

  private:
    using InitializeFn = int(__cdecl*)(const wchar_t*, int, int);
    using UninitializeFn = int(__cdecl*)(int);
    using TextLengthFn = int(__cdecl*)(const wchar_t*);
};

class ConnectorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pathtest::UseOwnJournal(); }
    void SetUp() override { pathtest::UnloadPathModuleCompletely(); }
    void TearDown() override {
        pathtest::UnloadPathModuleCompletely();
        EXPECT_EQ(GetModuleHandleW(L"qvsample.qvm"), nullptr);
    }

    // A product folder with the path module and the sample module in its "Util" folder.
    std::wstring StageProduct() {
        const std::wstring product = pathtest::StageVariant(L"full");
        const std::wstring util = product + L"\\Util";
        CreateDirectoryW(util.c_str(), nullptr);
        sample_ = util + L"\\qvsample.qvm";
        // Overwrites any earlier copy, so the byte changed by the signature test does not carry
        // over.
        EXPECT_TRUE(
            CopyFileW(pathtest::BuiltModule(L"sample\\qvsample.qvm").c_str(), sample_.c_str(), FALSE));
        return product;
    }

    std::wstring sample_;
};

TEST_F(ConnectorTest, LoadsBindsInitialisesAndUnloads) {
    ASSERT_EQ(PathModule::Initialize(0, StageProduct()), 1);
    const std::size_t mark = JournalMark();
    {
        SampleConnector connector;
        ASSERT_TRUE(connector.Load());
        EXPECT_TRUE(connector.IsLoaded());
        EXPECT_TRUE(connector.Load());  // already loaded: no second initialisation
        EXPECT_EQ(connector.TextLength(L"abcd"), 4);
        // A missing export leaves its slot empty without failing the load.
        EXPECT_TRUE(connector.IsBound(SampleConnector::kTextLength));
        EXPECT_FALSE(connector.IsBound(SampleConnector::kNotExported));

        connector.Unload();
        EXPECT_FALSE(connector.IsLoaded());
        EXPECT_EQ(connector.Handle(), nullptr);
        EXPECT_FALSE(connector.IsBound(SampleConnector::kTextLength));
        EXPECT_EQ(connector.TextLength(L"abcd"), 0);
        EXPECT_EQ(GetModuleHandleW(L"qvsample.qvm"), nullptr);
    }

    // The module's path was resolved with flag 1, and the module got a fresh token.
    std::vector<std::wstring> sequence;
    for (const auto& call : JournalSince(mark)) sequence.push_back(call.module + L"!" + call.exportName);
    // The second Load and the TextLength after Unload reach no module, so each export appears
    // once.
    EXPECT_EQ(sequence,
              (std::vector<std::wstring>{L"ptl.qvm!GetFilePathNew", L"qvsample.qvm!Initialize",
                                         L"qvsample.qvm!TextLength", L"qvsample.qvm!Uninitialize"}));
    const auto calls = JournalSince(mark);
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::wstring>{L"UTIL_FOLDER", L"SAMPLE_MODULE", L"512", L"1"}));
    // Only the token's length of 36 characters is checked, since each load builds a new one.
    EXPECT_EQ(calls[1].arguments[0].size(), 36u);
}

TEST_F(ConnectorTest, TwoConnectorsHoldTheirOwnReferences) {
    ASSERT_EQ(PathModule::Initialize(0, StageProduct()), 1);
    SampleConnector first;
    SampleConnector second;
    ASSERT_TRUE(first.Load());
    ASSERT_TRUE(second.Load());
    first.Unload();
    // Each connector's load took its own reference, so freeing the first leaves the module mapped
    // and the second still callable.
    EXPECT_NE(GetModuleHandleW(L"qvsample.qvm"), nullptr);
    EXPECT_EQ(second.TextLength(L"xy"), 2);
    second.Unload();
    EXPECT_EQ(GetModuleHandleW(L"qvsample.qvm"), nullptr);
}

TEST_F(ConnectorTest, BindsAPathModuleThatSomeoneElseLoaded) {
    const std::wstring product = StageProduct();
    // Loaded and initialised by another part of the process, without PathModule::Load.
    HMODULE pathModule = LoadLibraryW((product + L"\\ptl.qvm").c_str());
    ASSERT_NE(pathModule, nullptr);
    using InitializeFn = int(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*, int);
    auto initialize =
        reinterpret_cast<InitializeFn>(reinterpret_cast<void*>(GetProcAddress(pathModule, "Initialize")));
    // Started with its own data file name and token, outside PathModule; the connector must still
    // use it to resolve the sample module's path.
    ASSERT_EQ(initialize(L"ptl.dat", product.c_str(), BuildModuleToken().c_str(), 0), 1);

    SampleConnector connector;
    EXPECT_TRUE(connector.Load());
    connector.Unload();
    FreeLibrary(pathModule);
}

TEST_F(ConnectorTest, FailsWithoutAPathOrWithABrokenSignature) {
    {
        SampleConnector connector;  // no path module at all
        EXPECT_FALSE(connector.Load());
    }
    ASSERT_EQ(PathModule::Initialize(0, StageProduct()), 1);
    {
        // One byte of the DOS stub changed: the file still loads, but its signature no longer holds.
        std::fstream file(sample_.c_str(), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(80);
        file.put('t');
    }
    // The changed file is refused only where the declaration asks for the signature check, and it
    // is not left in the process.
    SampleConnector checked(kCheckedSampleModule);
    EXPECT_FALSE(checked.Load());
    EXPECT_EQ(GetModuleHandleW(L"qvsample.qvm"), nullptr);

    SampleConnector unchecked;
    EXPECT_TRUE(unchecked.Load());
    unchecked.Unload();
}

}  // namespace

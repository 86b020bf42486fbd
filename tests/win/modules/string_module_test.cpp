// The string module's lookups through the stand-in "qvstring.qvm" in a laid-out product folder, the choice
// of the skin file by language, and buffers that lie about themselves, offered to the lookup through the
// stand-in's buffer-name knob.
#include "modules/string_module.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "modules/path_module.h"
#include "qvn/core/string_buffer.h"
#include "qvn/core/text_encoding.h"
#include "standin_folders.h"

namespace {

using pathtest::JournalMark;
using pathtest::JournalSince;

constexpr wchar_t kStringModule[] = L"qvstring.qvm";
constexpr LANGID kKorean = 0x412;
constexpr LANGID kJapanese = 0x411;
constexpr LANGID kEnglish = 0x409;

std::string Narrow(const std::wstring& text) { return qvn::WideToUtf8(text); }

void WriteUtf8File(const std::wstring& path, const std::string& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The string module's calls in the journal since the mark, as "Export" names.
std::vector<std::wstring> StringCalls(std::size_t mark) {
    std::vector<std::wstring> calls;
    for (const testkit::JournalEntry& entry : JournalSince(mark)) {
        if (entry.module == kStringModule) calls.push_back(entry.exportName);
    }
    return calls;
}

testkit::JournalEntry LastStringCall(std::size_t mark, const wchar_t* exportName) {
    testkit::JournalEntry found;
    for (const testkit::JournalEntry& entry : JournalSince(mark)) {
        if (entry.module == kStringModule && entry.exportName == exportName) found = entry;
    }
    return found;
}

// A named buffer of the test's own making, published for as long as the object lives.
class OwnBuffer {
  public:
    OwnBuffer(const qvn::Bytes& bytes, DWORD mappingSize) {
        static int counter = 0;
        name_ = L"QvStringTestBuffer_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::to_wstring(++counter);
        mapping_ =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, mappingSize, name_.c_str());
        EXPECT_NE(mapping_, nullptr);
        void* view = MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0);
        EXPECT_NE(view, nullptr);
        std::memcpy(view, bytes.data(), std::min<std::size_t>(bytes.size(), mappingSize));
        UnmapViewOfFile(view);
        SetEnvironmentVariableW(L"QV_STRING_BUFFER_NAME", name_.c_str());
    }
    ~OwnBuffer() {
        SetEnvironmentVariableW(L"QV_STRING_BUFFER_NAME", nullptr);
        CloseHandle(mapping_);
    }

  private:
    std::wstring name_;
    HANDLE mapping_ = nullptr;
};

class StringModuleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pathtest::UseOwnJournal(); }

    void SetUp() override {
        pathtest::UnloadPathModuleCompletely();
        ReleaseStringBufferForTesting();
        SetSkinLanguageForTesting(kEnglish);
    }
    void TearDown() override {
        ReleaseStringBufferForTesting();
        SetSkinLanguageForTesting(0);
        pathtest::UnloadPathModuleCompletely();
        // The module is let go as soon as the buffer's name is known.
        EXPECT_EQ(GetModuleHandleW(kStringModule), nullptr);
    }

    // A started product folder with the path module, the string module of the variant ("" for the signed
    // one) in "Util" unless none is asked for, and the testkit's skin tables in "Config".
    void StageProduct(const wchar_t* variant = L"") {
        product_ = pathtest::StageVariant(L"full");
        CreateDirectoryW((product_ + L"\\Util").c_str(), nullptr);
        CreateDirectoryW(ConfigFolder().c_str(), nullptr);
        if (variant != nullptr) CopyModule(variant);
        for (const wchar_t* name : {L"skin.dat", L"skin_en.dat"}) {
            const std::wstring source = pathtest::BuiltModule(std::wstring(L"string\\") + name);
            ASSERT_TRUE(CopyFileW(source.c_str(), (ConfigFolder() + L"\\" + name).c_str(), FALSE))
                << Narrow(source);
        }
        ASSERT_EQ(PathModule::Initialize(0, product_), 1);
    }
    void CopyModule(const std::wstring& variant) {
        const std::wstring source =
            pathtest::BuiltModule(L"string\\" + (variant.empty() ? L"" : variant + L"\\") + L"qvstring.qvm");
        ASSERT_TRUE(CopyFileW(source.c_str(), (product_ + L"\\Util\\qvstring.qvm").c_str(), FALSE))
            << Narrow(source);
    }

    std::wstring ConfigFolder() const { return product_ + L"\\Config"; }

    std::wstring product_;
};

TEST_F(StringModuleTest, TextsComeFromTheChosenSkinThroughTheModule) {
    StageProduct();
    const std::size_t mark = JournalMark();
    struct Case {
        const wchar_t* identifier;
        bool found;
        const wchar_t* text;
    };
    const Case cases[] = {
        {L"IDS_UNINSTALL_TITLE", true, L"Uninstall Qelvo"},
        {L"IDS_UNINSTALL_REBOOT", true, L"Qelvo has been removed.\nRestart Windows now to finish?"},
        {L"IDS_INSTALL_PROGRAM_MENU", true, L"Vantorr\\Qelvo"},
        {L"IDS_INSTALL_PUBLISHER", true, L"Vantorr Corp."},
        {L"IDS_TESTKIT_SKIN_FILE", true, L"skin_en.dat"},
        // Absent, in another letter case, or absent by design: the identifier itself.
        {L"IDS_NOT_IN_THE_SKIN", false, L"IDS_NOT_IN_THE_SKIN"},
        {L"IDS_Uninstall_Title", false, L"IDS_Uninstall_Title"},
        {L"IDS_INSTALL_PROGRAM_MENU2", false, L"IDS_INSTALL_PROGRAM_MENU2"},
    };
    for (const Case& c : cases) {
        std::wstring text = L"sentinel";
        EXPECT_EQ(StringModule::GetText(c.identifier, text), c.found) << Narrow(c.identifier);
        EXPECT_EQ(text, c.text) << Narrow(c.identifier);
    }

    // One load for all of them: the module was started with a token and the English skin's data form,
    // asked for the buffer's name inside its lock, and freed.
    EXPECT_EQ(StringCalls(mark),
              (std::vector<std::wstring>{L"Lock", L"Initialize_V2", L"GetSkinBufferName", L"Unlock"}));
    const testkit::JournalEntry initialize = LastStringCall(mark, L"Initialize_V2");
    ASSERT_EQ(initialize.arguments.size(), 2u);
    EXPECT_EQ(initialize.arguments[0].size(), 36u);
    EXPECT_EQ(initialize.arguments[1], ConfigFolder() + L"\\skin_en.dat");
    EXPECT_EQ(GetModuleHandleW(kStringModule), nullptr);
}

TEST_F(StringModuleTest, IdentifierWithoutIdsIsItsOwnTextAndLoadsNothing) {
    StageProduct();
    const std::size_t mark = JournalMark();
    for (const wchar_t* identifier : {L"Qelvo Update Service", L"", L"ids_lower", L"IDS", L"xIDS-"}) {
        std::wstring text = L"sentinel";
        EXPECT_TRUE(StringModule::GetText(identifier, text)) << Narrow(identifier);
        EXPECT_EQ(text, identifier);
    }
    EXPECT_TRUE(StringCalls(mark).empty());
    // "IDS_" anywhere in it makes it an identifier.
    std::wstring text;
    EXPECT_FALSE(StringModule::GetText(L"MY_IDS_NAME", text));
    EXPECT_EQ(text, L"MY_IDS_NAME");
    EXPECT_EQ(StringCalls(mark).size(), 4u);
}

TEST_F(StringModuleTest, FailedLoadGivesIdentifiersAndTheNextLookupTriesAgain) {
    StageProduct(nullptr);
    std::wstring text;
    EXPECT_FALSE(StringModule::GetText(L"IDS_UNINSTALL_TITLE", text));
    EXPECT_EQ(text, L"IDS_UNINSTALL_TITLE");

    CopyModule(L"");
    EXPECT_TRUE(StringModule::GetText(L"IDS_UNINSTALL_TITLE", text));
    EXPECT_EQ(text, L"Uninstall Qelvo");
}

TEST_F(StringModuleTest, UnsignedModuleIsNeverLoaded) {
    StageProduct(L"unsigned");
    const std::size_t mark = JournalMark();
    std::wstring text;
    EXPECT_FALSE(StringModule::GetText(L"IDS_UNINSTALL_TITLE", text));
    EXPECT_EQ(text, L"IDS_UNINSTALL_TITLE");
    EXPECT_TRUE(StringCalls(mark).empty());
}

TEST_F(StringModuleTest, ModuleThatRefusesTheSkinLeavesTheBufferUnmapped) {
    StageProduct();
    // The stand-in refuses a skin table it cannot read.
    WriteUtf8File(ConfigFolder() + L"\\skin_en.dat", "no equals sign\n");
    const std::size_t mark = JournalMark();
    std::wstring text;
    EXPECT_FALSE(StringModule::GetText(L"IDS_UNINSTALL_TITLE", text));
    EXPECT_EQ(text, L"IDS_UNINSTALL_TITLE");
    // Refused at "Initialize_V2": the name is never asked for, and the lock is still given back.
    EXPECT_EQ(StringCalls(mark), (std::vector<std::wstring>{L"Lock", L"Initialize_V2", L"Unlock"}));
}

TEST_F(StringModuleTest, SkinFileFollowsTheLanguageAndFallsBackToEnglishThenTheDefault) {
    StageProduct();
    const std::wstring config = ConfigFolder();
    for (const wchar_t* name : {L"skin.dat", L"skin_en.dat"}) DeleteFileW((config + L"\\" + name).c_str());
    struct Case {
        LANGID language;
        bool korean, japanese, english;  // which data files exist
        const wchar_t* chosen;
    };
    const Case cases[] = {
        {kKorean, true, true, true, L"skin.dat"},       {kKorean, false, true, true, L"skin_en.dat"},
        {kKorean, false, true, false, L"skin.dat"},     {kJapanese, true, true, true, L"skin_jp.dat"},
        {kJapanese, true, false, true, L"skin_en.dat"}, {kJapanese, true, false, false, L"skin.dat"},
        {kJapanese, false, false, false, L"skin.dat"},  {kEnglish, true, true, true, L"skin_en.dat"},
        {kEnglish, true, true, false, L"skin.dat"},     {0x407, false, true, true, L"skin_en.dat"},
        {0x407, false, true, false, L"skin.dat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << (&c - cases));
        const std::pair<const wchar_t*, bool> files[] = {
            {L"skin.dat", c.korean}, {L"skin_jp.dat", c.japanese}, {L"skin_en.dat", c.english}};
        for (const auto& [name, present] : files) {
            const std::wstring path = config + L"\\" + name;
            if (present) {
                WriteUtf8File(path, "IDS_A=1\n");
            } else {
                DeleteFileW(path.c_str());
            }
        }
        SetSkinLanguageForTesting(c.language);
        std::wstring path = L"sentinel";
        EXPECT_TRUE(GetSkinFilePath(path));
        EXPECT_EQ(path, config + L"\\" + c.chosen);
    }

    // A folder by the English file's name is not a skin file.
    for (const wchar_t* name : {L"skin.dat", L"skin_jp.dat", L"skin_en.dat"})
        DeleteFileW((config + L"\\" + name).c_str());
    ASSERT_TRUE(CreateDirectoryW((config + L"\\skin_en.dat").c_str(), nullptr));
    SetSkinLanguageForTesting(kEnglish);
    std::wstring path;
    EXPECT_TRUE(GetSkinFilePath(path));
    EXPECT_EQ(path, config + L"\\skin.dat");

    // Without a started path module nothing resolves.
    pathtest::UnloadPathModuleCompletely();
    path = L"sentinel";
    EXPECT_FALSE(GetSkinFilePath(path));
    EXPECT_EQ(path, L"");
}

TEST_F(StringModuleTest, BuffersThatLieAboutThemselvesFailSafely) {
    StageProduct();
    const qvn::Bytes good = qvn::BuildStringBuffer({{L"IDS_GOOD", L"good"}, {L"IDS_FAR", L"far"}});
    // The second entry's record offset sits at 20 + 12 + 8: move it far past the buffer's end.
    qvn::Bytes farOffset = good;
    qvn::WriteLe32(farOffset.data() + 40, 0x00FFFFF0);
    qvn::Bytes hugeCount = good;
    qvn::WriteLe32(hugeCount.data() + 16, 0x10000000);
    qvn::Bytes hugeSize = good;
    qvn::WriteLe32(hugeSize.data(), 0x00100000);
    qvn::Bytes tinySize = good;
    qvn::WriteLe32(tinySize.data(), 8);

    struct Case {
        const char* what;
        const qvn::Bytes* bytes;
        bool goodFound;
        bool farFound;
    };
    const Case cases[] = {
        {"well formed", &good, true, true},
        {"record offset beyond the mapping", &farOffset, true, false},
        {"entry count beyond the mapping", &hugeCount, false, false},
        {"size field beyond the mapping", &hugeSize, false, false},
        {"size field shorter than the header", &tinySize, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReleaseStringBufferForTesting();
        OwnBuffer published(*c.bytes, static_cast<DWORD>(c.bytes->size()));
        std::wstring text;
        EXPECT_EQ(StringModule::GetText(L"IDS_GOOD", text), c.goodFound);
        EXPECT_EQ(text, c.goodFound ? L"good" : L"IDS_GOOD");
        EXPECT_EQ(StringModule::GetText(L"IDS_FAR", text), c.farFound);
        EXPECT_EQ(text, c.farFound ? L"far" : L"IDS_FAR");
    }
}

}  // namespace

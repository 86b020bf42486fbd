// The administrator lock, the confirmation with its code and the restart question, on a real dialog in a
// laid-out product folder: the stand-in path, configuration, string and skin modules answer, the skin
// module's popups answer from this test's answers file, and the journal shows what was asked. The engine
// never runs here: the dialog's worker only notes that the run started. The non-administrator token, the
// message boxes and the restart of Windows go through the dialog's seams (Wine has none of the first and
// a real box or restart would stop the test).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cwctype>
#include <string>
#include <thread>
#include <vector>

#include "app/self_removal.h"
#include "app/uninstall_dlg.h"
#include "modules/path_module.h"
#include "modules/skin_ctl.h"
#include "modules/string_module.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/file_removal.h"
#include "standin_folders.h"

namespace {

using namespace std::chrono_literals;
using pathtest::JournalMark;
using pathtest::JournalSince;

constexpr wchar_t kSkinModule[] = L"qvskin.qvm";
constexpr wchar_t kConfigModule[] = L"qvconfig.qvm";
constexpr LANGID kEnglish = 0x409;

std::string Narrow(const std::wstring& text) { return qvn::WideToUtf8(text); }

void WriteUtf8File(const std::wstring& path, const std::wstring& text) {
    const std::string bytes = qvn::WideToUtf8(text);
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

bool FileExists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What the seams saw.
struct Box {
    std::wstring text;
    std::wstring caption;
    UINT style = 0;
};
std::atomic<bool> g_isAdministrator{true};
std::atomic<int> g_boxAnswer{IDNO};
std::vector<Box> g_boxes;
std::vector<std::pair<UINT, DWORD>> g_restarts;
// The self-removal keeps a pointer to the program path it is given, so the text outlives every test.
std::wstring g_program;

int RecordBox(HWND, const wchar_t* text, const wchar_t* caption, UINT style) {
    g_boxes.push_back({text != nullptr ? text : L"(null)", caption != nullptr ? caption : L"(null)", style});
    return g_boxAnswer;
}
void RecordRestart(UINT flags, DWORD reason) { g_restarts.emplace_back(flags, reason); }

// The dialog with the real checks; its worker only notes that the run started.
class PopupDialog : public CUninstallDlg {
  public:
    std::atomic<HWND> window{nullptr};
    std::atomic<bool> engineRan{false};

  protected:
    BOOL OnInitDialog() override {
        window = GetSafeHwnd();
        return CUninstallDlg::OnInitDialog();
    }
    void RunEngine() noexcept override { engineRan = true; }
};

class ConfirmationPopupsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { pathtest::UseOwnJournal(); }

    void SetUp() override {
        pathtest::UnloadPathModuleCompletely();
        ReleaseStringBufferForTesting();
        SetSkinLanguageForTesting(kEnglish);
        // A finished run's status counts what this process left to the restart.
        qvn::ForgetLeftToRestartForTesting();
        g_isAdministrator = true;
        g_boxAnswer = IDNO;
        g_boxes.clear();
        g_restarts.clear();
        app::SetDialogSeamsForTesting([] { return g_isAdministrator.load(); }, &RecordBox, &RecordRestart);
        // The finished run's self-removal works on a stand-in program path and starts nothing.
        product_ = pathtest::StageVariant(L"full");
        // No file is there: its deletion would be scheduled in the machine's pending renames, which other
        // test programs of the run read and write at the same time.
        g_program = product_ + L"\\unins000.exe";
        app::SetSelfRemovalSeamsForTesting(
            g_program.c_str(),
            [](const wchar_t*, wchar_t*, DWORD, STARTUPINFOW*, PROCESS_INFORMATION*) { return FALSE; });
        answers_ = product_ + L"\\popup_answers.ini";
        SetEnvironmentVariableW(L"QV_POPUP_ANSWERS", answers_.c_str());
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"QV_POPUP_ANSWERS", nullptr);
        // Back to the safe answers that the other dialog tests rely on: No, and never a restart.
        app::SetDialogSeamsForTesting(
            [] { return true; }, [](HWND, const wchar_t*, const wchar_t*, UINT) { return IDNO; },
            [](UINT, DWORD) { ADD_FAILURE() << "a test asked to restart Windows"; });
        ReleaseStringBufferForTesting();
        SetSkinLanguageForTesting(0);
        pathtest::UnloadPathModuleCompletely();
        EXPECT_EQ(GetModuleHandleW(kSkinModule), nullptr);
        EXPECT_EQ(GetModuleHandleW(kConfigModule), nullptr);
    }

    // The product folder with its modules (the skin module of the variant: "" signed, "unsigned", or none
    // for nullptr), the skin tables and files, the stores and the popups' answers.
    void Stage(int productType, int option, int items, const std::wstring& answers,
               const wchar_t* skinVariant = L"") {
        CreateDirectoryW((product_ + L"\\Util").c_str(), nullptr);
        CreateDirectoryW((product_ + L"\\Config").c_str(), nullptr);
        CreateDirectoryW((product_ + L"\\Skin").c_str(), nullptr);
        Copy(L"config\\full\\qvconfig.qvm", L"Util\\qvconfig.qvm");
        Copy(L"string\\qvstring.qvm", L"Util\\qvstring.qvm");
        for (const wchar_t* name : {L"skin.dat", L"skin_en.dat"}) {
            Copy(std::wstring(L"string\\") + name, std::wstring(L"Config\\") + name);
        }
        for (const wchar_t* name : {L"skin.skn", L"skin_en.skn"}) {
            Copy(std::wstring(L"skin\\") + name, std::wstring(L"Config\\") + name);
        }
        if (skinVariant != nullptr) {
            const std::wstring variant = *skinVariant == 0 ? L"" : std::wstring(skinVariant) + L"\\";
            Copy(L"skin\\" + variant + L"qvskin.qvm", L"Util\\qvskin.qvm");
        }
        WriteUtf8File(product_ + L"\\Config\\qvconfig_config.dat",
                      L"qelvoProductType=" + std::to_wstring(productType) + L"\r\n");
        WriteUtf8File(product_ + L"\\Config\\qvconfig_agentinfo.dat",
                      L"lockAdminOptionUse=" + std::to_wstring(option) + L"\r\nlockAdminItems=" +
                          std::to_wstring(items) + L"\r\n");
        WriteUtf8File(answers_, answers);
        ASSERT_EQ(PathModule::Initialize(0, product_), 1);
    }

    void Copy(const std::wstring& built, const std::wstring& target) {
        const std::wstring source = pathtest::BuiltModule(built);
        ASSERT_TRUE(CopyFileW(source.c_str(), (product_ + L"\\" + target).c_str(), FALSE)) << Narrow(source);
    }

    // Runs the dialog to its end; whether it was ever seen on the screen.
    bool RunDialog(PopupDialog& dialog) {
        std::atomic<bool> running{true};
        std::atomic<bool> seen{false};
        std::thread observer([&] {
            while (running) {
                const HWND hwnd = dialog.window;
                if (hwnd != nullptr && IsWindow(hwnd) && IsWindowVisible(hwnd)) seen = true;
                std::this_thread::sleep_for(2ms);
            }
        });
        EXPECT_EQ(dialog.DoModal(), IDOK);
        running = false;
        observer.join();
        return seen;
    }

    // The skin module's popups since the mark, by name.
    static std::vector<std::wstring> Popups(std::size_t mark) {
        std::vector<std::wstring> names;
        for (const testkit::JournalEntry& entry : JournalSince(mark)) {
            if (entry.module == kSkinModule && entry.exportName == L"ShowPopup" && !entry.arguments.empty()) {
                names.push_back(entry.arguments[0]);
            }
        }
        return names;
    }

    static std::vector<testkit::JournalEntry> Calls(std::size_t mark, const wchar_t* module,
                                                    const wchar_t* exportName) {
        std::vector<testkit::JournalEntry> found;
        for (const testkit::JournalEntry& entry : JournalSince(mark)) {
            if (entry.module == module && entry.exportName == exportName) found.push_back(entry);
        }
        return found;
    }

    std::wstring product_;
    std::wstring answers_;
};

TEST(ConfirmationCodeTest, FourDigitsWithLeadingZeros) {
    const struct {
        int first;
        int second;
        const wchar_t* code;
    } kCases[] = {
        {7, 1, L"0007"},    {0, 12345, L"0000"},     {100, 100, L"0000"},
        {99, 101, L"9999"}, {32767, 32767, L"6289"},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(app::ConfirmationCodeText(c.first, c.second), c.code) << c.first << " x " << c.second;
    }
}

// Without the seam the process's own token answers; the tests run as Wine's user, an administrator.
TEST(AdministratorsMemberTest, TheTokenAnswersWithoutTheSeam) {
    app::SetDialogSeamsForTesting(nullptr, nullptr, nullptr);
    EXPECT_TRUE(app::IsAdministratorsMember());
}

TEST_F(ConfirmationPopupsTest, SkinFileIsNamedInItsSkinForm) {
    Stage(1, 0, 0, L"");
    std::wstring path;
    ASSERT_TRUE(SkinCtl::GetSkinFilePath(path));
    EXPECT_EQ(path, product_ + L"\\Config\\skin_en.skn");
    pathtest::UnloadPathModuleCompletely();
}

// The lock: which popups are shown, and whether the run starts, for the product types, the options and
// the items. The confirmation is always answered yes and the lock popups answer as the case says.
TEST_F(ConfirmationPopupsTest, LockDecidesWhichPopupsComeAndWhetherTheRunStarts) {
    const struct {
        int productType;
        int option;
        int items;
        int lockAnswer;
        std::vector<std::wstring> popups;
        bool runs;
        // The program's exit status: the lock refuses (a wrong password too); a finished run is 0.
        int exitStatus;
    } kCases[] = {
        // Removal forbidden: the popup's answer does not matter.
        {4, 1, 2, 1, {L"popup_lock_admin"}, false, 1603},
        {5, 2, 3, 1, {L"popup_lock_password_admin", L"popup_uninstall_confirm"}, true, 0},
        {4, 2, 3, 0, {L"popup_lock_password_admin"}, false, 1603},
        // The lock does not cover removal, is switched off or has an unknown option.
        {4, 2, 1, 0, {L"popup_uninstall_confirm"}, true, 0},
        {4, 0, 2, 0, {L"popup_uninstall_confirm"}, true, 0},
        {5, 3, 2, 0, {L"popup_uninstall_confirm"}, true, 0},
        // Not a managed product: the lock's settings are not even read.
        {1, 1, 2, 0, {L"popup_uninstall_confirm"}, true, 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE("type " + std::to_string(c.productType) + " option " + std::to_string(c.option) +
                     " items " + std::to_string(c.items));
        SetUp();
        const std::wstring lockAnswer = std::to_wstring(c.lockAnswer);
        Stage(c.productType, c.option, c.items,
              L"popup_lock_admin=" + lockAnswer + L"\r\npopup_lock_password_admin=" + lockAnswer +
                  L"\r\npopup_uninstall_confirm=1\r\n");
        const std::size_t mark = JournalMark();
        PopupDialog dialog;
        const bool seen = RunDialog(dialog);
        EXPECT_EQ(Popups(mark), c.popups);
        EXPECT_EQ(dialog.engineRan.load(), c.runs);
        EXPECT_EQ(dialog.Done(), c.runs ? 1 : 0);
        EXPECT_EQ(dialog.ExitStatus(), c.exitStatus);
        if (!c.runs) {
            EXPECT_FALSE(seen);
        }
        const bool managed = c.productType == 4 || c.productType == 5;
        EXPECT_EQ(Calls(mark, kConfigModule, L"LoadAgentInfo").empty(), !managed);
        EXPECT_EQ(Calls(mark, kConfigModule, L"GetAgentInfoTypeInt").empty(), !managed);
        for (const testkit::JournalEntry& popup : Calls(mark, kSkinModule, L"ShowPopup")) {
            ASSERT_GE(popup.arguments.size(), 2u);
            EXPECT_EQ(popup.arguments[1], L"0,1,1,0");
        }
        TearDown();
    }
}

TEST_F(ConfirmationPopupsTest, AcceptedConfirmationHandsTheCodeOverAndStartsTheRun) {
    Stage(1, 0, 0, L"popup_uninstall_confirm=1\r\n");
    const std::size_t mark = JournalMark();
    PopupDialog dialog;
    EXPECT_TRUE(RunDialog(dialog));
    EXPECT_TRUE(dialog.engineRan);
    EXPECT_EQ(dialog.Title(), L"Uninstall Qelvo");

    // The code stored under its key is the one the popup found in the data store.
    const auto stored = Calls(mark, kConfigModule, L"SetDataTypeStr");
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(stored[0].arguments.size(), 2u);
    EXPECT_EQ(stored[0].arguments[0], L"uninstallCapchaData");
    const std::wstring code = stored[0].arguments[1];
    ASSERT_EQ(code.size(), 4u);
    for (wchar_t digit : code) EXPECT_TRUE(std::iswdigit(digit)) << Narrow(code);
    const auto shown = Calls(mark, kSkinModule, L"ShowPopup");
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].arguments.size(), 4u);
    EXPECT_EQ(shown[0].arguments[3], code);

    // The skin module was given the skin file and the skin folder, and was let go again.
    const auto loadFile = Calls(mark, kSkinModule, L"LoadFile");
    ASSERT_EQ(loadFile.size(), 1u);
    EXPECT_EQ(loadFile[0].arguments,
              (std::vector<std::wstring>{product_ + L"\\Config\\skin_en.skn", product_ + L"\\Skin"}));
    EXPECT_EQ(Calls(mark, kSkinModule, L"UnInitialize").size(), 1u);

    // The finished run asked about the restart with No as the default and did not restart.
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, L"Qelvo has been removed.\nRestart Windows now to finish?");
    EXPECT_EQ(g_boxes[0].caption, L"Uninstall Qelvo");
    EXPECT_EQ(g_boxes[0].style, 0x40144u);
    EXPECT_TRUE(g_restarts.empty());
    EXPECT_TRUE(FileExists(product_ + L"\\unins000.bat"));
}

TEST_F(ConfirmationPopupsTest, DeclinedConfirmationRemovesNothingAndNeverShows) {
    // No answer in the file is a refusal, like an explicit 0.
    for (const wchar_t* answers : {L"popup_uninstall_confirm=0\r\n", L""}) {
        SetUp();
        Stage(1, 0, 0, answers);
        const std::size_t mark = JournalMark();
        PopupDialog dialog;
        EXPECT_FALSE(RunDialog(dialog));
        EXPECT_EQ(Popups(mark), std::vector<std::wstring>{L"popup_uninstall_confirm"});
        EXPECT_FALSE(dialog.engineRan);
        EXPECT_EQ(dialog.ExitStatus(), 1602);
        EXPECT_TRUE(g_boxes.empty());
        EXPECT_FALSE(FileExists(product_ + L"\\unins000.bat"));
        TearDown();
    }
}

// Without a skin module that may be loaded no popup can be shown: the program ends quietly.
TEST_F(ConfirmationPopupsTest, MissingOrUnsignedSkinModuleEndsQuietly) {
    for (const wchar_t* variant : {static_cast<const wchar_t*>(nullptr), L"unsigned"}) {
        SetUp();
        Stage(4, 2, 2, L"popup_lock_password_admin=1\r\npopup_uninstall_confirm=1\r\n", variant);
        const std::size_t mark = JournalMark();
        PopupDialog dialog;
        EXPECT_FALSE(RunDialog(dialog));
        EXPECT_TRUE(Popups(mark).empty());
        EXPECT_FALSE(dialog.engineRan);
        // No question could be asked: a failure, not the user's answer.
        EXPECT_EQ(dialog.ExitStatus(), 1603);
        EXPECT_TRUE(g_boxes.empty());
        TearDown();
    }
}

TEST_F(ConfirmationPopupsTest, NonAdministratorGetsTheMessageAndNothingElse) {
    Stage(1, 0, 0, L"popup_uninstall_confirm=1\r\n");
    g_isAdministrator = false;
    const std::size_t mark = JournalMark();
    PopupDialog dialog;
    EXPECT_FALSE(RunDialog(dialog));
    ASSERT_EQ(g_boxes.size(), 1u);
    EXPECT_EQ(g_boxes[0].text, L"Only an administrator can uninstall Qelvo.");
    // The title has not been looked up at this point.
    EXPECT_EQ(g_boxes[0].caption, L"");
    EXPECT_EQ(g_boxes[0].style, 0x40000u);
    EXPECT_TRUE(Popups(mark).empty());
    EXPECT_TRUE(Calls(mark, kConfigModule, L"SetDataTypeStr").empty());
    EXPECT_FALSE(dialog.engineRan);
    EXPECT_EQ(dialog.ExitStatus(), 1602);
}

TEST_F(ConfirmationPopupsTest, YesToTheRestartQuestionRemovesTheProgramAndRestarts) {
    Stage(1, 0, 0, L"popup_uninstall_confirm=1\r\n");
    g_boxAnswer = IDYES;
    PopupDialog dialog;
    RunDialog(dialog);
    EXPECT_TRUE(dialog.engineRan);
    ASSERT_EQ(g_boxes.size(), 1u);
    ASSERT_EQ(g_restarts.size(), 1u);
    EXPECT_EQ(g_restarts[0].first, static_cast<UINT>(EWX_REBOOT | EWX_FORCE));
    EXPECT_EQ(g_restarts[0].second, 0x80020003u);
    EXPECT_TRUE(FileExists(product_ + L"\\unins000.bat"));
    EXPECT_FALSE(PathModule::IsReady());
    EXPECT_EQ(dialog.ExitStatus(), 0);
}

// On Yes the program's file is dealt with before the batch is written: where no batch can be written
// (here a folder holds its name) the program still goes (at once here, since nothing runs it).
TEST_F(ConfirmationPopupsTest, YesRemovesTheProgramEvenWhereNoBatchCanBeWritten) {
    Stage(1, 0, 0, L"popup_uninstall_confirm=1\r\n");
    WriteUtf8File(g_program, L"program");
    ASSERT_TRUE(CreateDirectoryW((product_ + L"\\unins000.bat").c_str(), nullptr));
    g_boxAnswer = IDYES;
    PopupDialog dialog;
    RunDialog(dialog);
    EXPECT_TRUE(dialog.engineRan);
    ASSERT_EQ(g_restarts.size(), 1u);
    EXPECT_FALSE(FileExists(g_program));
    RemoveDirectoryW((product_ + L"\\unins000.bat").c_str());
}

}  // namespace

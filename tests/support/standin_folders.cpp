#include "standin_folders.h"

#include <gtest/gtest.h>

#include "modules/path_module.h"
#include "tests/support/build_paths.h"

namespace pathtest {

std::wstring ProgramFolder() { return testsupport::ProgramFolder(); }

// The process id keeps the scratch folders of concurrent test processes apart.
std::wstring ScratchFolder() { return L"C:\\qv_path_module_" + std::to_wstring(GetCurrentProcessId()); }

void UseOwnJournal() {
    // An existing folder makes CreateDirectoryW fail, and that failure is ignored.
    CreateDirectoryW(ScratchFolder().c_str(), nullptr);
    SetEnvironmentVariableW(testkit::kJournalVariable, (ScratchFolder() + L"\\journal.log").c_str());
}

std::wstring BuiltModule(const std::wstring& relativePath) {
    return testsupport::BuildPath(QV_STANDIN_MODULES_RELATIVE) + L"\\" + relativePath;
}

std::wstring StageVariant(const std::wstring& variant) {
    static int counter = 0;
    // The number makes each call's folder new, e.g. "<variant>_1", then "<variant>_2".
    const std::wstring folder = ScratchFolder() + L"\\" + variant + L"_" + std::to_wstring(++counter);
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* name : {L"ptl.qvm", L"ptl.dat"}) {
        const std::wstring source = BuiltModule(L"ptl\\" + variant + L"\\" + name);
        EXPECT_TRUE(CopyFileW(source.c_str(), (folder + L"\\" + name).c_str(), FALSE))
            << "missing " << std::string(source.begin(), source.end());
    }
    return folder;
}

void UnloadPathModuleCompletely() {
    // Unload is called up to 16 times while the module is still loaded, then once more
    // unconditionally, and the assertion requires the module to be gone.
    for (int i = 0; i < 16 && GetModuleHandleW(L"ptl.qvm") != nullptr; ++i) PathModule::Unload();
    PathModule::Unload();
    ASSERT_EQ(GetModuleHandleW(L"ptl.qvm"), nullptr);
}

std::size_t JournalMark() { return testkit::ReadJournal(testkit::JournalPath()).size(); }

std::vector<testkit::JournalEntry> JournalSince(std::size_t mark) {
    std::vector<testkit::JournalEntry> all = testkit::ReadJournal(testkit::JournalPath());
    std::vector<testkit::JournalEntry> mine;
    // Entries before the mark are skipped, and entries written by other processes are left out.
    for (std::size_t i = mark; i < all.size(); ++i) {
        if (all[i].processId == GetCurrentProcessId()) mine.push_back(all[i]);
    }
    return mine;
}

}  // namespace pathtest

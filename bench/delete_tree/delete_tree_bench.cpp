// Times DeleteFolderTree against "cmd /c rd /s /q" on two identical trees in the same prefix and run.
//
//   delete_tree_bench make FOLDER FILES      makes a tree only (for the Linux-side rm -rf)
//   delete_tree_bench compare FOLDER FILES   makes two trees, removes one each way, prints the times
//
// A tree is four levels of four folders each (256 leaf folders) with the files spread over the leaves.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

#include "qvn/win/file_removal.h"
#include "qvn/win/unique_handle.h"

namespace {

bool MakeTree(const std::wstring& root, long files) {
    if (!qvn::FileRemovalTool::CreateFolderTree(root)) return false;
    const std::string content(64, 'x');
    for (long i = 0; i < files; ++i) {
        const long leaf = i % 256;
        std::wstring folder = root;
        for (int level = 3; level >= 0; --level)
            folder += L"\\d" + std::to_wstring((leaf >> (2 * level)) & 3);
        if (i < 256 && !qvn::FileRemovalTool::CreateFolderTree(folder)) return false;
        const std::wstring path = folder + L"\\f" + std::to_wstring(i) + L".dat";
        qvn::UniqueFile file{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
        DWORD written = 0;
        if (!file ||
            !WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr)) {
            return false;
        }
    }
    return true;
}

double Seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 4) {
        std::fwprintf(stderr, L"usage: delete_tree_bench make|compare FOLDER FILES\n");
        return 2;
    }
    const std::wstring mode = argv[1];
    const std::wstring folder = argv[2];
    const long files = std::wcstol(argv[3], nullptr, 10);
    if (mode == L"make") return MakeTree(folder, files) ? 0 : 1;
    if (mode != L"compare") return 2;

    const std::wstring ours = folder + L"\\ours";
    const std::wstring theirs = folder + L"\\rd";
    if (!MakeTree(ours, files) || !MakeTree(theirs, files)) return 1;

    qvn::FileRemovalTool tool;
    auto start = std::chrono::steady_clock::now();
    const bool removed = tool.DeleteFolderTree(ours, false);
    const double oursSeconds = Seconds(start);

    std::wstring commandLine = L"cmd /c rd /s /q \"" + theirs + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    start = std::chrono::steady_clock::now();
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return 1;
    }
    qvn::UniqueHandle process{info.hProcess};
    qvn::UniqueHandle thread{info.hThread};
    WaitForSingleObject(process.get(), INFINITE);
    const double rdSeconds = Seconds(start);
    const bool rdRemoved = GetFileAttributesW(theirs.c_str()) == INVALID_FILE_ATTRIBUTES;
    std::wprintf(L"ours_s=%.3f rd_s=%.3f ours_removed=%d rd_removed=%d\n", oursSeconds, rdSeconds,
                 removed ? 1 : 0, rdRemoved ? 1 : 0);
    return removed && rdRemoved ? 0 : 1;
}

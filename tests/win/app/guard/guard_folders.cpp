#include "guard_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "modules/path_module.h"
#include "standin_folders.h"
#include "tests/support/child_process.h"

namespace guardtest {

namespace fs = std::filesystem;

// A failure to make the folders is ignored, since CopyFileW then fails. An existing target is
// overwritten.
bool CopyInto(const std::wstring& source, const std::wstring& target) {
    std::error_code error;
    fs::create_directories(fs::path(target).parent_path(), error);
    return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

// A missing or unreadable file gives an empty string.
std::string ReadFileBytes(const std::wstring& path) {
    std::ifstream in(fs::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces any existing content. The result is the stream's state after the write.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    std::ofstream out(fs::path(path), std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

std::wstring StandinProcessMonitor() { return pathtest::BuiltModule(L"pm\\qvpm.qvm"); }

std::wstring ProcessMonitorVariant(const std::wstring& variant) {
    return pathtest::ProgramFolder() + L"\\pm_" + variant + L"\\qvpm.qvm";
}

std::wstring RemovalTool() { return pathtest::BuiltModule(L"..\\removal_tool\\RmQelvo_x64.exe"); }

std::wstring Launcher(const std::wstring& variant) {
    return pathtest::ProgramFolder() + L"\\guard_launcher_" + variant + L".exe";
}

std::wstring OriginChild() { return pathtest::ProgramFolder() + L"\\guard_origin_child.exe"; }

std::wstring StageProduct(const std::wstring& name, const std::wstring& processMonitor) {
    const std::wstring folder = pathtest::ScratchFolder() + L"\\" + name;
    fs::create_directories(fs::path(folder) / L"Config");
    EXPECT_TRUE(CopyInto(pathtest::BuiltModule(L"ptl\\full\\ptl.qvm"), folder + L"\\ptl.qvm"));
    // The launchers of Windows are looked for in folders of the test's own.
    std::string data = ReadFileBytes(pathtest::BuiltModule(L"ptl\\full\\ptl.dat"));
    EXPECT_FALSE(data.empty());
    // The leading line break keeps the section header on its own line even when the data file does
    // not end with one.
    data += "\r\n[folders]\r\nSYSTEM=Windows\\System32\r\nWINDOWS=Windows\r\n";
    EXPECT_TRUE(WriteFileBytes(folder + L"\\ptl.dat", data));
    EXPECT_TRUE(
        CopyInto(pathtest::BuiltModule(L"config\\full\\qvconfig.qvm"), folder + L"\\Util\\qvconfig.qvm"));
    if (!processMonitor.empty()) {
        EXPECT_TRUE(CopyInto(processMonitor, folder + L"\\RealtimeWatch\\qvpm.qvm"));
    }
    return folder;
}

const std::wstring& SharedProduct() {
    // The lambda runs once, on the first call. Later calls return the same folder without staging
    // again. A failed Initialize is only recorded as a test failure, and the folder is still
    // returned.
    static const std::wstring folder = [] {
        pathtest::UseOwnJournal();
        std::wstring staged = StageProduct(L"shared", StandinProcessMonitor());
        EXPECT_NE(PathModule::Initialize(0, staged), 0);
        return staged;
    }();
    return folder;
}

int RunAndWait(const std::wstring& program, const std::wstring& commandLine) {
    const testsupport::RunResult run =
        testsupport::Run(program, commandLine, 120000, {.flags = CREATE_NO_WINDOW});
    // -1 also stands for a run without an exit code. So a program that itself exits with -1 cannot
    // be told apart from either case.
    if (!run.started) return -1;
    return run.exitCode ? static_cast<int>(*run.exitCode) : -1;
}

}  // namespace guardtest

/*
 * Tests TraceLog by redirecting its debugger output and standard output to test hooks and by
 * feeding it the report method and file path through counting source functions. The fixture clears
 * the globals, resets the log and installs the hooks before each test, then undoes them in reverse
 * order. Tests check what each report method writes and where: truncation of messages, appending
 * to a file and rotating it above four megabytes, refusing to write through links or hard-linked
 * names, and keeping the path and method once they are known.
 */
#include "qvn/win/trace_log.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/unix_links.h"

namespace {

// Every string passed to the debugger hook, in order; each test compares against it.
std::vector<std::wstring> g_debugLines;
int g_method = 0;
// Counts how often TraceLog asks for the report method, to show when it stops asking.
int g_methodAsks = 0;
std::wstring g_path;
// Counts path requests; the reentrant trace in PathSource must not add to it.
int g_pathAsks = 0;

void CaptureDebug(const wchar_t* text) { g_debugLines.emplace_back(text); }
int MethodSource() {
    ++g_methodAsks;
    return g_method;
}
std::wstring PathSource() {
    ++g_pathAsks;
    // A source may trace on its own; that record must not ask the source again.
    qvn::TraceLog(L"resolving the trace path");
    return g_path;
}

// Returns an empty string when the file cannot be opened, which tests use to show nothing was
// written.
std::string ReadFile(const std::wstring& path) {
    std::ifstream in(std::filesystem::path(path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Converts the module name character by character into a narrow string, to be placed into the
// record pattern.
std::string ExecutableName() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring full(path);
    std::wstring name = full.substr(full.find_last_of(L'\\') + 1);
    return std::string(name.begin(), name.end());
}

// The record as the log writes it, for a message, with its time stamp as a pattern.
std::regex RecordPattern(const std::string& message, const std::string& endOfLine) {
    // The resulting pattern is "[ date time NNNms ] [exe]" followed by eight spaces and
    // "[message]", then the line end. The message is inserted as regex text, so callers escape
    // metacharacters such as the dot in "x\\.dll".
    return std::regex(R"(\[ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}ms \] \[)" + ExecutableName() +
                      R"(\]        \[)" + message + "\\]" + endOfLine);
}

class TraceLogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_debugLines.clear();
        g_method = 0;
        g_methodAsks = 0;
        g_path.clear();
        g_pathAsks = 0;
        wchar_t folder[MAX_PATH] = {};
        ASSERT_GT(GetTempPathW(MAX_PATH, folder), 0u);
        // The process id in the name keeps concurrent test runs from sharing one log file.
        path_ = std::wstring(folder) + L"qv_trace_log_" + std::to_wstring(GetCurrentProcessId()) + L".log";
        // Removes any file left by an earlier run, so tests that expect no file start clean.
        DeleteFileW(path_.c_str());
        // Reset comes before the hooks are installed, so a method or path cached by an earlier
        // test is not carried into this one.
        qvn::ResetTraceLogForTesting();
        qvn::SetTraceLogOutputsForTesting(&CaptureDebug, nullptr);
        qvn::SetTraceReportMethodSource(&MethodSource);
        qvn::SetTraceFilePathSource(&PathSource);
    }
    void TearDown() override {
        // Detaches the sources before resetting, in the reverse order of SetUp.
        qvn::SetTraceFilePathSource(nullptr);
        qvn::SetTraceReportMethodSource(nullptr);
        qvn::SetTraceLogOutputsForTesting(nullptr, nullptr);
        qvn::ResetTraceLogForTesting();
        DeleteFileW(path_.c_str());
    }
    std::wstring path_;
};

TEST_F(TraceLogTest, MethodsWithoutAnOutputOnlyReachTheDebuggerWithTheMessage) {
    // These methods write no record anywhere, even though a path is available. Each iteration
    // resets the log because a non-zero method is kept once it has been read.
    for (const int method : {0, 1, 5, 99}) {
        SCOPED_TRACE(method);
        qvn::ResetTraceLogForTesting();
        g_debugLines.clear();
        g_method = method;
        g_path = path_;
        qvn::TraceLog(L"failure %d in %ls", 7, L"x.dll");
        EXPECT_EQ(g_debugLines, std::vector<std::wstring>{L"failure 7 in x.dll"});
        EXPECT_EQ(GetFileAttributesW(path_.c_str()), INVALID_FILE_ATTRIBUTES);
    }
}

TEST_F(TraceLogTest, MethodTwoWritesTheRecordAndALineEndToTheDebugger) {
    g_method = 2;
    qvn::TraceLog(L"failure %d in %ls", 7, L"x.dll");
    // Method 2 sends three debugger strings: the formatted record, a separate "\n", and the bare
    // message.
    ASSERT_EQ(g_debugLines.size(), 3u);
    const std::string record(g_debugLines[0].begin(), g_debugLines[0].end());
    EXPECT_TRUE(std::regex_match(record, RecordPattern("failure 7 in x\\.dll", "\n"))) << record;
    EXPECT_EQ(g_debugLines[1], L"\n");
    EXPECT_EQ(g_debugLines[2], L"failure 7 in x.dll");
}

TEST_F(TraceLogTest, MethodThreeWritesTheRecordToTheStandardOutput) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // Standard output is replaced by a temporary file so the record can be read back after
    // rewinding.
    qvn::SetTraceLogOutputsForTesting(&CaptureDebug, out);
    g_method = 3;
    qvn::TraceLog(L"bad %ls", L"signature");
    std::rewind(out);
    char buffer[512] = {};
    const std::size_t read = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    const std::string text(buffer, read);
    // On standard output the record ends in two newlines, and the debugger still gets only the
    // bare message.
    EXPECT_TRUE(std::regex_match(text, RecordPattern("bad signature", "\n\n"))) << text;
    EXPECT_EQ(g_debugLines, std::vector<std::wstring>{L"bad signature"});
}

TEST_F(TraceLogTest, MessageIsCutTo510Characters) {
    // Method 0 still sends the message to the debugger, where a 600-character message arrives cut
    // to its first 510.
    qvn::TraceLog(L"%ls", std::wstring(600, L'm').c_str());
    ASSERT_EQ(g_debugLines.size(), 1u);
    EXPECT_EQ(g_debugLines[0], std::wstring(510, L'm'));
}

TEST_F(TraceLogTest, MethodFourAppendsAndRotatesOnlyAboveFourMegabytes) {
    g_method = 4;
    g_path = path_;
    struct Case {
        std::uint64_t size;
        bool rotated;
    };
    // 4194304 bytes is exactly four megabytes and is appended to; one byte more triggers rotation.
    for (const Case c : {Case{4194304, false}, Case{4194305, true}}) {
        SCOPED_TRACE(c.size);
        {
            // Each case rewrites the file at its size before tracing. The path was given, so the
            // log finds it on the first ask.
            std::ofstream file(std::filesystem::path(path_), std::ios::binary | std::ios::trunc);
            file << std::string(static_cast<std::size_t>(c.size), 'a');
        }
        qvn::TraceLog(L"rotation %d", 1);
        const std::string text = ReadFile(path_);
        if (c.rotated) {
            const std::regex pattern(R"(\[ \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{3}ms \] deleted\r\n)" +
                                     std::string("(.|\r|\n)*"));
            // Far smaller than the old content, so the rotated file held none of the old bytes.
            ASSERT_LT(text.size(), 1000u);
            EXPECT_TRUE(std::regex_match(text, pattern)) << text;
            // The record follows the "deleted" line and carries the same time stamp.
            const std::string stamp = text.substr(0, text.find(" deleted"));
            EXPECT_TRUE(std::regex_match(text.substr(text.find("\r\n") + 2),
                                         RecordPattern("rotation 1", "\r\n\r\n")));
            EXPECT_EQ(text.compare(text.find("\r\n") + 2, stamp.size(), stamp), 0);
        } else {
            ASSERT_GT(text.size(), c.size);
            // The old bytes are untouched and the record starts right after them.
            EXPECT_EQ(text.find_first_not_of('a'), c.size);
            EXPECT_TRUE(std::regex_match(text.substr(static_cast<std::size_t>(c.size)),
                                         RecordPattern("rotation 1", "\r\n\r\n")));
        }
    }
}

// The log folder is one where the product's unelevated programs write: a link or a second name at the
// trace file's name, or a link in place of the folder, never carries a record to a file elsewhere.
TEST_F(TraceLogTest, MethodFourNeverAppendsThroughALinkOrASecondName) {
    g_method = 4;
    // The test tree sits directly on C: so that links and hard links can be made inside it.
    const std::wstring root = L"C:\\qv_trace_links_" + std::to_wstring(GetCurrentProcessId());
    const std::wstring elsewhere = root + L"\\elsewhere";
    ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(elsewhere.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((root + L"\\log").c_str(), nullptr));
    {
        std::ofstream file(std::filesystem::path(elsewhere + L"\\precious.txt"), std::ios::binary);
        file << "keep";
    }
    // A second name of the precious file at the trace file's name: the record goes into a new file.
    const std::wstring second = root + L"\\log\\second.log";
    // second.log and precious.txt are two names of one file, so appending in place would change
    // precious.txt.
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), (elsewhere + L"\\precious.txt").c_str(), nullptr));
    g_path = second;
    qvn::TraceLog(L"through a second name");
    EXPECT_EQ(ReadFile(elsewhere + L"\\precious.txt"), "keep");
    EXPECT_NE(ReadFile(second).find("through a second name"), std::string::npos);

    // A link at the file's name, and a link in place of the folder: nothing is written anywhere.
    const std::wstring fileLink = root + L"\\log\\linked.log";
    const std::wstring folderLink = root + L"\\linkedlog";
    ASSERT_TRUE(qvn::testing_links::MakeUnixLink(elsewhere + L"\\precious.txt", fileLink));
    ASSERT_TRUE(qvn::testing_links::MakeUnixLink(elsewhere, folderLink));
    for (const std::wstring& path : {fileLink, folderLink + L"\\precious.txt", folderLink + L"\\new.log"}) {
        // Reset so the log asks for each new path instead of keeping the first known one.
        qvn::ResetTraceLogForTesting();
        g_path = path;
        qvn::TraceLog(L"through a link");
    }
    EXPECT_EQ(ReadFile(elsewhere + L"\\precious.txt"), "keep");
    // The folder link must not lead to a new file being created inside the linked folder.
    EXPECT_EQ(GetFileAttributesW((elsewhere + L"\\new.log").c_str()), INVALID_FILE_ATTRIBUTES);
    qvn::testing_links::RemoveUnixLink(fileLink);
    qvn::testing_links::RemoveUnixLink(folderLink);
    std::filesystem::remove_all(std::filesystem::path(root));
}

TEST_F(TraceLogTest, MissingPathIsAskedForAgainAndKeptOnceKnown) {
    g_method = 4;
    // With an empty path, the record is dropped rather than kept for later, as the file content
    // below shows.
    qvn::TraceLog(L"first");
    EXPECT_EQ(GetFileAttributesW(path_.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(g_pathAsks, 1);

    g_path = path_;
    qvn::TraceLog(L"second");
    qvn::TraceLog(L"third");
    // Asked once for "first" and once for "second". After that the path is kept, so "third" adds
    // no ask.
    EXPECT_EQ(g_pathAsks, 2);
    const std::string text = ReadFile(path_);
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("[second]"), std::string::npos);
    EXPECT_NE(text.find("[third]"), std::string::npos);
    // The source's own line went to the debugger but asked no one for a path.
    EXPECT_NE(std::find(g_debugLines.begin(), g_debugLines.end(), L"resolving the trace path"),
              g_debugLines.end());
    EXPECT_EQ(qvn::GetTraceFilePath(), path_);
}

TEST_F(TraceLogTest, ReportMethodIsAskedForUntilItIsNonZero) {
    // A zero method is asked for again on every call.
    qvn::TraceLog(L"one");
    qvn::TraceLog(L"two");
    EXPECT_EQ(g_methodAsks, 2);
    g_method = 2;
    qvn::TraceLog(L"three");
    g_method = 0;
    qvn::TraceLog(L"four");
    // Once 2 was read it is kept, so setting the source back to 0 causes no further ask.
    EXPECT_EQ(g_methodAsks, 3);
    EXPECT_EQ(qvn::GetReportMethod(), 2);
}

}  // namespace

// qvtool's step-trace viewer as a second process: every line it is handed, in order, and with --timestamps
// the UTC time it received each one in front of the same line.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "qvn/win/step_trace.h"
#include "qvn/win/unique_handle.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

// The expected lines in the test below spell this tag with upper-case hex digits, so the viewer is
// expected to print it in that form.
constexpr wchar_t kStepTag[] = L"{C21A000D-AF59-4bc5-95DD-86A06CD740A4}";

std::wstring QvtoolPath() { return testsupport::BuildPath(QV_QVTOOL_RELATIVE) + L"\\qvtool.exe"; }

// The system time in milliseconds, the unit of the viewer's stamps.
ULONGLONG NowMs() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100-nanosecond units, so dividing by 10000 gives milliseconds; for example,
    // 25000 units become 2 ms.
    return ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) / 10000;
}

std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    // The share mode allows writing so the file can be read while the viewer still has it open; an
    // unopenable file reads as empty.
    qvn::UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr)};
    if (!file) return bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof chunk, &read, nullptr) && read > 0) bytes.append(chunk, read);
    return bytes;
}

// Splits on '\n' with no empty line after a final newline: "a\nb\n" gives "a" and "b", and so does
// "a\nb".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// Starts the viewer with the options, writes the messages as step lines, and answers what it wrote.
std::vector<std::string> ViewerLines(const std::wstring& options, const std::vector<std::wstring>& messages) {
    wchar_t tempFolder[MAX_PATH];
    GetTempPathW(MAX_PATH, tempFolder);
    const std::wstring outPath =
        std::wstring(tempFolder) + L"qvtool_trace_" + std::to_wstring(GetCurrentProcessId()) + L".txt";
    // Deleting first means that counting newlines counts only this run's lines.
    DeleteFileW(outPath.c_str());
    testsupport::ChildProcess viewer = testsupport::ChildProcess::Start(
        QvtoolPath(), testsupport::QuotedCommandLine(
                          QvtoolPath(), L"trace --out \"" + outPath + L"\" --count " +
                                            std::to_wstring(messages.size()) + L" --seconds 60" + options));
    if (!viewer.started()) {
        ADD_FAILURE() << "qvtool does not start: " << viewer.error();
        return {};
    }
    const bool ready = testsupport::WaitUntil(
        [&] {
            qvn::UniqueHandle viewerMutex{OpenMutexW(SYNCHRONIZE, FALSE, qvn::kTraceViewerMutexName)};
            // Ready once the viewer's mutex exists and the step category is switched on, or as
            // soon as the viewer has exited, which the next check reports as a failure.
            return (viewerMutex && qvn::IsTraceCategoryOn(qvn::kStepTraceCategory)) || viewer.ExitCode();
        },
        20000);
    if (!ready || viewer.ExitCode()) {
        ADD_FAILURE() << "qvtool trace did not come up";
        return {};
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
        qvn::TraceStep(qvn::kStepTraceCategory, kStepTag, L"%ls", messages[i].c_str());
        // The next line goes once the viewer has written this one and the clock has moved on, so that the
        // times tell the lines apart.
        if (!testsupport::WaitUntil(
                [&] {
                    const std::string written = ReadFileBytes(outPath);
                    // More newlines than i means line i has been written.
                    return static_cast<std::size_t>(std::count(written.begin(), written.end(), '\n')) > i;
                },
                10000))
            break;
        const ULONGLONG written = NowMs();
        // Polls every millisecond until the millisecond clock moves on, so that consecutive stamps
        // differ and the strict ordering check can hold.
        testsupport::WaitUntil([&] { return NowMs() != written; }, 1000, 1);
    }
    if (!viewer.WaitForExit(30000)) {
        // A viewer that does not exit in time is ended, and the test fails.
        viewer.End(3, 5000);
        ADD_FAILURE() << "qvtool trace did not receive every line";
    }
    std::vector<std::string> lines = Lines(ReadFileBytes(outPath));
    DeleteFileW(outPath.c_str());
    return lines;
}

TEST(QvtoolTrace, TimestampsGoInFrontOfTheSameLines) {
    const std::vector<std::wstring> messages = {L"UnInstall()", L"Delete DesktopIcon", L"Remove Service"};
    // Each line is expected as process id, category, tag and message, separated by tabs.
    const std::string prefix =
        std::to_string(GetCurrentProcessId()) + "\t26\t{C21A000D-AF59-4BC5-95DD-86A06CD740A4}\t";
    std::vector<std::string> plain;
    for (const std::wstring& message : messages)
        plain.push_back(prefix + std::string(message.begin(), message.end()));

    EXPECT_THAT(ViewerLines(L"", messages), ::testing::ElementsAreArray(plain));

    SYSTEMTIME before{};
    GetSystemTime(&before);
    const std::vector<std::string> stamped = ViewerLines(L" --timestamps", messages);
    ASSERT_EQ(stamped.size(), plain.size());
    // Groups 1 to 7 are the stamp fields and group 8 is the unstamped line, which must equal the
    // plain form.
    const std::regex form(R"((\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})\.(\d{3})Z\t(.*))");
    std::string previous;
    for (std::size_t i = 0; i < stamped.size(); ++i) {
        SCOPED_TRACE(stamped[i]);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(stamped[i], match, form));
        EXPECT_EQ(match[8].str(), plain[i]);
        EXPECT_EQ(std::stoi(match[1].str()), before.wYear);
        // The same text form orders as the times do.
        const std::string time = stamped[i].substr(0, 23);
        EXPECT_LT(previous, time);
        previous = time;
    }
}

}  // namespace

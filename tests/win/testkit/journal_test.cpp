/*
 * Exercises the journal writer against a log file of the fixture's own: entries appended through
 * JournalAppend must come back unchanged from ReadJournal, stay whole under concurrent writers,
 * and a missing file must read as an empty journal. The fixture points the journal environment
 * variable at a per-process file for each test and restores the previous value afterwards.
 */
#include "testkit/journal/journal.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        wchar_t saved[MAX_PATH] = {};
        // Keeps any journal variable that was already set so TearDown can put it back.
        saved_ = GetEnvironmentVariableW(testkit::kJournalVariable, saved, MAX_PATH) > 0 ? saved : L"";
        // The process id keeps concurrently running test processes from sharing one file.
        path_ = L"C:\\qv_journal_" + std::to_wstring(GetCurrentProcessId()) + L".log";
        // Removes a leftover file so that ReadJournal sees only this test's entries.
        DeleteFileW(path_.c_str());
        SetEnvironmentVariableW(testkit::kJournalVariable, path_.c_str());
    }
    void TearDown() override {
        // Passing nullptr removes the variable when none was set before SetUp.
        SetEnvironmentVariableW(testkit::kJournalVariable, saved_.empty() ? nullptr : saved_.c_str());
        DeleteFileW(path_.c_str());
    }

    std::wstring path_;
    std::wstring saved_;
};

TEST_F(JournalTest, ArgumentsRoundTripWhateverTheyHold) {
    // Separators, a line break, a percent escape, an empty string, the null placeholder and
    // non-ASCII text must all come back unchanged.
    const std::vector<std::wstring> arguments{
        L"C:\\Program Files\\Q",       L"tab\there",   L"line\r\nbreak", L"100%25", L"",
        testkit::JournalText(nullptr), L"\u00e9\u65e5"};
    testkit::JournalAppend(
        L"mod.qvm", L"Export",
        {arguments[0], arguments[1], arguments[2], arguments[3], arguments[4], arguments[5], arguments[6]});
    testkit::JournalAppend(L"mod.qvm", L"NoArguments", {});

    const auto entries = testkit::ReadJournal(path_);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].processId, GetCurrentProcessId());
    EXPECT_EQ(entries[0].module, L"mod.qvm");
    EXPECT_EQ(entries[0].exportName, L"Export");
    EXPECT_EQ(entries[0].arguments, arguments);
    // JournalText(nullptr) gives "(null)", and that text survives the round trip.
    EXPECT_EQ(entries[0].arguments[5], L"(null)");
    EXPECT_TRUE(entries[1].arguments.empty());
}

// Four threads of 100 appends each must give exactly 400 entries, each carrying its 300-character
// payload intact.
TEST_F(JournalTest, ConcurrentAppendsKeepEveryLineWhole) {
    const std::wstring payload(300, L'x');
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t, &payload] {
            for (int i = 0; i < 100; ++i) testkit::JournalAppend(L"m", std::to_wstring(t), {payload});
        });
    }
    for (auto& writer : writers) writer.join();

    const auto entries = testkit::ReadJournal(path_);
    ASSERT_EQ(entries.size(), 400u);
    for (const auto& entry : entries) {
        ASSERT_EQ(entry.arguments.size(), 1u);
        EXPECT_EQ(entry.arguments[0], payload);
    }
}

TEST_F(JournalTest, MissingFileReadsAsEmpty) { EXPECT_TRUE(testkit::ReadJournal(path_ + L".none").empty()); }

}  // namespace

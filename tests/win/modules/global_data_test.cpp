/*
 * Tests the shared block of text fields the program keeps, where each field holds its text in the
 * encoded form Hex produces and access is guarded by a named mutex. Every test gets a block and
 * mutex name of its own, and a second view of the same block lets it write or inspect raw field
 * bytes. Reads of a malformed, cut or out-of-range field yield empty text, a failed open is tried
 * again at the next use, and a timed-out mutex wait still lets the access go on. qvtool, run as a
 * child process, reaches the same block and the shared trace mask from outside this process.
 */
#include "modules/global_data.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "modules/path_module.h"
#include "qvn/core/string_crypt_tool.h"
#include "qvn/win/clock.h"
#include "qvn/win/memory_buffer.h"
#include "qvn/win/step_trace.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

std::wstring QvtoolPath() { return testsupport::BuildPath(QV_QVTOOL_RELATIVE) + L"\\qvtool.exe"; }

// Runs qvtool with the arguments and returns its exit status and standard output.
int RunQvtool(const std::wstring& arguments, std::string& output) {
    testsupport::ChildProcess::Options options;
    options.captureOutput = true;
    options.searchFromCommandLine = true;
    const testsupport::RunResult run = testsupport::Run(
        QvtoolPath(), testsupport::QuotedCommandLine(QvtoolPath(), arguments), 60000, options);
    // Output is appended, not replaced, so callers clear it between runs.
    output += run.output;
    if (!run.started) return -1;
    // -1 means the process never started; a run without an exit code counts as 1, so neither reads
    // as success.
    return run.exitCode ? static_cast<int>(*run.exitCode) : 1;
}

// Gives the text as the block stores it, so tests can fill fields directly or compare raw field
// contents against it.
std::wstring Hex(const std::wstring& text) {
    std::wstring hex;
    EXPECT_TRUE(qvn::StringCryptToolW().Encode(text, hex));
    return hex;
}

// Each test has a block and a mutex of its own, and a second view of the block to look at its bytes.
class GlobalDataTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and a per-process counter keep names apart across tests and across test
        // processes running at the same time.
        static int testNumber = 0;
        const std::wstring suffix =
            std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++testNumber);
        blockName_ = L"Local\\qv_global_block_" + suffix;
        mutexName_ = L"qv_global_mutex_" + suffix;
        // Drops any block opened by an earlier test before pointing the module at the new names.
        ResetGlobalDataForTesting();
        SetGlobalDataNamesForTesting(blockName_.c_str(), mutexName_.c_str());
    }
    void TearDown() override {
        // Restores the real clock in case the test replaced it.
        qvn::SetClockForTesting(nullptr);
        ResetGlobalDataForTesting();
        SetGlobalDataNamesForTesting(nullptr, nullptr);
    }
    // The second view is opened on first use and kept for the rest of the test.
    unsigned char* Bytes() {
        if (view_.Data() == nullptr) {
            EXPECT_TRUE(view_.CreateShared(kGlobalBlockSize, false, blockName_.c_str()));
        }
        return static_cast<unsigned char*>(view_.Data());
    }
    wchar_t* Field(std::size_t offset) { return reinterpret_cast<wchar_t*>(Bytes() + offset); }

    std::wstring blockName_;
    std::wstring mutexName_;
    qvn::MemoryBufferExW view_;
};

TEST_F(GlobalDataTest, OpenCreatesAZeroFilledBlockAndKeepsAnExistingOnesBytes) {
    // The block exists before the program opens it: its bytes stay.
    ASSERT_TRUE(view_.CreateShared(kGlobalBlockSize, true, blockName_.c_str()));
    // The encoded path goes straight into the trace field before Open, so reading it back proves
    // Open kept the existing bytes.
    wcscpy_s(Field(kGlobalTracePathOffset), kGlobalTracePathChars, Hex(L"C:\\logs\\kept.log").c_str());
    ASSERT_EQ(GlobalData::Open(), 0);
    std::wstring path;
    ASSERT_EQ(GlobalData().GetTraceFilePath(path), 0);
    EXPECT_EQ(path, L"C:\\logs\\kept.log");
}

TEST_F(GlobalDataTest, ProductFolderFillsItsFieldToTheLastCharacter) {
    // The longest folder whose enciphered form fits 1,023 characters reads back whole.
    std::wstring folder = L"C:\\";
    while (Hex(folder + L"x").size() <= 1023) folder += L"x";
    // Guards against the loop stopping early: the folder's encoded form must come close to the
    // 1023-character limit, leaving the field's last character for the terminator.
    ASSERT_GT(Hex(folder).size(), 900u);
    ASSERT_EQ(GlobalData().SetProductFolder(folder), 0);
    std::wstring read;
    ASSERT_EQ(GlobalData().GetProductFolder(read), 0);
    EXPECT_EQ(read, folder);
}

TEST_F(GlobalDataTest, TracePathIsCutToItsFieldAndTheBytesAfterItStay) {
    Bytes();
    // Sixteen guard bytes just past the trace field; lengths in characters are doubled because
    // offsets count bytes and each wchar_t is two. They must survive a too-long write.
    std::memset(Bytes() + kGlobalTracePathOffset + kGlobalTracePathChars * 2, 0x5A, 16);
    const std::wstring shortPath = L"C:\\ProgramData\\Qelvo\\Log\\trace.log";
    ASSERT_EQ(GlobalData().SetTraceFilePath(shortPath), 0);
    std::wstring read;
    ASSERT_EQ(GlobalData().GetTraceFilePath(read), 0);
    EXPECT_EQ(read, shortPath);

    const std::wstring longPath = L"C:\\" + std::wstring(400, L'p');
    // A 403-character path encodes to more than 511 characters, so it cannot fit the field whole.
    ASSERT_GT(Hex(longPath).size(), 511u);
    ASSERT_EQ(GlobalData().SetTraceFilePath(longPath), 0);
    // Only the first 511 encoded characters are stored, with the terminator in the field's last
    // character, and the guard byte after the field is untouched.
    EXPECT_EQ(wcsnlen(Field(kGlobalTracePathOffset), kGlobalTracePathChars), 511u);
    EXPECT_EQ(std::wstring(Field(kGlobalTracePathOffset), 511), Hex(longPath).substr(0, 511));
    EXPECT_EQ(Bytes()[kGlobalTracePathOffset + kGlobalTracePathChars * 2], 0x5A);
    // The cut enciphered text no longer deciphers; it reads as no path.
    ASSERT_EQ(GlobalData().GetTraceFilePath(read), 0);
    EXPECT_TRUE(read.empty());
}

TEST_F(GlobalDataTest, MalformedFieldsReadAsEmpty) {
    const std::vector<std::wstring> fields = {
        std::wstring(1024, L'F'),          // no terminator in the whole field
        L"NOT HEX AT ALL",                 // not hexadecimal
        L"0",                              // half a byte
        std::wstring(1, wchar_t(0xFFFF)),  // not even text
        Hex(L"C:\\Qelvo").substr(0, 20),   // a cut ciphertext
    };
    // Each text is written raw into both fields, each zeroed first and capped at its field's
    // length, so the 1024-character text leaves both without a terminator.
    for (const std::wstring& text : fields) {
        SCOPED_TRACE(testing::Message() << "field of " << text.size() << " characters");
        wchar_t* folder = Field(kGlobalProductFolderOffset);
        std::memset(folder, 0, kGlobalProductFolderChars * 2);
        std::memcpy(folder, text.data(), std::min<std::size_t>(text.size(), 1024) * 2);
        wchar_t* trace = Field(kGlobalTracePathOffset);
        std::memset(trace, 0, kGlobalTracePathChars * 2);
        std::memcpy(trace, text.data(), std::min<std::size_t>(text.size(), 512) * 2);
        // Starting from non-empty text proves a failed read clears its output rather than leaving
        // it.
        std::wstring read = L"stale";
        ASSERT_EQ(GlobalData().GetProductFolder(read), 0);
        EXPECT_TRUE(read.empty());
        read = L"stale";
        ASSERT_EQ(GlobalData().GetTraceFilePath(read), 0);
        EXPECT_TRUE(read.empty());
    }
    // Fields that lie outside the block, in part or whole, are not read at all.
    std::vector<unsigned char> block(kGlobalBlockSize, 0x41);
    // A 512-character field starting 10 bytes before the end, a field starting past the end, and a
    // null block all give empty text.
    EXPECT_TRUE(ReadGlobalField(block.data(), block.size(), kGlobalBlockSize - 10, 512).empty());
    EXPECT_TRUE(ReadGlobalField(block.data(), block.size(), kGlobalBlockSize + 2, 1).empty());
    EXPECT_TRUE(ReadGlobalField(nullptr, block.size(), 8, 1024).empty());
}

TEST_F(GlobalDataTest, TextsRoundTripWithAnotherProcess) {
    ASSERT_EQ(GlobalData::Open(), 0);
    const std::wstring names = L"global --block " + blockName_ + L" --mutex " + mutexName_;
    std::string output;
    // The child writes the folder through its own mapping of the named block and mutex; this
    // process then reads it back.
    ASSERT_EQ(RunQvtool(names + L" set product-folder \"C:\\Program Files\\Qelvo Suite\"", output), 0)
        << output;
    std::wstring folder;
    ASSERT_EQ(GlobalData().GetProductFolder(folder), 0);
    EXPECT_EQ(folder, L"C:\\Program Files\\Qelvo Suite");

    ASSERT_EQ(GlobalData().SetTraceFilePath(L"C:\\ProgramData\\Qelvo\\Log\\tr\u00e4ce.log"), 0);
    output.clear();
    ASSERT_EQ(RunQvtool(names + L" get trace-path", output), 0) << output;
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    // The child prints the path as UTF-8, so the 'ä' set here arrives as the two bytes C3 A4.
    EXPECT_EQ(output,
              "C:\\ProgramData\\Qelvo\\Log\\tr\xc3\xa4"
              "ce.log");
}

DWORD g_waitedMs = 0;
int g_waits = 0;
// Replaces the clock's wait: records the time asked for and always reports a time-out.
DWORD TimedOutWait(HANDLE, DWORD milliseconds) {
    g_waitedMs = milliseconds;
    ++g_waits;
    return WAIT_TIMEOUT;
}
constexpr qvn::Clock kTimedOutClock{.waitForObject = &TimedOutWait};

TEST_F(GlobalDataTest, MutexWaitsThreeSecondsAndATimeOutDoesNotStopTheAccess) {
    ASSERT_EQ(GlobalData::Open(), 0);
    qvn::SetClockForTesting(&kTimedOutClock);
    g_waits = 0;
    ASSERT_EQ(GlobalData().SetTraceFilePath(L"C:\\logs\\t.log"), 0);
    std::wstring path;
    ASSERT_EQ(GlobalData().GetTraceFilePath(path), 0);
    EXPECT_EQ(path, L"C:\\logs\\t.log");
    // One wait per access, the set and the get, each asking for 3000 ms.
    EXPECT_EQ(g_waits, 2);
    EXPECT_EQ(g_waitedMs, 3000u);

    // The mutex was never ours, so it was not released: another thread can still take it at once.
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, mutexName_.c_str());
    ASSERT_NE(mutex, nullptr);
    // Taking the mutex at once shows it was left free after both timed-out accesses.
    EXPECT_EQ(WaitForSingleObject(mutex, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    ReleaseMutex(mutex);
    CloseHandle(mutex);
}

TEST_F(GlobalDataTest, FailedOpenIsTriedAgainAtTheNextUse) {
    // A mapping under the mutex's name keeps the mutex from being created.
    HANDLE squatter =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, mutexName_.c_str());
    ASSERT_NE(squatter, nullptr);
    std::wstring path = L"stale";
    // With the mutex name held by a mapping, opening fails: the read returns E_FAIL with its
    // output cleared, and so does the write.
    EXPECT_EQ(GlobalData().GetTraceFilePath(path), E_FAIL);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(GlobalData().SetTraceFilePath(L"C:\\x.log"), E_FAIL);
    CloseHandle(squatter);

    // Once the name is free the next use opens the block and mutex again, so the earlier failure
    // is not remembered.
    ASSERT_EQ(GlobalData().SetTraceFilePath(L"C:\\x.log"), 0);
    ASSERT_EQ(GlobalData().GetTraceFilePath(path), 0);
    EXPECT_EQ(path, L"C:\\x.log");
}

TEST_F(GlobalDataTest, TracePathOutsideTheLogFolderIsReplacedByTheResolvedOne) {
    // The stand-in path module, already in the process, resolves the log folder and the file name.
    const std::wstring standin = testsupport::BuildPath(QV_PTL_STANDIN_RELATIVE) + L"\\ptl.qvm";
    ASSERT_NE(LoadLibraryW(standin.c_str()), nullptr);
    // Binds the path module already in the process without loading it through PathModule, so the
    // log folder can be resolved.
    PathModule::BindIfLoaded();
    std::wstring logFolder;
    ASSERT_TRUE(PathModule::GetFolderPath2(L"COMMON_APPDATA", L"LOG_FOLDER", logFolder, 1));
    const std::wstring resolved = logFolder + L"\\QvUninstTrace.log";

    // A file outside the log folder, a path that climbs out of it with "..", and an empty path are
    // each replaced by the resolved default, which is also written back into the block.
    for (const std::wstring& foreign :
         {std::wstring(L"C:\\windows\\win.ini"), logFolder + L"\\..\\x.log", std::wstring()}) {
        SCOPED_TRACE(foreign);
        ASSERT_EQ(GlobalData().SetTraceFilePath(foreign), 0);
        EXPECT_EQ(ResolveTraceFilePath(), resolved);
        std::wstring recorded;
        ASSERT_EQ(GlobalData().GetTraceFilePath(recorded), 0);
        EXPECT_EQ(recorded, resolved);
    }
    const std::wstring inside = logFolder + L"\\other.log";
    ASSERT_EQ(GlobalData().SetTraceFilePath(inside), 0);
    // A path inside the log folder is kept as recorded.
    EXPECT_EQ(ResolveTraceFilePath(), inside);
}

struct ChoiceCase {
    const wchar_t* recorded;
    const wchar_t* logFolder;
    const wchar_t* fileName;
    const wchar_t* expected;
    bool record;
};

TEST(TraceFilePathChoiceTest, RecordedPathCountsOnlyInsideTheLogFolder) {
    // A recorded path is kept when it lies under the log folder, even with different letter case,
    // a trailing backslash on the folder or a subfolder. A sibling folder whose name only starts
    // with the log folder's name, the folder itself and a UNC path fall back to folder plus file
    // name and set record. An empty log folder, or a file name that is empty or climbs out with
    // "..", gives empty text and leaves record false.
    const ChoiceCase cases[] = {
        {L"C:\\Data\\Log\\trace.log", L"C:\\Data\\Log", L"trace.log", L"C:\\Data\\Log\\trace.log", false},
        {L"c:\\data\\LOG\\other.log", L"C:\\Data\\Log\\", L"trace.log", L"c:\\data\\LOG\\other.log", false},
        {L"C:\\Data\\Log\\sub\\t.log", L"C:\\Data\\Log", L"trace.log", L"C:\\Data\\Log\\sub\\t.log", false},
        {L"", L"C:\\Data\\Log", L"trace.log", L"C:\\Data\\Log\\trace.log", true},
        {L"C:\\Windows\\win.ini", L"C:\\Data\\Log", L"trace.log", L"C:\\Data\\Log\\trace.log", true},
        {L"C:\\Data\\Log\\..\\secret.txt", L"C:\\Data\\Log", L"trace.log", L"C:\\Data\\Log\\trace.log", true},
        {L"C:\\Data\\Logs2\\trace.log", L"C:\\Data\\Log", L"trace.log", L"C:\\Data\\Log\\trace.log", true},
        {L"C:\\Data\\Log", L"C:\\Data\\Log", L"trace.log", L"C:\\Data\\Log\\trace.log", true},
        {L"\\\\server\\share\\x.log", L"C:\\Data\\Log", L"trace.log", L"C:\\Data\\Log\\trace.log", true},
        {L"C:\\Data\\Log\\trace.log", L"", L"trace.log", L"", false},
        {L"C:\\elsewhere.log", L"C:\\Data\\Log", L"..\\..\\x.log", L"", false},
        {L"C:\\elsewhere.log", L"C:\\Data\\Log", L"", L"", false},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "recorded " << c.recorded << " folder " << c.logFolder);
        // Record starts at the opposite of the expected value, so the check proves the function
        // sets it in every case.
        bool record = !c.record;
        EXPECT_EQ(ChooseTraceFilePath(c.recorded, c.logFolder, c.fileName, record), c.expected);
        EXPECT_EQ(record, c.record);
    }
}

TEST(TraceMaskCommandTest, SetsAndClearsOneBitOfTheSharedMask) {
    // Bit 3 is one no program of the product's tests traces with; the block lives while this view holds it.
    qvn::MemoryBufferExW mask;
    // Holding this view keeps the shared mask block alive between the qvtool runs, so each run
    // sees the same word.
    ASSERT_TRUE(mask.CreateShared(qvn::kTraceMaskBlockSize, false, qvn::kTraceMaskName));
    auto* word = static_cast<volatile std::uint32_t*>(mask.Data());
    std::string output;
    ASSERT_EQ(RunQvtool(L"tracemask set 3", output), 0) << output;
    // Bit 3 is the value 8; qvtool also prints the resulting mask in hexadecimal.
    EXPECT_NE(*word & 8u, 0u);
    EXPECT_EQ(std::stoul(output, nullptr, 16) & 8u, 8u);
    output.clear();
    ASSERT_EQ(RunQvtool(L"tracemask clear 3", output), 0) << output;
    EXPECT_EQ(*word & 8u, 0u);
    for (const wchar_t* wrong :
         {L"tracemask set 32", L"tracemask set x", L"tracemask get 3", L"tracemask flip"}) {
        output.clear();
        EXPECT_EQ(RunQvtool(wrong, output), 2) << wrong;
    }
}

}  // namespace

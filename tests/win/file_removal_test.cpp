// File removal under Wine: real deletions, real restart scheduling in the prefix's registry, real
// sharing violations from other processes. What Wine cannot show (file access lists, a
// non-administrator) is outside these tests; the retry waits run through the sleep seam.
#include "qvn/win/file_removal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "qvn/core/multi_string.h"
#include "qvn/core/path_rules.h"
#include "qvn/core/pending_renames.h"
#include "qvn/core/restart_files.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"

namespace qvn {
namespace {

// The held path is everything after this switch up to the end of the command line, so it must be
// the last argument and is taken unquoted, spaces included.
constexpr wchar_t kHoldOpenSwitch[] = L"--qv-hold-open=";
constexpr wchar_t kWaitSwitch[] = L"--qv-wait";
// The helper appends its own process id to this prefix, and the parent creates the event under
// that name before the helper runs, so each helper has its own event.
constexpr wchar_t kReadyEventPrefix[] = L"Local\\qvtest_removal_ready_";
// The folder after this switch also runs to the end of the command line; the exit code of
// ScheduleForRestart becomes the process exit code.
constexpr wchar_t kScheduleSwitch[] = L"--qv-schedule-restart=";

// The first half of the restart cycle (tests/win/restart_cycle.sh): makes a folder with two files that
// resist deletion while this process holds them open without FILE_SHARE_DELETE, and schedules both and
// then the folders for the next start. Exits 0 when all four were scheduled.
int ScheduleForRestart(const std::wstring& folder) {
    // One tool serves all four schedulings, so all of them go through the same restart mechanism.
    FileRemovalTool tool;
    // Creating the inner folder also creates the outer one; exit code 2 tells a setup failure
    // apart from a scheduling failure, which gives 1.
    if (!FileRemovalTool::CreateFolderTree(folder + L"\\inner")) return 2;
    bool ok = true;
    for (const wchar_t* name : {L"\\a.dll", L"\\inner\\b.sys"}) {
        const std::wstring path = folder + name;
        // The handle lives only for this loop pass, so each file is held without FILE_SHARE_DELETE
        // exactly while its scheduling call runs.
        UniqueFile file{
            CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr)};
        // `ok` comes last so each scheduling call still runs after an earlier failure instead of
        // being skipped by short-circuiting.
        ok = file && tool.ScheduleDeleteOnRestart(path) && ok;
    }
    // The inner folder is scheduled after its file and before its parent, so a list carried out in
    // order empties each folder before it is removed.
    ok = tool.ScheduleFolderRemovalOnRestart(folder + L"\\inner") && ok;
    ok = tool.ScheduleFolderRemovalOnRestart(folder) && ok;
    return ok ? 0 : 1;
}

// Helper modes of this program, started by the tests below as a second process: hold a file open
// without FILE_SHARE_DELETE, or just keep running (as a running executable). Either signals the
// ready event named after its own process id and waits until the test ends it.
const bool kHelperMode = [] {
    // The lambda runs during static initialization, before the test runner starts, so a helper
    // process never runs any test: it exits or sleeps here.
    const std::wstring commandLine = GetCommandLineW();
    const std::size_t schedule = commandLine.find(kScheduleSwitch);
    if (schedule != std::wstring::npos) {
        ExitProcess(
            static_cast<UINT>(ScheduleForRestart(commandLine.substr(schedule + wcslen(kScheduleSwitch)))));
    }
    const std::size_t hold = commandLine.find(kHoldOpenSwitch);
    // `--qv-wait` alone is the running-executable mode: no file is opened and the process just
    // signals and stays alive.
    const bool wait = commandLine.find(kWaitSwitch) != std::wstring::npos;
    // Neither switch: this is the normal test run, and kHelperMode stays false.
    if (hold == std::wstring::npos && !wait) return false;
    UniqueFile file;
    if (hold != std::wstring::npos) {
        const std::wstring path = commandLine.substr(hold + wcslen(kHoldOpenSwitch));
        // Read access with FILE_SHARE_READ only, so the test's DeleteFileW fails with a sharing
        // violation while this handle is open.
        file.Reset(
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        // Exit code 3 (and 4 below) ends the helper before the event is set, so the parent's wait
        // sees the process end and ready() is false.
        if (!file) ExitProcess(3);
    }
    const std::wstring eventName = kReadyEventPrefix + std::to_wstring(GetCurrentProcessId());
    // The parent created this event before resuming the helper, so a failed open means the helper
    // was not started by HelperProcess.
    UniqueHandle ready{OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str())};
    if (!ready) ExitProcess(4);
    SetEvent(ready.get());
    // The helper stays here holding its handle until TerminateProcess; the return is not reached
    // in helper mode.
    Sleep(INFINITE);
    return true;
}();

// Counters of the sleep seam, reset in SetUp; with CountingSleep installed, retry waits cost no
// time and can be checked by number and total.
int g_sleepCalls = 0;
DWORD g_sleptMs = 0;
void CountingSleep(DWORD milliseconds) {
    ++g_sleepCalls;
    g_sleptMs += milliseconds;
}

// Path of this test executable, used to start helper copies of itself; a path of MAX_PATH
// characters or more would come back truncated.
std::wstring ModulePath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// Writes through the long-path prefix so files deeper than 260 characters can be made;
// CREATE_ALWAYS truncates, and share mode 0 blocks others while writing.
bool WriteFileText(const std::wstring& path, const std::string& content) {
    UniqueFile file{
        CreateFileW(WithLongPathPrefix(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
    DWORD written = 0;
    return file &&
           WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

// Reads 4096-byte chunks until ReadFile reports zero bytes; a file that cannot be opened yields an
// empty string, and no long-path prefix is added.
std::string ReadFileText(const std::wstring& path) {
    UniqueFile file{
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)};
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (file && ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        content.append(buffer, read);
    return content;
}

// True for files and folders alike; the long-path prefix lets this check paths over 260
// characters.
bool Exists(const std::wstring& path) {
    return GetFileAttributesW(WithLongPathPrefix(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The process holds one of the files below until the test ends it.
class HelperProcess {
  public:
    // The program path is quoted as argv[0]; CreateProcessW needs a writable command-line buffer,
    // hence `data()` on a non-const string.
    HelperProcess(const std::wstring& program, const std::wstring& arguments) {
        std::wstring commandLine = L"\"" + program + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                            nullptr, nullptr, &startup, &info)) {
            // On failure process_ stays empty, so End() does nothing and ready() is false.
            return;
        }
        process_.Reset(info.hProcess);
        UniqueHandle thread{info.hThread};
        const std::wstring eventName = kReadyEventPrefix + std::to_wstring(info.dwProcessId);
        // Created while the child is still suspended, so the event exists before the helper calls
        // OpenEventW; it is manual-reset and starts unset.
        UniqueHandle ready{CreateEventW(nullptr, TRUE, FALSE, eventName.c_str())};
        ResumeThread(thread.get());
        // The wait ends on the event (index 0, ready) or on the process ending first (index 1, not
        // ready); a 30-second timeout also leaves ready_ false.
        HANDLE waits[] = {ready.get(), process_.get()};
        ready_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
    }
    ~HelperProcess() { End(); }
    // Ending is idempotent: after Reset the handle is empty and a second call, including the
    // destructor's, returns at once.
    void End() {
        if (!process_) return;
        TerminateProcess(process_.get(), 0);
        // Waiting for the process to end makes sure its held file handle is released before the
        // test deletes its folder.
        WaitForSingleObject(process_.get(), 30000);
        process_.Reset();
    }
    bool ready() const { return ready_; }

  private:
    UniqueHandle process_;
    bool ready_ = false;
};

// The pending-rename value, as entries.
constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// A REG_MULTI_SZ of source/destination pairs; an empty destination marks a deletion.
constexpr wchar_t kPendingValue[] = L"PendingFileRenameOperations";

// nullopt means the key or value could not be read, which keeps an absent value apart from an
// empty one when the list is restored.
std::optional<Bytes> ReadPendingValue() {
    UniqueHKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), kPendingValue, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The first query only reports the size; the buffer is then filled and cut to the size the
    // second query returns.
    Bytes data(size);
    if (RegQueryValueExW(key.get(), kPendingValue, nullptr, nullptr, data.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    data.resize(size);
    return data;
}

// Restores a value read by ReadPendingValue; nullopt deletes the value so an absent list stays
// absent. An ASSERT failure returns only from this helper.
void WritePendingValue(const std::optional<Bytes>& data) {
    UniqueHKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_SET_VALUE, key.Put()), ERROR_SUCCESS);
    if (!data) {
        RegDeleteValueW(key.get(), kPendingValue);
        return;
    }
    ASSERT_EQ(RegSetValueExW(key.get(), kPendingValue, 0, REG_MULTI_SZ, data->data(),
                             static_cast<DWORD>(data->size())),
              ERROR_SUCCESS);
}

// Absent or unreadable value gives no entries.
std::vector<std::u16string> PendingEntries() {
    const std::optional<Bytes> data = ReadPendingValue();
    return data ? PendingRenameEntries(*data) : std::vector<std::u16string>{};
}

// The scheduled deletions (sources with an empty destination) below the folder.
std::vector<std::wstring> ScheduledDeletionsUnder(const std::wstring& folder) {
    const std::vector<std::u16string> entries = PendingEntries();
    // Lowercased with a trailing backslash, so matching ignores ASCII case and a sibling such as
    // C:\qvtest_1_1X is not taken as below C:\qvtest_1_1.
    const std::wstring prefix = AsciiLowerCase(Utf16ToWide(ScheduledDeletionSource(folder)) + L"\\");
    std::vector<std::wstring> found;
    // Walks the entries as pairs; `i + 1 < size` drops a trailing unpaired entry.
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        const std::wstring source = Utf16ToWide(entries[i]);
        // Only pairs with an empty destination count; renames under the folder are left out.
        if (entries[i + 1].empty() && AsciiLowerCase(source).starts_with(prefix)) found.push_back(source);
    }
    return found;
}

class FileRemovalTest : public ::testing::Test {
  protected:
    // The static counter gives each test a folder of its own, e.g. C:\qvtest_1234_3 for the third
    // test of process 1234.
    void SetUp() override {
        static int counter = 0;
        root_ = L"C:\\qvtest_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_));
        // Captured before the test touches the list, so tests can put the machine's pending list
        // back as it was.
        savedPending_ = ReadPendingValue();
        g_sleepCalls = 0;
        g_sleptMs = 0;
        // From here on, retry waits inside file removal go to CountingSleep instead of really
        // sleeping.
        SetFileRemovalSleepForTesting(&CountingSleep);
    }
    void TearDown() override {
        // The seam is removed before cleanup, so TearDown's own removal waits for real.
        SetFileRemovalSleepForTesting(nullptr);
        // Whatever a test scheduled under its folder must not be carried out by a later restart.
        tool_.CancelScheduledDelete(root_, true);
        (void)tool_.DeleteFolderTree(root_, false);
    }

    std::wstring root_;
    // Pending list as it was before the test; absent stays nullopt.
    std::optional<Bytes> savedPending_;
    FileRemovalTool tool_;
};

// With attribute bits passed in, IsLinkFolder judges from those bits alone, so directory plus
// reparse point counts as a link without any real link on disk.
TEST_F(FileRemovalTest, ExistenceOfFilesFoldersAndMissingPaths) {
    ASSERT_TRUE(WriteFileText(root_ + L"\\f.txt", "x"));
    bool isFolder = true;
    EXPECT_TRUE(FileRemovalTool::PathExists(root_ + L"\\f.txt", &isFolder));
    EXPECT_FALSE(isFolder);
    EXPECT_TRUE(FileRemovalTool::PathExists(root_, &isFolder));
    EXPECT_TRUE(isFolder);
    EXPECT_FALSE(FileRemovalTool::PathExists(root_ + L"\\missing", &isFolder));
    EXPECT_FALSE(FileRemovalTool::IsLinkFolder(root_));
    EXPECT_TRUE(
        FileRemovalTool::IsLinkFolder(root_, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
}

// Read-only files are removed at once, with no restart needed, both alone and inside a tree.
TEST_F(FileRemovalTest, ReadOnlyFilesGoAtOnceAloneAndInsideTrees) {
    const std::wstring file = root_ + L"\\ro.txt";
    ASSERT_TRUE(WriteFileText(file, "x"));
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_FALSE(DeleteFileW(file.c_str()));  // Wine refuses it as Windows does
    bool needsRestart = true;
    EXPECT_TRUE(tool_.DeleteFileOrSchedule(file, needsRestart));
    EXPECT_FALSE(needsRestart);
    EXPECT_FALSE(Exists(file));
    // The file is gone, so a second call reports failure instead of scheduling anything.
    EXPECT_FALSE(tool_.DeleteFileOrSchedule(file, needsRestart));  // nothing there to delete

    const std::wstring tree = root_ + L"\\tree";
    // keep.me is created here as a folder, so the exclusion names match folders as well as files.
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree + L"\\a\\b\\keep.me"));
    ASSERT_TRUE(WriteFileText(tree + L"\\a\\b\\ro.dll", "x"));
    ASSERT_TRUE(SetFileAttributesW((tree + L"\\a\\b\\ro.dll").c_str(), FILE_ATTRIBUTE_READONLY));
    // A read-only folder in the path must not stop removal of what lies below it.
    ASSERT_TRUE(
        SetFileAttributesW((tree + L"\\a").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_TRUE(WriteFileText(tree + L"\\top.txt", "x"));
    // Mixed case on disk against lowercase exclusions shows that names are matched regardless of
    // case.
    ASSERT_TRUE(WriteFileText(tree + L"\\Keep.Me.Too", "x"));

    // Excluded names stay at every level, with the folders that hold them.
    const FileNameSet exclusions = {L"keep.me", L"keep.me.too"};
    // False because excluded entries, and the folders that hold them, remain.
    EXPECT_FALSE(tool_.DeleteFolderTree(tree, false, &exclusions));
    EXPECT_TRUE(Exists(tree + L"\\a\\b\\keep.me"));
    EXPECT_TRUE(Exists(tree + L"\\Keep.Me.Too"));
    EXPECT_FALSE(Exists(tree + L"\\a\\b\\ro.dll"));
    EXPECT_FALSE(Exists(tree + L"\\top.txt"));

    // Without exclusions the same tree goes completely.
    EXPECT_TRUE(tool_.DeleteFolderTree(tree, false));
    EXPECT_FALSE(Exists(tree));
    // A tree that no longer exists counts as success.
    EXPECT_TRUE(tool_.DeleteFolderTree(tree, false));  // already gone
}

// As the results show, the second argument takes subfolders too and the last keeps the folder
// itself.
TEST_F(FileRemovalTest, ContentsOnlyAndNonRecursive) {
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\c\\sub"));
    ASSERT_TRUE(WriteFileText(root_ + L"\\c\\f.txt", "x"));
    ASSERT_TRUE(WriteFileText(root_ + L"\\c\\sub\\g.txt", "x"));
    // Without subfolders only f.txt goes; sub and its file stay.
    EXPECT_TRUE(tool_.DeleteFolderContents(root_ + L"\\c", false, false, nullptr, true));
    EXPECT_FALSE(Exists(root_ + L"\\c\\f.txt"));
    EXPECT_TRUE(Exists(root_ + L"\\c\\sub\\g.txt"));
    EXPECT_TRUE(tool_.DeleteFolderContents(root_ + L"\\c", true, false, nullptr, true));
    EXPECT_FALSE(Exists(root_ + L"\\c\\sub"));
    EXPECT_TRUE(Exists(root_ + L"\\c"));
    // Keeping the folder switched off: the now empty folder itself is removed.
    EXPECT_TRUE(tool_.DeleteFolderContents(root_ + L"\\c", true, false, nullptr, false));
    EXPECT_FALSE(Exists(root_ + L"\\c"));
    // The folder is gone, so clearing its contents fails.
    EXPECT_FALSE(tool_.DeleteFolderContents(root_ + L"\\c", true, false, nullptr, true));
}

TEST_F(FileRemovalTest, FileHeldOpenWithoutShareDeleteIsScheduledForTheRestart) {
    const std::wstring file = root_ + L"\\held.dll";
    ASSERT_TRUE(WriteFileText(file, "held"));
    // A second copy of this program holds the file without FILE_SHARE_DELETE until End().
    HelperProcess holder(ModulePath(), kHoldOpenSwitch + file);
    ASSERT_TRUE(holder.ready());
    // Cleared first so the check below sees the error of this DeleteFileW and nothing earlier.
    SetLastError(0);
    ASSERT_FALSE(DeleteFileW(file.c_str()));
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    bool needsRestart = false;
    EXPECT_TRUE(tool_.DeleteFileOrSchedule(file, needsRestart));
    EXPECT_TRUE(needsRestart);
    // Ten attempts, each followed by a 100 ms wait.
    EXPECT_EQ(g_sleepCalls, 10);
    EXPECT_EQ(g_sleptMs, 1000u);

    // Whichever name the file has now (the rename is refused while the file is open without
    // FILE_SHARE_DELETE on Windows), exactly that name is scheduled.
    const std::wstring renamed = root_ + L"\\_reboot_held.dll";
    // Exactly one of the two names exists, so the expected list holds exactly one entry.
    std::vector<std::wstring> expected;
    if (Exists(file)) expected.push_back(Utf16ToWide(ScheduledDeletionSource(file)));
    if (Exists(renamed)) expected.push_back(Utf16ToWide(ScheduledDeletionSource(renamed)));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ScheduledDeletionsUnder(root_), expected);
    // Ended before TearDown, so the held handle is closed and the folder can be removed.
    holder.End();
}

TEST_F(FileRemovalTest, RunningExecutableIsRenamedWithTheMarkerAndScheduled) {
    const std::wstring program = root_ + L"\\running.exe";
    // A copy is run so the running image lives inside the test folder and can be targeted for
    // deletion.
    ASSERT_TRUE(CopyFileW(ModulePath().c_str(), program.c_str(), FALSE));
    HelperProcess running(program, kWaitSwitch);
    ASSERT_TRUE(running.ready());
    // A running image resists deletion, so DeleteFileOrSchedule has to rename and schedule it.
    ASSERT_FALSE(DeleteFileW(program.c_str()));

    bool needsRestart = false;
    EXPECT_TRUE(tool_.DeleteFileOrSchedule(program, needsRestart));
    EXPECT_TRUE(needsRestart);
    const std::wstring renamed = root_ + L"\\_reboot_running.exe";
    EXPECT_FALSE(Exists(program));
    ASSERT_TRUE(Exists(renamed));
    EXPECT_EQ(ScheduledDeletionsUnder(root_),
              (std::vector<std::wstring>{Utf16ToWide(ScheduledDeletionSource(renamed))}));

    // A name that carries the marker already keeps it: no second marker, one scheduling of its own path.
    WritePendingValue(savedPending_);
    // The list was restored just above, so only this call's scheduling is counted.
    EXPECT_TRUE(tool_.DeleteFileOrSchedule(renamed, needsRestart));
    EXPECT_TRUE(needsRestart);
    EXPECT_TRUE(Exists(renamed));
    // The marker is not added twice.
    EXPECT_FALSE(Exists(root_ + L"\\_reboot__reboot_running.exe"));
    EXPECT_EQ(ScheduledDeletionsUnder(root_),
              (std::vector<std::wstring>{Utf16ToWide(ScheduledDeletionSource(renamed))}));
    // The running copy is ended so TearDown can delete its file.
    running.End();
}

TEST_F(FileRemovalTest, CancellingDropsOnlyOurPairsExactlyOrByPartialMatch) {
    // A read-only file resists a single DeleteFileW, so ScheduleDeleteOnRestart schedules it.
    const std::wstring a = root_ + L"\\a.sys", b = root_ + L"\\b.sys", c = root_ + L"\\dir\\c.sys";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\dir"));
    for (const std::wstring& path : {a, b, c}) {
        ASSERT_TRUE(WriteFileText(path, "x"));
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    // Someone else's rename of a path that starts like ours, and someone else's deletion.
    const std::u16string foreignFrom = ScheduledDeletionSource(a + L".new");
    // A non-empty destination makes this pair a rename, which no deletion cancel may touch.
    const std::u16string foreignTo = u"!" + ScheduledDeletionSource(a);
    // root_ with X appended is a sibling folder whose path merely starts with root_'s text.
    const std::u16string foreignDeletion = ScheduledDeletionSource(root_ + L"X\\other.tmp");
    std::vector<std::u16string> before = PendingEntries();
    // Two foreign pairs appended: foreignFrom to foreignTo, and foreignDeletion with an empty
    // destination.
    before.insert(before.end(), {foreignFrom, foreignTo, foreignDeletion, u""});
    WritePendingValue(JoinMultiStringUnits(before));

    for (const std::wstring& path : {a, b, c}) EXPECT_TRUE(tool_.ScheduleDeleteOnRestart(path));
    const auto src = [](const std::wstring& p) { return Utf16ToWide(ScheduledDeletionSource(p)); };
    // Our three deletions follow the foreign pairs, in scheduling order.
    ASSERT_EQ(ScheduledDeletionsUnder(root_), (std::vector<std::wstring>{src(a), src(b), src(c)}));

    // A lowercase path still matches, so exact matching ignores ASCII case.
    EXPECT_TRUE(tool_.CancelScheduledDelete(AsciiLowerCase(a), false));
    EXPECT_EQ(ScheduledDeletionsUnder(root_), (std::vector<std::wstring>{src(b), src(c)}));
    // Partial matching drops every deletion below the folder, here c.sys, given in a different
    // case.
    EXPECT_TRUE(tool_.CancelScheduledDelete(root_ + L"\\DIR", true));
    EXPECT_EQ(ScheduledDeletionsUnder(root_), (std::vector<std::wstring>{src(b)}));
    EXPECT_TRUE(tool_.CancelScheduledDelete(b, false));
    EXPECT_TRUE(ScheduledDeletionsUnder(root_).empty());
    // The foreign pairs are intact and the list ends as it began.
    EXPECT_EQ(PendingEntries(), before);

    // With our pairs gone and the original list restored, cancelling a path no longer listed still
    // reports success.
    WritePendingValue(savedPending_);
    EXPECT_TRUE(tool_.CancelScheduledDelete(a, false));  // nothing left to cancel
}

TEST_F(FileRemovalTest, MalformedPendingListIsReadAndForeignEntriesSurvive) {
    const std::u16string ours = ScheduledDeletionSource(root_ + L"\\x.dll");
    const std::u16string theirs = ScheduledDeletionSource(root_ + L"\\y.dll");
    // No closing NUL and a stray odd byte.
    Bytes data = JoinMultiStringUnits({ours, u"", theirs, u""});
    // The last two bytes, the closing UTF-16 NUL of the list, are cut off.
    data.resize(data.size() - 2);
    // One extra byte makes the data length odd.
    data.push_back(0x41);
    WritePendingValue(data);
    EXPECT_TRUE(tool_.CancelScheduledDelete(root_ + L"\\x.dll", false));
    // Our pair is gone; the foreign pair survives intact despite the damaged ending.
    EXPECT_EQ(PendingEntries(), (std::vector<std::u16string>{theirs, u""}));
    // The damaged value is replaced by the saved list so nothing malformed is left behind.
    WritePendingValue(savedPending_);
}

TEST_F(FileRemovalTest, PathsLongerThan260Characters) {
    std::wstring deep = root_;
    while (deep.size() < 300) deep += L"\\" + std::wstring(40, L'd');
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(deep));
    const std::wstring file = deep + L"\\long.txt";
    ASSERT_GT(file.size(), 260u);
    ASSERT_TRUE(WriteFileText(file, "x"));
    bool isFolder = true;
    EXPECT_TRUE(FileRemovalTool::PathExists(file, &isFolder));
    EXPECT_FALSE(isFolder);
    bool needsRestart = true;
    EXPECT_TRUE(tool_.DeleteFileOrSchedule(file, needsRestart));
    EXPECT_FALSE(Exists(file));
    ASSERT_TRUE(WriteFileText(file, "x"));
    // Removing the first 40-character folder under root_ takes the whole deep chain with it.
    EXPECT_TRUE(tool_.DeleteFolderTree(root_ + L"\\" + std::wstring(40, L'd'), false));
    EXPECT_FALSE(Exists(deep));
}

TEST_F(FileRemovalTest, CreateFolderTreeStopsAtAFileInTheWay) {
    // A trailing backslash is accepted.
    EXPECT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\x\\y\\z\\"));
    // A tree that already exists is success.
    EXPECT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\x\\y"));
    ASSERT_TRUE(WriteFileText(root_ + L"\\file", "x"));
    // A file where a folder is needed makes creation fail.
    EXPECT_FALSE(FileRemovalTool::CreateFolderTree(root_ + L"\\file\\sub"));
}

TEST_F(FileRemovalTest, UniqueNamesAreEightDigitsAndFree) {
    // 8 digits plus ".tmp" give 12 characters; the fourth argument chooses a bare name here.
    const std::wstring name = tool_.MakeUniqueFileName(root_, L"tmp", true, false);
    ASSERT_EQ(name.size(), 12u);
    EXPECT_TRUE(
        std::all_of(name.begin(), name.begin() + 8, [](wchar_t c) { return c >= L'0' && c <= L'9'; }));
    EXPECT_EQ(name.substr(8), L".tmp");
    // With the first draw taken, the next call must pick another name.
    ASSERT_TRUE(WriteFileText(root_ + L"\\" + name, "x"));
    const std::wstring full = tool_.MakeUniqueFileName(root_, L"tmp", true, true);
    // With the fourth argument true the full path comes back: root_, a backslash and the
    // 12-character name.
    EXPECT_EQ(full.size(), root_.size() + 13);
    EXPECT_NE(full.substr(root_.size() + 1), name);
    // No extension asked for: just the eight digits.
    EXPECT_EQ(tool_.MakeUniqueFileName(root_, L"", false, false).size(), 8u);
    // In a folder that does not exist, an empty string is returned.
    EXPECT_EQ(tool_.MakeUniqueFileName(root_ + L"\\missing", L"tmp", true, true), L"");
}

TEST_F(FileRemovalTest, ProfileSectionsRoundTripAndOverlongTextIsNotWritten) {
    const std::wstring ini = root_ + L"\\test.ini";
    // The blank line is dropped on the way; the read below returns the lines joined by newlines
    // without a trailing one.
    EXPECT_TRUE(tool_.WriteProfileSection(ini, L"rename", L"NUL=C:\\A\n\nNUL=C:\\B\n"));
    std::wstring text;
    EXPECT_TRUE(tool_.ReadProfileSection(ini, L"rename", text));
    EXPECT_EQ(text, L"NUL=C:\\A\nNUL=C:\\B");
    // 31999 characters are refused, and the earlier section is left as it was.
    EXPECT_FALSE(tool_.WriteProfileSection(ini, L"rename", std::wstring(31999, L'x')));
    EXPECT_TRUE(tool_.ReadProfileSection(ini, L"rename", text));
    EXPECT_EQ(text, L"NUL=C:\\A\nNUL=C:\\B");
    // Writing empty text removes the section, so reading it fails.
    EXPECT_TRUE(tool_.WriteProfileSection(ini, L"rename", L""));
    EXPECT_FALSE(tool_.ReadProfileSection(ini, L"rename", text));
}

// The Unix path of a Windows path in the prefix, through Wine's own export.
std::string UnixPathOf(const std::wstring& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    // Looked up at run time; where kernel32 has no such export the result is an empty string.
    const auto toUnix = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* name = toUnix(path.c_str());
    if (name == nullptr) return {};
    std::string result = name;
    // The returned buffer is released on the process heap.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs /bin/ln on the Linux side: Wine starts a Unix program given by its "\\?\unix" path.
bool MakeUnixLink(const std::string& target, const std::string& link) {
    // Both ends must lie inside the prefix: Wine deletes through links, so a link that reaches the host
    // is never made.
    const std::string drive = UnixPathOf(L"C:\\");
    // Drive is the Unix path of C:\; both ends must begin with it, or no link is made.
    if (drive.empty() || !target.starts_with(drive) || !link.starts_with(drive)) return false;
    std::wstring commandLine = L"/bin/ln -s \"" + Utf8ToWide(target) + L"\" \"" + Utf8ToWide(link) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(L"\\\\?\\unix\\bin\\ln", commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &info)) {
        return false;
    }
    UniqueHandle process{info.hProcess};
    UniqueHandle thread{info.hThread};
    // ln's own result is not checked; callers confirm the link through WaitUntil.
    WaitForSingleObject(process.get(), 30000);
    return true;
}

// A Unix program started from Wine may still be running when its handle reports it ended: wait for the
// effect itself.
bool WaitUntil(bool (*done)(const std::wstring&), const std::wstring& path) {
    // Up to 1000 checks 10 ms apart, about ten seconds before giving up.
    for (int i = 0; i < 1000; ++i) {
        if (done(path)) return true;
        Sleep(10);
    }
    return false;
}

TEST_F(FileRemovalTest, UnixLinkToAFolderInsideATreeIsNeitherEnteredNorDeleted) {
    const std::wstring target = root_ + L"\\target";
    const std::wstring tree = root_ + L"\\tree";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(target));
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree + L"\\sub"));
    ASSERT_TRUE(WriteFileText(target + L"\\precious.txt", "keep"));
    ASSERT_TRUE(WriteFileText(tree + L"\\sub\\f.txt", "x"));
    const std::string unixTarget = UnixPathOf(target);
    ASSERT_FALSE(unixTarget.empty());
    ASSERT_TRUE(MakeUnixLink(unixTarget, UnixPathOf(tree) + "/sub/link"));
    const std::wstring link = tree + L"\\sub\\link";
    ASSERT_TRUE(WaitUntil([](const std::wstring& p) { return Exists(p); }, link)) << "the link was not made";
    const DWORD attributes = GetFileAttributesW(link.c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << "the link was not made";
    // The link must appear to Windows code as a directory that is a reparse point, or the test
    // would not exercise link handling.
    ASSERT_EQ(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));

    EXPECT_TRUE(FileRemovalTool::IsLinkFolder(link));
    // A link folder does not count as an existing path.
    EXPECT_FALSE(FileRemovalTool::PathExists(link));
    // Through the link itself, and through the tree that holds it.
    EXPECT_FALSE(tool_.DeleteFolderTree(link, true));
    EXPECT_FALSE(tool_.DeleteFolderContents(link, true, true, nullptr, true));
    EXPECT_FALSE(tool_.DeleteFolderTree(tree, false));
    EXPECT_TRUE(Exists(link));
    // The real file beside the link is still removed, so the tree is processed up to the link.
    EXPECT_FALSE(Exists(tree + L"\\sub\\f.txt"));
    EXPECT_EQ(ReadFileText(target + L"\\precious.txt"), "keep");
    // A link left in the tree is not a reason to schedule anything of the target.
    EXPECT_TRUE(ScheduledDeletionsUnder(target).empty());

    // Wine would delete through the link, so the link itself goes from the Linux side.
    std::wstring commandLine = L"/bin/rm \"" + Utf8ToWide(UnixPathOf(tree) + "/sub/link") + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // rm runs on the Unix side so the link is removed without anything being deleted through it.
    ASSERT_TRUE(CreateProcessW(L"\\\\?\\unix\\bin\\rm", commandLine.data(), nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &info));
    UniqueHandle process{info.hProcess};
    UniqueHandle thread{info.hThread};
    WaitForSingleObject(process.get(), 30000);
    // Waits for the effect, since the handle can report the end before rm has finished.
    EXPECT_TRUE(WaitUntil([](const std::wstring& p) { return !Exists(p); }, link));
    EXPECT_EQ(ReadFileText(target + L"\\precious.txt"), "keep");
}

// Every protected folder, through every disguise, is refused and found intact.
std::vector<std::wstring> Listing(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    UniqueFindHandle find{FindFirstFileW((folder + L"\\*").c_str(), &entry)};
    if (!find) return names;
    do names.push_back(entry.cFileName);
    while (FindNextFileW(find.get(), &entry));
    return names;
}

// Empty when the variable is unset or needs MAX_PATH characters or more, where the return value is
// the required size.
std::wstring Env(const wchar_t* name) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? buffer : L"";
}

TEST_F(FileRemovalTest, ProtectedFoldersAreRefusedWhateverPathLeadsThere) {
    wchar_t windows[MAX_PATH] = {}, system[MAX_PATH] = {}, wow64[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    // Without a WoW64 folder the buffer stays empty and is not added below.
    GetSystemWow64DirectoryW(wow64, MAX_PATH);
    const std::wstring profile = Env(L"USERPROFILE");
    std::wstring users, name;
    // The parent of the profile is the folder that holds every profile.
    FileRemovalTool::SplitPath(profile, users, name);
    std::vector<std::wstring> folders = {
        L"C:\\", windows, system,        Env(L"ProgramFiles"), Env(L"ProgramFiles(x86)"), Env(L"ProgramData"),
        users,   profile, Env(L"PUBLIC")};
    if (wow64[0] != L'\0') folders.push_back(wow64);
    // Unset variables gave empty strings; they are dropped so no empty path is tested.
    std::erase(folders, std::wstring());
    // At least 8 of the up to 10 folders must be found.
    ASSERT_GE(folders.size(), 8u);

    const std::wstring detour = root_.substr(3);  // "qvtest_..." under C:\ .
    for (const std::wstring& folder : folders) {
        // Drops "C:\", so rest is empty for the drive root itself; e.g. C:\windows gives windows
        // and the detour C:\qvtest_1_1\..\windows.
        const std::wstring rest = folder.substr(3);
        wchar_t shortName[MAX_PATH] = {};
        GetShortPathNameW(folder.c_str(), shortName, MAX_PATH);
        std::wstring slashed = folder;
        std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
        const std::vector<std::wstring> disguises = {
            folder,
            folder + L"\\\\",
            AsciiLowerCase(folder),
            L"\\\\?\\" + folder,
            L"C:\\" + detour + L"\\..\\" + rest,
            L"C:\\" + detour + L"\\..\\.\\" + rest + L"\\.",
            slashed + L"/",
            shortName,
            folder + (rest.empty() ? L"" : L"\\sub\\.."),
        };
        // A non-empty listing proves the folder exists, and is the baseline for the check after
        // the attempts.
        const std::vector<std::wstring> before = Listing(folder);
        ASSERT_FALSE(before.empty()) << folder;
        for (const std::wstring& path : disguises) {
            // A failed short-name lookup leaves an empty entry, which is skipped.
            if (path.empty()) continue;
            EXPECT_FALSE(tool_.DeleteFolderTree(path, false)) << path;
            EXPECT_FALSE(tool_.DeleteFolderContents(path, false, false, nullptr, true)) << path;
            EXPECT_FALSE(tool_.DeleteFolderContents(path, true, false, nullptr, false)) << path;
        }
        const std::vector<std::wstring> after = Listing(folder);
        // Each entry listed before the attempts must still be there after them.
        for (const std::wstring& entry : before) {
            EXPECT_NE(std::find(after.begin(), after.end(), entry), after.end()) << folder << "\\" << entry;
        }
    }
    // The folder that holds every profile is refused too, and a folder of ours beside them is not.
    EXPECT_FALSE(tool_.DeleteFolderTree(users + L"\\..\\" + users.substr(3), false));
    EXPECT_TRUE(tool_.DeleteFolderTree(root_, false));
    // Recreated so TearDown has its folder.
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_));
}

// Windows 9x, presented through the version seam: restart files in a fake Windows folder and drive root.
BOOL WINAPI Windows98(LPOSVERSIONINFOW info) {
    // Version 4.10 on the 9x platform, as Windows 98 reports it.
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 10;
    info->dwBuildNumber = 2222;
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    return TRUE;
}

TEST_F(FileRemovalTest, Windows9xSchedulesThroughWininitAndTheAutoexecChain) {
    // The seam is set only while tool9x is constructed and reset right after, so the tool keeps
    // the 9x platform it was built with and later tests see the real version.
    SetWindowsVersionSeamsForTesting(&Windows98, nullptr);
    ResetWindowsVersionForTesting();
    FileRemovalTool tool9x;
    SetWindowsVersionSeamsForTesting(nullptr, nullptr);
    ResetWindowsVersionForTesting();
    // Confirms the tool took the 9x path.
    ASSERT_EQ(tool9x.isNtPlatform, 0u);

    const std::wstring drive = root_ + L"\\drive\\";
    const std::wstring windows = root_ + L"\\drive\\WINDOWS";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(windows));
    // Restart files go to these fake Windows and drive folders instead of the real ones.
    SetWindows9xFoldersForTesting(windows.c_str(), drive.c_str());
    const std::string userAutoexec = "SET PATH=C:\\DOS\r\n";
    ASSERT_TRUE(WriteFileText(drive + L"Autoexec.bat", userAutoexec));

    const std::wstring a = root_ + L"\\a.vxd", b = root_ + L"\\b.vxd";
    for (const std::wstring& path : {a, b}) {
        ASSERT_TRUE(WriteFileText(path, "x"));
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    EXPECT_TRUE(tool9x.ScheduleDeleteOnRestart(a));
    const std::string chain = ReadFileText(drive + L"Autoexec.bat");
    // The user's Autoexec.bat is kept as Autoexec.new, and Autoexec.bat is replaced by the chain
    // text.
    EXPECT_EQ(ReadFileText(drive + L"Autoexec.new"), userAutoexec);
    EXPECT_EQ(chain, WideToAnsi(AutoexecChainText(AutoexecFilesIn(drive))));
    // A second scheduling before the restart adds its entries but leaves the chain as the first wrote it,
    // and the same file again adds nothing.
    EXPECT_FALSE(tool9x.ScheduleDeleteOnRestart(b));
    EXPECT_FALSE(tool9x.ScheduleDeleteOnRestart(a));
    EXPECT_EQ(ReadFileText(drive + L"Autoexec.bat"), chain);
    EXPECT_EQ(ReadFileText(drive + L"Autoexec.new"), userAutoexec);

    wchar_t shortA[512] = {}, shortB[512] = {};
    ASSERT_GT(GetShortPathNameW(a.c_str(), shortA, 512), 0u);
    ASSERT_GT(GetShortPathNameW(b.c_str(), shortB, 512), 0u);
    // Short names, written as the ANSI text the batch file holds.
    const std::string lineA = WideToAnsi(std::wstring(L"del ") + shortA + L" >> NUL\r\n");
    const std::string lineB = WideToAnsi(std::wstring(L"del ") + shortB + L" >> NUL\r\n");
    // Scheduling a file again moves its line to the end.
    EXPECT_EQ(ReadFileText(drive + L"Reboot9x.bat"), "@echo off\r\n" + lineB + lineA);
    std::wstring section;
    EXPECT_TRUE(tool9x.ReadProfileSection(windows + L"\\wininit.ini", L"rename", section));
    // Each scheduled file becomes a NUL= line in wininit.ini's rename section, in first-scheduled
    // order.
    EXPECT_EQ(section, std::wstring(L"NUL=") + shortA + L"\nNUL=" + shortB);

    // Cancelling removes the file's line from both the batch file and the rename section.
    EXPECT_TRUE(tool9x.CancelScheduledDelete(a, false));
    EXPECT_EQ(ReadFileText(drive + L"Reboot9x.bat"), "@echo off\r\n" + lineB);
    EXPECT_TRUE(tool9x.ReadProfileSection(windows + L"\\wininit.ini", L"rename", section));
    EXPECT_EQ(section, std::wstring(L"NUL=") + shortB);
    // Nothing of this reached the machine's own list.
    EXPECT_EQ(ReadPendingValue(), savedPending_);
    // Folders reset so later tests do not write into this test's fake Windows folder.
    SetWindows9xFoldersForTesting(nullptr, nullptr);
}

}  // namespace
}  // namespace qvn

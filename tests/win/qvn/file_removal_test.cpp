// File removal under Wine: real deletions, real restart scheduling in the prefix's registry, real
// sharing violations from other processes. What Wine cannot show (file access lists, a
// non-administrator) is outside these tests; the retry waits run through the clock seam.
#include "qvn/win/file_removal.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "qvn/core/multi_string.h"
#include "qvn/core/path_rules.h"
#include "qvn/core/pending_renames.h"
#include "qvn/core/restart_files.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/clock.h"
#include "qvn/win/existing_file.h"
#include "qvn/win/file_security_tool.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"
#include "tests/support/child_process.h"
#include "tests/support/registry_value.h"
#include "tests/support/security_seams.h"
#include "tests/support/unix_links.h"

namespace qvn {
namespace {

constexpr wchar_t kHoldOpenSwitch[] = L"--qv-hold-open=";
constexpr wchar_t kWaitSwitch[] = L"--qv-wait";
constexpr wchar_t kReadyEventPrefix[] = L"Local\\qvtest_removal_ready_";
constexpr wchar_t kScheduleSwitch[] = L"--qv-schedule-restart=";

// The first half of the restart cycle (tests/win/restart_cycle.sh): makes a folder with two files that
// resist deletion while this process holds them open without FILE_SHARE_DELETE, and schedules both and
// then the folders for the next start. Exits 0 when all four were scheduled.
int ScheduleForRestart(const std::wstring& folder) {
    // Wine reports every file as owned by its own user: answer as Windows does for folders that only
    // the administrators control, so that the deletions are scheduled.
    const testing_security::AdministratorsOnlyFiles administratorsOnly;
    FileRemovalTool tool;
    if (!FileRemovalTool::CreateFolderTree(folder + L"\\inner")) return 2;
    bool ok = true;
    for (const wchar_t* name : {L"\\a.dll", L"\\inner\\b.sys"}) {
        const std::wstring path = folder + name;
        UniqueFile file{
            CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr)};
        ok = file && tool.ScheduleDeleteOnRestart(path) && ok;
    }
    ok = tool.ScheduleFolderRemovalOnRestart(folder + L"\\inner") && ok;
    ok = tool.ScheduleFolderRemovalOnRestart(folder) && ok;
    return ok ? 0 : 1;
}

// Helper modes of this program, started by the tests below as a second process: hold a file open
// without FILE_SHARE_DELETE, or just keep running (as a running executable). Either signals the
// ready event named after its own process id and waits until the test ends it.
const bool kHelperMode = [] {
    const std::wstring commandLine = GetCommandLineW();
    const std::size_t schedule = commandLine.find(kScheduleSwitch);
    if (schedule != std::wstring::npos) {
        ExitProcess(
            static_cast<UINT>(ScheduleForRestart(commandLine.substr(schedule + wcslen(kScheduleSwitch)))));
    }
    const std::size_t hold = commandLine.find(kHoldOpenSwitch);
    const bool wait = commandLine.find(kWaitSwitch) != std::wstring::npos;
    if (hold == std::wstring::npos && !wait) return false;
    UniqueFile file;
    if (hold != std::wstring::npos) {
        const std::wstring path = commandLine.substr(hold + wcslen(kHoldOpenSwitch));
        file.Reset(
            CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!file) ExitProcess(3);
    }
    const std::wstring eventName = kReadyEventPrefix + std::to_wstring(GetCurrentProcessId());
    UniqueHandle ready{OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str())};
    if (!ready) ExitProcess(4);
    SetEvent(ready.get());
    Sleep(INFINITE);
    return true;
}();

int g_sleepCalls = 0;
DWORD g_sleptMs = 0;
void CountingSleep(DWORD milliseconds) {
    ++g_sleepCalls;
    g_sleptMs += milliseconds;
}
constexpr Clock kCountingClock{.pause = &CountingSleep};

std::wstring ModulePath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

bool WriteFileText(const std::wstring& path, const std::string& content) {
    UniqueFile file{
        CreateFileW(WithLongPathPrefix(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
    DWORD written = 0;
    return file &&
           WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
}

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

std::wstring ChildPathForTest(const std::wstring& folder, const std::wstring& name) {
    return folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(WithLongPathPrefix(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The process holds one of the files below until the test ends it.
class HelperProcess {
  public:
    HelperProcess(const std::wstring& program, const std::wstring& arguments)
        : child_(testsupport::ChildProcess::Start(program, testsupport::QuotedCommandLine(program, arguments),
                                                  {.flags = CREATE_SUSPENDED})) {
        if (!child_.started()) return;
        // The event is made before the helper runs, so that it opens this one rather than making its own.
        const std::wstring eventName = kReadyEventPrefix + std::to_wstring(child_.id());
        UniqueHandle ready{CreateEventW(nullptr, TRUE, FALSE, eventName.c_str())};
        child_.Resume();
        HANDLE waits[] = {ready.get(), child_.handle()};
        ready_ = WaitForMultipleObjects(2, waits, FALSE, 30000) == WAIT_OBJECT_0;
    }
    ~HelperProcess() { End(); }
    void End() { child_.End(0); }
    bool ready() const { return ready_; }

  private:
    testsupport::ChildProcess child_;
    bool ready_ = false;
};

// The pending-rename value, as entries.
constexpr wchar_t kSessionManager[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingValue[] = L"PendingFileRenameOperations";

std::optional<Bytes> ReadPendingValue() {
    std::optional<testsupport::RegistryValue> value =
        testsupport::ReadRegistryValue(HKEY_LOCAL_MACHINE, kSessionManager, kPendingValue);
    if (!value) return std::nullopt;
    return Bytes(value->data.begin(), value->data.end());
}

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

std::vector<std::u16string> PendingEntries() {
    const std::optional<Bytes> data = ReadPendingValue();
    return data ? PendingRenameEntries(*data) : std::vector<std::u16string>{};
}

// The scheduled deletions (sources with an empty destination) below the folder.
std::vector<std::wstring> ScheduledDeletionsUnder(const std::wstring& folder) {
    const std::vector<std::u16string> entries = PendingEntries();
    const std::wstring prefix = AsciiLowerCase(Utf16ToWide(ScheduledDeletionSource(folder)) + L"\\");
    std::vector<std::wstring> found;
    for (std::size_t i = 0; i + 1 < entries.size(); i += 2) {
        const std::wstring source = Utf16ToWide(entries[i]);
        if (entries[i + 1].empty() && AsciiLowerCase(source).starts_with(prefix)) found.push_back(source);
    }
    return found;
}

// Seam: file security as Windows shows it for the product's folders (owned by the administrators,
// readable by users), with other answers for chosen paths. Wine reports every file as owned by its own
// user and enforces no access list, so the restart-time rule and the take-over are judged here.
constexpr const wchar_t* kAdminOwned = testing_security::kAdministratorsOnly;
std::map<std::wstring, std::wstring> g_descriptors;  // lower-cased final path -> SDDL
// Paths whose deletion Windows would refuse until the administrators own them (g_takenOver), or always.
std::set<std::wstring> g_locked;
std::set<std::wstring> g_alwaysLocked;
std::set<std::wstring> g_takenOver;
struct SecurityWrite {
    std::wstring path;
    SECURITY_INFORMATION parts;
    ULONGLONG fileIndex;
};
std::vector<SecurityWrite> g_securityWrites;
void (*g_onFirstSecurityWrite)() = nullptr;

std::wstring KeyOf(HANDLE file) {
    const std::optional<std::wstring> path = FinalPathOf(file);
    return path ? AsciiLowerCase(*path) : L"?";
}

constexpr wchar_t kNullAccessList[] = L"null access list";

// A descriptor owned by the administrators whose access list is missing altogether (SDDL cannot say so:
// "D:NO_ACCESS_CONTROL" reads back as an empty list under Wine).
Bytes NullAccessListBytes() {
    SECURITY_DESCRIPTOR absolute;
    PSID administrators = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators)) {
        return {};
    }
    SetSecurityDescriptorOwner(&absolute, administrators, FALSE);
    SetSecurityDescriptorDacl(&absolute, TRUE, nullptr, FALSE);
    DWORD size = 0;
    MakeSelfRelativeSD(&absolute, nullptr, &size);
    Bytes bytes(size);
    const bool made = MakeSelfRelativeSD(&absolute, bytes.data(), &size) != FALSE;
    FreeSid(administrators);
    return made ? bytes : Bytes{};
}

Bytes SddlBytes(const std::wstring& sddl) {
    if (sddl == kNullAccessList) return NullAccessListBytes();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                              &size))
        return {};
    const auto* begin = static_cast<const std::uint8_t*>(descriptor);
    Bytes bytes(begin, begin + size);
    LocalFree(descriptor);
    return bytes;
}

// Which file a handle reaches, whatever its names are now (Wine names a handle by the path it was opened
// with, even after another process renamed the file).
ULONGLONG FileIndexOf(HANDLE file) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return 0;
    return (ULONGLONG{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
}

ULONGLONG FileIndexOf(const std::wstring& path) {
    UniqueFile file{CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    return file ? FileIndexOf(file.get()) : 0;
}

bool FakeGetSecurity(HANDLE file, SECURITY_INFORMATION, Bytes& descriptor) {
    const auto it = g_descriptors.find(KeyOf(file));
    descriptor = SddlBytes(it == g_descriptors.end() ? kAdminOwned : it->second);
    return !descriptor.empty();
}

bool FakeSetSecurity(HANDLE file, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR) {
    const std::wstring key = KeyOf(file);
    g_securityWrites.push_back({key, parts, FileIndexOf(file)});
    // A new owner or a grant opens the file up for the administrators.
    g_takenOver.insert(key);
    if (g_securityWrites.size() == 1 && g_onFirstSecurityWrite != nullptr) g_onFirstSecurityWrite();
    return true;
}

bool RefusesDeletion(const std::wstring& path) {
    const std::wstring key = AsciiLowerCase(path);
    return g_alwaysLocked.count(key) != 0 || (g_locked.count(key) != 0 && g_takenOver.count(key) == 0);
}

constexpr FileSecurityCalls kFakeSecurity{&FakeGetSecurity, &FakeSetSecurity};
void (*g_beforeEntryOpen)(const std::wstring& folder, const std::wstring& name) = nullptr;
void (*g_beforeFolderOpen)(const std::wstring& folder) = nullptr;
void BeforeEntryOpen(const std::wstring& folder, const std::wstring& name) {
    if (g_beforeEntryOpen != nullptr) g_beforeEntryOpen(folder, name);
}
void BeforeFolderOpen(const std::wstring& folder) {
    if (g_beforeFolderOpen != nullptr) g_beforeFolderOpen(folder);
}
constexpr FileRemovalHooks kHooks{&BeforeEntryOpen, &BeforeFolderOpen, &RefusesDeletion};

// What the removal wrote to the diagnostic log.
std::vector<std::wstring> g_traceLines;

bool Logged(const std::wstring& part) {
    return std::any_of(g_traceLines.begin(), g_traceLines.end(),
                       [&](const std::wstring& line) { return line.find(part) != std::wstring::npos; });
}

void ResetSeams() {
    g_descriptors.clear();
    g_locked.clear();
    g_alwaysLocked.clear();
    g_takenOver.clear();
    g_securityWrites.clear();
    g_onFirstSecurityWrite = nullptr;
    g_beforeEntryOpen = nullptr;
    g_beforeFolderOpen = nullptr;
}

class FileRemovalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        static int counter = 0;
        root_ = L"C:\\qvtest_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++counter);
        ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_));
        savedPending_ = ReadPendingValue();
        g_sleepCalls = 0;
        g_sleptMs = 0;
        SetClockForTesting(&kCountingClock);
        ResetSeams();
        SetFileSecurityCallsForTesting(&kFakeSecurity);
        SetFileRemovalHooksForTesting(&kHooks);
        g_traceLines.clear();
        SetTraceLogOutputsForTesting([](const wchar_t* text) { g_traceLines.push_back(text); }, nullptr);
    }
    void TearDown() override {
        ResetSeams();
        SetTraceLogOutputsForTesting(nullptr, nullptr);
        SetClockForTesting(nullptr);
        // Whatever a test scheduled under its folder must not be carried out by a later restart.
        tool_.CancelScheduledDelete(root_, true);
        (void)tool_.DeleteFolderTree(root_, false);
        SetFileRemovalHooksForTesting(nullptr);
        SetFileSecurityCallsForTesting(nullptr);
    }
    // Makes the file resist deletion as a file in use or shut to the administrators does.
    void Lock(const std::wstring& path, bool evenAfterTakeOver = false) {
        (evenAfterTakeOver ? g_alwaysLocked : g_locked).insert(AsciiLowerCase(path));
    }

    std::wstring root_;
    std::optional<Bytes> savedPending_;
    FileRemovalTool tool_;
};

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

// The two file tests agree on what Wine can show. (IsPresentFile also refuses offline and virtual files,
// as PathExists does; Wine does not keep the offline attribute, so that difference is not shown here.)
TEST_F(FileRemovalTest, BothFileTestsTakeFilesAndRefuseFoldersMissingAndEmptyPaths) {
    ASSERT_TRUE(WriteFileText(root_ + L"\\f.txt", "x"));
    struct Case {
        std::wstring path;
        bool file;
    };
    const Case cases[] = {
        {root_ + L"\\f.txt", true},
        {root_, false},
        {root_ + L"\\", false},
        {root_ + L"\\missing.txt", false},
        {root_ + L"\\missing\\f.txt", false},
        {L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsExistingFile(c.path), c.file);
        EXPECT_EQ(FileRemovalTool::IsPresentFile(c.path), c.file);
    }
}

TEST_F(FileRemovalTest, ReadOnlyFilesGoAtOnceAloneAndInsideTrees) {
    const std::wstring file = root_ + L"\\ro.txt";
    ASSERT_TRUE(WriteFileText(file, "x"));
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_FALSE(DeleteFileW(file.c_str()));  // Wine refuses it as Windows does
    bool needsRestart = true;
    EXPECT_TRUE(tool_.DeleteFileOrSchedule(file, needsRestart));
    EXPECT_FALSE(needsRestart);
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(tool_.DeleteFileOrSchedule(file, needsRestart));  // nothing there to delete

    const std::wstring tree = root_ + L"\\tree";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree + L"\\a\\b\\keep.me"));
    ASSERT_TRUE(WriteFileText(tree + L"\\a\\b\\ro.dll", "x"));
    ASSERT_TRUE(SetFileAttributesW((tree + L"\\a\\b\\ro.dll").c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(
        SetFileAttributesW((tree + L"\\a").c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    ASSERT_TRUE(WriteFileText(tree + L"\\top.txt", "x"));
    ASSERT_TRUE(WriteFileText(tree + L"\\Keep.Me.Too", "x"));

    // Excluded names stay at every level, with the folders that hold them.
    const FileNameSet exclusions = {L"keep.me", L"keep.me.too"};
    EXPECT_FALSE(tool_.DeleteFolderTree(tree, false, &exclusions));
    EXPECT_TRUE(Exists(tree + L"\\a\\b\\keep.me"));
    EXPECT_TRUE(Exists(tree + L"\\Keep.Me.Too"));
    EXPECT_FALSE(Exists(tree + L"\\a\\b\\ro.dll"));
    EXPECT_FALSE(Exists(tree + L"\\top.txt"));

    EXPECT_TRUE(tool_.DeleteFolderTree(tree, false));
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(tool_.DeleteFolderTree(tree, false));  // already gone
}

TEST_F(FileRemovalTest, ContentsOnlyAndNonRecursive) {
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\c\\sub"));
    ASSERT_TRUE(WriteFileText(root_ + L"\\c\\f.txt", "x"));
    ASSERT_TRUE(WriteFileText(root_ + L"\\c\\sub\\g.txt", "x"));
    EXPECT_TRUE(tool_.DeleteFolderContents(root_ + L"\\c", false, false, nullptr, true));
    EXPECT_FALSE(Exists(root_ + L"\\c\\f.txt"));
    EXPECT_TRUE(Exists(root_ + L"\\c\\sub\\g.txt"));
    EXPECT_TRUE(tool_.DeleteFolderContents(root_ + L"\\c", true, false, nullptr, true));
    EXPECT_FALSE(Exists(root_ + L"\\c\\sub"));
    EXPECT_TRUE(Exists(root_ + L"\\c"));
    EXPECT_TRUE(tool_.DeleteFolderContents(root_ + L"\\c", true, false, nullptr, false));
    EXPECT_FALSE(Exists(root_ + L"\\c"));
    EXPECT_FALSE(tool_.DeleteFolderContents(root_ + L"\\c", true, false, nullptr, true));
}

TEST_F(FileRemovalTest, FileHeldOpenWithoutShareDeleteIsScheduledForTheRestart) {
    const std::wstring file = root_ + L"\\held.dll";
    ASSERT_TRUE(WriteFileText(file, "held"));
    HelperProcess holder(ModulePath(), kHoldOpenSwitch + file);
    ASSERT_TRUE(holder.ready());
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
    std::vector<std::wstring> expected;
    if (Exists(file)) expected.push_back(Utf16ToWide(ScheduledDeletionSource(file)));
    if (Exists(renamed)) expected.push_back(Utf16ToWide(ScheduledDeletionSource(renamed)));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(ScheduledDeletionsUnder(root_), expected);
    holder.End();
}

TEST_F(FileRemovalTest, RunningExecutableIsRenamedWithTheMarkerAndScheduled) {
    const std::wstring program = root_ + L"\\running.exe";
    ASSERT_TRUE(CopyFileW(ModulePath().c_str(), program.c_str(), FALSE));
    HelperProcess running(program, kWaitSwitch);
    ASSERT_TRUE(running.ready());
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
    EXPECT_TRUE(tool_.DeleteFileOrSchedule(renamed, needsRestart));
    EXPECT_TRUE(needsRestart);
    EXPECT_TRUE(Exists(renamed));
    EXPECT_FALSE(Exists(root_ + L"\\_reboot__reboot_running.exe"));
    EXPECT_EQ(ScheduledDeletionsUnder(root_),
              (std::vector<std::wstring>{Utf16ToWide(ScheduledDeletionSource(renamed))}));
    running.End();
}

TEST_F(FileRemovalTest, CancellingDropsOnlyOurPairsExactlyOrByPartialMatch) {
    // Files that resist deletion, so that ScheduleDeleteOnRestart schedules them.
    const std::wstring a = root_ + L"\\a.sys", b = root_ + L"\\b.sys", c = root_ + L"\\dir\\c.sys";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\dir"));
    for (const std::wstring& path : {a, b, c}) {
        ASSERT_TRUE(WriteFileText(path, "x"));
        Lock(path);
    }
    // Someone else's rename of a path that starts like ours, and someone else's deletion.
    const std::u16string foreignFrom = ScheduledDeletionSource(a + L".new");
    const std::u16string foreignTo = u"!" + ScheduledDeletionSource(a);
    const std::u16string foreignDeletion = ScheduledDeletionSource(root_ + L"X\\other.tmp");
    std::vector<std::u16string> before = PendingEntries();
    before.insert(before.end(), {foreignFrom, foreignTo, foreignDeletion, u""});
    WritePendingValue(JoinMultiStringUnits(before));

    for (const std::wstring& path : {a, b, c}) EXPECT_TRUE(tool_.ScheduleDeleteOnRestart(path));
    const auto src = [](const std::wstring& p) { return Utf16ToWide(ScheduledDeletionSource(p)); };
    ASSERT_EQ(ScheduledDeletionsUnder(root_), (std::vector<std::wstring>{src(a), src(b), src(c)}));

    EXPECT_TRUE(tool_.CancelScheduledDelete(AsciiLowerCase(a), false));
    EXPECT_EQ(ScheduledDeletionsUnder(root_), (std::vector<std::wstring>{src(b), src(c)}));
    EXPECT_TRUE(tool_.CancelScheduledDelete(root_ + L"\\DIR", true));
    EXPECT_EQ(ScheduledDeletionsUnder(root_), (std::vector<std::wstring>{src(b)}));
    EXPECT_TRUE(tool_.CancelScheduledDelete(b, false));
    EXPECT_TRUE(ScheduledDeletionsUnder(root_).empty());
    // The foreign pairs are intact and the list ends as it began.
    EXPECT_EQ(PendingEntries(), before);

    WritePendingValue(savedPending_);
    EXPECT_TRUE(tool_.CancelScheduledDelete(a, false));  // nothing left to cancel
}

TEST_F(FileRemovalTest, MalformedPendingListIsReadAndForeignEntriesSurvive) {
    const std::u16string ours = ScheduledDeletionSource(root_ + L"\\x.dll");
    const std::u16string theirs = ScheduledDeletionSource(root_ + L"\\y.dll");
    // No closing NUL and a stray odd byte.
    Bytes data = JoinMultiStringUnits({ours, u"", theirs, u""});
    data.resize(data.size() - 2);
    data.push_back(0x41);
    WritePendingValue(data);
    EXPECT_TRUE(tool_.CancelScheduledDelete(root_ + L"\\x.dll", false));
    EXPECT_EQ(PendingEntries(), (std::vector<std::u16string>{theirs, u""}));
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
    EXPECT_TRUE(tool_.DeleteFolderTree(root_ + L"\\" + std::wstring(40, L'd'), false));
    EXPECT_FALSE(Exists(deep));
}

TEST_F(FileRemovalTest, CreateFolderTreeStopsAtAFileInTheWay) {
    EXPECT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\x\\y\\z\\"));
    EXPECT_TRUE(FileRemovalTool::CreateFolderTree(root_ + L"\\x\\y"));
    ASSERT_TRUE(WriteFileText(root_ + L"\\file", "x"));
    EXPECT_FALSE(FileRemovalTool::CreateFolderTree(root_ + L"\\file\\sub"));
}

TEST_F(FileRemovalTest, UniqueNamesAreEightDigitsAndFree) {
    const std::wstring name = tool_.MakeUniqueFileName(root_, L"tmp", true, false);
    ASSERT_EQ(name.size(), 12u);
    EXPECT_TRUE(
        std::all_of(name.begin(), name.begin() + 8, [](wchar_t c) { return c >= L'0' && c <= L'9'; }));
    EXPECT_EQ(name.substr(8), L".tmp");
    // With the first draw taken, the next call must pick another name.
    ASSERT_TRUE(WriteFileText(root_ + L"\\" + name, "x"));
    const std::wstring full = tool_.MakeUniqueFileName(root_, L"tmp", true, true);
    EXPECT_EQ(full.size(), root_.size() + 13);
    EXPECT_NE(full.substr(root_.size() + 1), name);
    EXPECT_EQ(tool_.MakeUniqueFileName(root_, L"", false, false).size(), 8u);
    EXPECT_EQ(tool_.MakeUniqueFileName(root_ + L"\\missing", L"tmp", true, true), L"");
}

TEST_F(FileRemovalTest, ProfileSectionsRoundTripAndOverlongTextIsNotWritten) {
    const std::wstring ini = root_ + L"\\test.ini";
    EXPECT_TRUE(tool_.WriteProfileSection(ini, L"rename", L"NUL=C:\\A\n\nNUL=C:\\B\n"));
    std::wstring text;
    EXPECT_TRUE(tool_.ReadProfileSection(ini, L"rename", text));
    EXPECT_EQ(text, L"NUL=C:\\A\nNUL=C:\\B");
    EXPECT_FALSE(tool_.WriteProfileSection(ini, L"rename", std::wstring(31999, L'x')));
    EXPECT_TRUE(tool_.ReadProfileSection(ini, L"rename", text));
    EXPECT_EQ(text, L"NUL=C:\\A\nNUL=C:\\B");
    EXPECT_TRUE(tool_.WriteProfileSection(ini, L"rename", L""));
    EXPECT_FALSE(tool_.ReadProfileSection(ini, L"rename", text));
}

using testing_links::MakeUnixLink;
using testing_links::RemoveUnixLink;
using testing_links::SwapForUnixLink;

// A folder outside the trees under test, holding what a link would lead the removal to.
class LinkedRemovalTest : public FileRemovalTest {
  protected:
    void SetUp() override {
        FileRemovalTest::SetUp();
        target_ = root_ + L"\\target";
        ASSERT_TRUE(FileRemovalTool::CreateFolderTree(target_ + L"\\sub"));
        ASSERT_TRUE(WriteFileText(target_ + L"\\precious.txt", "keep"));
        ASSERT_TRUE(WriteFileText(target_ + L"\\sub\\precious.dll", "keep"));
    }
    void TearDown() override {
        for (const std::wstring& link : links_) RemoveUnixLink(link);
        FileRemovalTest::TearDown();
    }
    bool Link(const std::wstring& target, const std::wstring& link) {
        links_.push_back(link);
        return MakeUnixLink(target, link);
    }
    bool Swap(const std::wstring& path, const std::wstring& target) {
        links_.push_back(path);
        return SwapForUnixLink(path, target);
    }
    void ExpectTargetIntact() {
        EXPECT_EQ(ReadFileText(target_ + L"\\precious.txt"), "keep");
        EXPECT_EQ(ReadFileText(target_ + L"\\sub\\precious.dll"), "keep");
        EXPECT_TRUE(ScheduledDeletionsUnder(target_).empty());
        for (const SecurityWrite& write : g_securityWrites) {
            EXPECT_FALSE(write.path.starts_with(AsciiLowerCase(target_)))
                << "security written on " << write.path;
        }
    }

    std::wstring target_;
    std::vector<std::wstring> links_;
};

TEST_F(LinkedRemovalTest, ALinkAnywhereOnAPathLeadsNoOperationOutOfTheTree) {
    // "tree\mid" is a link to the target folder, so every path below it really names the target's entries.
    const std::wstring tree = root_ + L"\\tree";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree));
    ASSERT_TRUE(Link(target_, tree + L"\\mid"));
    const std::wstring viaFolder = tree + L"\\mid\\sub";
    const std::wstring viaFile = tree + L"\\mid\\precious.txt";
    Lock(target_ + L"\\precious.txt");  // resists, so that the restart fallback would be tried

    struct Case {
        const char* what;
        bool (*run)(FileRemovalTool& tool, const std::wstring& folder, const std::wstring& file);
    } cases[] = {
        {"DeleteFolderTree", [](FileRemovalTool& t, const std::wstring& d,
                                const std::wstring&) { return t.DeleteFolderTree(d, true); }},
        {"DeleteFolderContents",
         [](FileRemovalTool& t, const std::wstring& d, const std::wstring&) {
             return t.DeleteFolderContents(d, true, true, nullptr, false);
         }},
        {"RemoveEmptyFolder", [](FileRemovalTool& t, const std::wstring& d,
                                 const std::wstring&) { return t.RemoveEmptyFolder(d); }},
        {"ScheduleFolderRemovalOnRestart",
         [](FileRemovalTool& t, const std::wstring& d, const std::wstring&) {
             return t.ScheduleFolderRemovalOnRestart(d);
         }},
        {"DeleteFileOrSchedule",
         [](FileRemovalTool& t, const std::wstring&, const std::wstring& f) {
             bool needsRestart = false;
             return t.DeleteFileOrSchedule(f, needsRestart);
         }},
        {"ScheduleDeleteOnRestart", [](FileRemovalTool& t, const std::wstring&,
                                       const std::wstring& f) { return t.ScheduleDeleteOnRestart(f); }},
        {"DeleteFileNow",
         [](FileRemovalTool& t, const std::wstring&, const std::wstring& f) { return t.DeleteFileNow(f); }},
        {"UnlockFile",
         [](FileRemovalTool&, const std::wstring&, const std::wstring& f) {
             FileSecurityToolExW security;
             SavedSecurityList saved;
             return security.UnlockFile(f, saved, L"", 0) != 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(c.run(tool_, viaFolder, viaFile));
        ExpectTargetIntact();
    }
    // The link itself as the top folder.
    EXPECT_FALSE(tool_.DeleteFolderTree(tree + L"\\mid", true));
    EXPECT_FALSE(tool_.DeleteFolderContents(tree + L"\\mid", true, true, nullptr, true));
    ExpectTargetIntact();
}

TEST_F(LinkedRemovalTest, LinksInsideATreeAreLeftAloneAndTheRestGoes) {
    const std::wstring tree = root_ + L"\\tree";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree + L"\\a\\b"));
    ASSERT_TRUE(WriteFileText(tree + L"\\a\\b\\f.txt", "x"));
    ASSERT_TRUE(WriteFileText(tree + L"\\top.txt", "x"));
    ASSERT_TRUE(Link(target_, tree + L"\\a\\folderlink"));
    ASSERT_TRUE(Link(target_ + L"\\precious.txt", tree + L"\\a\\b\\filelink.txt"));

    EXPECT_FALSE(tool_.DeleteFolderTree(tree, true));
    ExpectTargetIntact();
    EXPECT_FALSE(Exists(tree + L"\\top.txt"));
    EXPECT_FALSE(Exists(tree + L"\\a\\b\\f.txt"));
    EXPECT_TRUE(Exists(tree + L"\\a\\folderlink"));
    EXPECT_TRUE(Exists(tree + L"\\a\\b\\filelink.txt"));
}

// The user who owns a folder in the tree swaps a sub-folder for a link between the listing and the open.
const wchar_t* g_swapName = nullptr;
std::wstring g_swapTarget;
bool g_swapped = false;
void SwapWhenReached(const std::wstring& folder, const std::wstring& name) {
    if (g_swapped || name != g_swapName) return;
    g_swapped = SwapForUnixLink(ChildPathForTest(folder, name), g_swapTarget);
}

TEST_F(LinkedRemovalTest, ASubFolderSwappedForALinkDuringTheWalkIsNotFollowed) {
    const std::wstring tree = root_ + L"\\tree";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree + L"\\victim\\deeper"));
    ASSERT_TRUE(WriteFileText(tree + L"\\victim\\deeper\\f.txt", "x"));
    for (const wchar_t* name : {L"victim", L"f.txt"}) {
        SCOPED_TRACE(testing::Message() << "swapped: " << WideToUtf8(name));
        g_swapName = name;
        g_swapTarget = name == std::wstring(L"f.txt") ? target_ + L"\\precious.txt" : target_;
        g_swapped = false;
        g_beforeEntryOpen = &SwapWhenReached;
        (void)tool_.DeleteFolderTree(tree, true);
        g_beforeEntryOpen = nullptr;
        EXPECT_TRUE(g_swapped);
        links_.push_back(name == std::wstring(L"f.txt") ? tree + L"\\victim\\deeper\\f.txt"
                                                        : tree + L"\\victim");
        ExpectTargetIntact();
        for (const std::wstring& link : links_) RemoveUnixLink(link);
        links_.clear();
        (void)tool_.DeleteFolderTree(tree, false);
        ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree + L"\\victim\\deeper"));
        ASSERT_TRUE(WriteFileText(tree + L"\\victim\\deeper\\f.txt", "x"));
    }
}

std::wstring g_topToSwap;
void SwapTopFolder(const std::wstring& folder) {
    if (!g_swapped && AsciiLowerCase(folder) == AsciiLowerCase(g_topToSwap))
        g_swapped = SwapForUnixLink(folder, g_swapTarget);
}

TEST_F(LinkedRemovalTest, ATopFolderSwappedAfterItWasJudgedIsNotFollowed) {
    const std::wstring tree = root_ + L"\\tree";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree));
    ASSERT_TRUE(WriteFileText(tree + L"\\f.txt", "x"));
    g_topToSwap = tree;
    g_swapTarget = target_;
    g_swapped = false;
    g_beforeFolderOpen = &SwapTopFolder;
    links_.push_back(tree);
    EXPECT_FALSE(tool_.DeleteFolderTree(tree, true));
    EXPECT_TRUE(g_swapped);
    ExpectTargetIntact();
}

// Between the take-over and the restore, the file's name is swapped for a link to a file elsewhere: the
// saved owner and access list go back onto the file they came from, never onto the link's target.
std::wstring g_swapFile;
void SwapFileForLink() { SwapForUnixLink(g_swapFile, g_swapTarget); }

TEST_F(LinkedRemovalTest, TheRestoreOfTakenOverSecurityNeverReachesALinksTarget) {
    const std::wstring tree = root_ + L"\\tree";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree));
    g_swapFile = tree + L"\\locked.dll";
    g_swapTarget = target_ + L"\\precious.txt";
    ASSERT_TRUE(WriteFileText(g_swapFile, "x"));
    const ULONGLONG original = FileIndexOf(g_swapFile);
    const ULONGLONG target = FileIndexOf(g_swapTarget);
    ASSERT_NE(original, 0u);
    ASSERT_NE(original, target);
    Lock(g_swapFile, true);
    g_onFirstSecurityWrite = &SwapFileForLink;
    links_.push_back(g_swapFile);
    (void)tool_.DeleteFolderTree(tree, false);
    EXPECT_TRUE(Exists(g_swapFile + L".moved"));
    ExpectTargetIntact();
    // The take-over and the restore both wrote on the original file, wherever its name went.
    ASSERT_GE(g_securityWrites.size(), 2u);
    for (const SecurityWrite& write : g_securityWrites) EXPECT_EQ(write.fileIndex, original);
    const SecurityWrite& restore = g_securityWrites.back();
    EXPECT_EQ(restore.parts & (OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION),
              static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION));
}

// Windows would refuse the deletion of a file whose access list shuts the administrators out until they
// own it; the removal takes it over through its handle and deletes it. A file with a second name keeps
// its security: it is shared with a file elsewhere.
TEST_F(FileRemovalTest, ResistingFilesAreTakenOverThroughTheirHandleUnlessTheyHaveTwoNames) {
    const std::wstring tree = root_ + L"\\tree";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree));
    const std::wstring locked = tree + L"\\locked.dll";
    const std::wstring linked = tree + L"\\linked.dll";
    const std::wstring elsewhere = root_ + L"\\elsewhere.dll";
    ASSERT_TRUE(WriteFileText(locked, "x"));
    ASSERT_TRUE(WriteFileText(elsewhere, "keep"));
    ASSERT_TRUE(CreateHardLinkW(linked.c_str(), elsewhere.c_str(), nullptr));
    Lock(locked);
    Lock(linked);
    EXPECT_FALSE(tool_.DeleteFolderTree(tree, false));
    EXPECT_FALSE(Exists(locked));
    EXPECT_TRUE(Exists(linked));
    EXPECT_EQ(ReadFileText(elsewhere), "keep");
    for (const SecurityWrite& write : g_securityWrites) {
        EXPECT_EQ(write.path, AsciiLowerCase(locked)) << "security written on " << write.path;
    }
}

// The system carries out a restart-time deletion by path, as LocalSystem: it is scheduled only where
// nobody but the administrators could swap a folder on the way for a link in the meantime.
TEST_F(FileRemovalTest, RestartDeletionOnlyWhereNobodyElseControlsThePath) {
    const std::wstring folder = root_ + L"\\w";
    const std::wstring file = folder + L"\\held.dll";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(folder));
    struct Case {
        const char* what;
        std::wstring path;  // whose security is answered
        std::wstring sddl;
        bool scheduled;
        // The folder's own removal: the rights over its entries (and the file's security) do not matter.
        bool folderScheduled;
    } cases[] = {
        {"administrators only", folder, kAdminOwned, true, true},
        {"folder owned by a user", folder, L"O:S-1-5-21-1-2-3-1001G:BAD:(A;OICI;FA;;;BA)", false, false},
        {"file owned by a user", file, L"O:S-1-5-21-1-2-3-1001G:BAD:(A;;FA;;;BA)", false, true},
        {"owned by the installer service", folder,
         L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:(A;OICI;FA;;;SY)", true, true},
        {"users may modify", folder, L"O:BAD:(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", false, false},
        {"users may delete entries inside", folder, L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;BU)", false, true},
        {"users may change the access list", file, L"O:BAD:(A;;FA;;;BA)(A;;WD;;;AU)", false, true},
        {"users may take it over", file, L"O:BAD:(A;;FA;;;BA)(A;;WO;;;WD)", false, true},
        {"generic all for users", file, L"O:BAD:(A;;GA;;;BU)", false, true},
        {"no access list at all", folder, kNullAccessList, false, false},
        {"users may only add files and folders", folder, L"O:BAD:(A;OICI;FA;;;BA)(A;;0x6;;;BU)", true, true},
        {"users' full control only passes to new entries", folder,
         L"O:BAD:(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)", true, true},
        {"creator owner", folder, L"O:BAD:(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)", true, true},
        {"users may delete the drive root's entries", L"C:\\", L"O:BAD:(A;;FA;;;BA)(A;;0x40;;;AU)", false,
         false},
    };
    ASSERT_TRUE(WriteFileText(file, "x"));
    Lock(file, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_descriptors.clear();
        g_descriptors[AsciiLowerCase(c.path)] = c.sddl;
        WritePendingValue(savedPending_);
        EXPECT_EQ(tool_.ScheduleDeleteOnRestart(file), c.scheduled);
        EXPECT_EQ(ScheduledDeletionsUnder(root_).size(), c.scheduled ? 1u : 0u);
        EXPECT_TRUE(Exists(file));
        WritePendingValue(savedPending_);
        EXPECT_EQ(tool_.LeaveToRestart(file), c.scheduled);
        EXPECT_EQ(ScheduledDeletionsUnder(root_).size(), c.scheduled ? 1u : 0u);
        WritePendingValue(savedPending_);
        EXPECT_EQ(tool_.ScheduleFolderRemovalOnRestart(folder), c.folderScheduled);
    }
    WritePendingValue(savedPending_);
}

// A deep tree planted in a folder that a user owns does not exhaust the stack of the thread that removes
// it: the walk keeps its place on the heap, one level after the other. Wine gives every thread a stack of
// at least 1 MB whatever is asked for, so the stack the walk uses is measured too: the lowest address of
// a local in the per-entry hook, below the thread's first frame, stays within a few pages however deep the
// tree is (a walk that recursed once per level would use hundreds of kilobytes here).
std::uintptr_t g_stackTop = 0;
std::uintptr_t g_stackLowest = 0;
void RecordStackDepth(const std::wstring&, const std::wstring&) {
    volatile char here = 0;
    const auto address = reinterpret_cast<std::uintptr_t>(&here);
    if (g_stackLowest == 0 || address < g_stackLowest) g_stackLowest = address;
}

DWORD WINAPI RemoveOnSmallStack(void* parameter) {
    volatile char top = 0;
    g_stackTop = reinterpret_cast<std::uintptr_t>(&top);
    const auto* folder = static_cast<const std::wstring*>(parameter);
    return FileRemovalTool().DeleteFolderTree(*folder, false) ? 1 : 0;
}

TEST_F(FileRemovalTest, ADeepTreeIsRemovedOnASmallStack) {
    const std::wstring tree = root_ + L"\\deep";
    std::wstring path = tree;
    for (int level = 0; level < 400; ++level) path += L"\\d";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(path));
    ASSERT_TRUE(WriteFileText(path + L"\\f.txt", "x"));
    g_stackTop = 0;
    g_stackLowest = 0;
    g_beforeEntryOpen = &RecordStackDepth;
    UniqueHandle thread{CreateThread(nullptr, 64 * 1024, &RemoveOnSmallStack,
                                     const_cast<std::wstring*>(&tree), STACK_SIZE_PARAM_IS_A_RESERVATION,
                                     nullptr)};
    ASSERT_TRUE(thread);
    ASSERT_EQ(WaitForSingleObject(thread.get(), 120000), WAIT_OBJECT_0);
    g_beforeEntryOpen = nullptr;
    DWORD result = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &result));
    EXPECT_EQ(result, 1u);
    EXPECT_FALSE(Exists(tree));
    ASSERT_NE(g_stackLowest, 0u);
    EXPECT_LT(g_stackTop - g_stackLowest, 32u * 1024u) << "bytes of stack used by a walk 400 levels deep";
}

// Deeper than any path can name, an entry cannot be checked by its final path: it is left and logged,
// and the rest of the tree still goes. (Wine names nothing beyond its Unix path limit of 4,096 bytes;
// Windows nothing beyond 32,767 characters.)
using NtCreateFileCall = LONG(NTAPI*)(PHANDLE, ACCESS_MASK, void*, void*, PLARGE_INTEGER, ULONG, ULONG, ULONG,
                                      ULONG, PVOID, ULONG);

bool MakeFolderChain(const std::wstring& top, int levels, const std::wstring& name) {
    struct Counted {
        USHORT length;
        USHORT maximumLength;
        PWSTR buffer;
    };
    struct Attributes {
        ULONG length;
        HANDLE root;
        Counted* name;
        ULONG attributes;
        PVOID descriptor;
        PVOID quality;
    };
    const auto create = reinterpret_cast<NtCreateFileCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtCreateFile")));
    UniqueHandle parent{CreateFileW(top.c_str(), FILE_LIST_DIRECTORY | SYNCHRONIZE, 7, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (create == nullptr || parent.get() == INVALID_HANDLE_VALUE) return false;
    std::wstring text = name;
    for (int level = 0; level < levels; ++level) {
        Counted counted{static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2),
                        text.data()};
        Attributes attributes{sizeof(Attributes), parent.get(), &counted, 0x40, nullptr, nullptr};
        ULONG_PTR io[2] = {};
        HANDLE child = nullptr;
        // FILE_CREATE, a directory, synchronous.
        if (create(&child, FILE_LIST_DIRECTORY | SYNCHRONIZE, &attributes, io, nullptr, 0, 7, 2, 0x21,
                   nullptr, 0) < 0)
            return false;
        parent.Reset(child);
    }
    return true;
}

TEST_F(FileRemovalTest, WhatNoPathCanReachIsLeftAndLoggedAndTheRestGoes) {
    const std::wstring tree = root_ + L"\\beyond";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(tree + L"\\deep"));
    ASSERT_TRUE(WriteFileText(tree + L"\\a.txt", "x"));
    ASSERT_TRUE(WriteFileText(tree + L"\\z.txt", "x"));
    ASSERT_TRUE(MakeFolderChain(tree + L"\\deep", 170, std::wstring(200, L'd')));  // 34,000 characters
    EXPECT_FALSE(tool_.DeleteFolderTree(tree, false));
    EXPECT_FALSE(Exists(tree + L"\\a.txt"));
    EXPECT_FALSE(Exists(tree + L"\\z.txt"));
    EXPECT_TRUE(Logged(L"left alone, it is beyond the reach of a path"));
    // The Linux side takes away what no Windows path reaches.
    ASSERT_TRUE(testing_links::RunUnix(
        L"\\\\?\\unix\\bin\\rm", L"/bin/rm -rf \"" + Utf8ToWide(testing_links::UnixPathOf(tree)) + L"\""));
    EXPECT_TRUE(testing_links::WaitUntil([&] { return !Exists(tree); }));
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

std::wstring Env(const wchar_t* name) {
    wchar_t buffer[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(name, buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? buffer : L"";
}

TEST_F(FileRemovalTest, ProtectedFoldersAreRefusedWhateverPathLeadsThere) {
    wchar_t windows[MAX_PATH] = {}, system[MAX_PATH] = {}, wow64[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    GetSystemWow64DirectoryW(wow64, MAX_PATH);
    const std::wstring profile = Env(L"USERPROFILE");
    std::wstring users, name;
    FileRemovalTool::SplitPath(profile, users, name);
    std::vector<std::wstring> folders = {
        L"C:\\", windows, system,        Env(L"ProgramFiles"), Env(L"ProgramFiles(x86)"), Env(L"ProgramData"),
        users,   profile, Env(L"PUBLIC")};
    if (wow64[0] != L'\0') folders.push_back(wow64);
    std::erase(folders, std::wstring());
    ASSERT_GE(folders.size(), 8u);

    const std::wstring detour = root_.substr(3);  // "qvtest_..." under C:\ .
    for (const std::wstring& folder : folders) {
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
        // Other tests run beside this one and add and remove their own entries in these folders, so
        // what must survive is a file of ours planted in each, not the folder's whole listing.
        const std::wstring sentinel = folder + L"\\qvtest_sentinel_" + std::to_wstring(GetCurrentProcessId());
        ASSERT_TRUE(WriteFileText(sentinel, "keep")) << sentinel;
        ASSERT_FALSE(Listing(folder).empty()) << folder;
        for (const std::wstring& path : disguises) {
            if (path.empty()) continue;
            EXPECT_FALSE(tool_.DeleteFolderTree(path, false)) << path;
            EXPECT_FALSE(tool_.DeleteFolderContents(path, false, false, nullptr, true)) << path;
            EXPECT_FALSE(tool_.DeleteFolderContents(path, true, false, nullptr, false)) << path;
        }
        EXPECT_NE(GetFileAttributesW(sentinel.c_str()), INVALID_FILE_ATTRIBUTES) << sentinel;
        DeleteFileW(sentinel.c_str());
    }
    // The folder that holds every profile is refused too, and a folder of ours beside them is not.
    EXPECT_FALSE(tool_.DeleteFolderTree(users + L"\\..\\" + users.substr(3), false));
    EXPECT_TRUE(tool_.DeleteFolderTree(root_, false));
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(root_));
}

// Windows 9x, presented through the version seam: restart files in a fake Windows folder and drive root.
BOOL WINAPI Windows98(LPOSVERSIONINFOW info) {
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 10;
    info->dwBuildNumber = 2222;
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    return TRUE;
}

TEST_F(FileRemovalTest, Windows9xSchedulesThroughWininitAndTheAutoexecChain) {
    SetWindowsVersionSeamsForTesting(&Windows98, nullptr);
    ResetWindowsVersionForTesting();
    FileRemovalTool tool9x;
    SetWindowsVersionSeamsForTesting(nullptr, nullptr);
    ResetWindowsVersionForTesting();
    ASSERT_EQ(tool9x.isNtPlatform, 0u);

    const std::wstring drive = root_ + L"\\drive\\";
    const std::wstring windows = root_ + L"\\drive\\WINDOWS";
    ASSERT_TRUE(FileRemovalTool::CreateFolderTree(windows));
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
    const std::string lineA = WideToAnsi(std::wstring(L"del ") + shortA + L" >> NUL\r\n");
    const std::string lineB = WideToAnsi(std::wstring(L"del ") + shortB + L" >> NUL\r\n");
    // Scheduling a file again moves its line to the end.
    EXPECT_EQ(ReadFileText(drive + L"Reboot9x.bat"), "@echo off\r\n" + lineB + lineA);
    std::wstring section;
    EXPECT_TRUE(tool9x.ReadProfileSection(windows + L"\\wininit.ini", L"rename", section));
    EXPECT_EQ(section, std::wstring(L"NUL=") + shortA + L"\nNUL=" + shortB);

    EXPECT_TRUE(tool9x.CancelScheduledDelete(a, false));
    EXPECT_EQ(ReadFileText(drive + L"Reboot9x.bat"), "@echo off\r\n" + lineB);
    EXPECT_TRUE(tool9x.ReadProfileSection(windows + L"\\wininit.ini", L"rename", section));
    EXPECT_EQ(section, std::wstring(L"NUL=") + shortB);
    // Nothing of this reached the machine's own list.
    EXPECT_EQ(ReadPendingValue(), savedPending_);
    SetWindows9xFoldersForTesting(nullptr, nullptr);
}

}  // namespace
}  // namespace qvn

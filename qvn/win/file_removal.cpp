/*
 * Removes files and folder trees, or leaves them to be deleted at the next start, without
 * following links. Where native calls exist on NT, each folder is opened once and every entry is
 * opened through it (verified_open), deleted by marking its open handle, and a tree is emptied
 * with an explicit stack of Frames rather than recursion; elsewhere plain path calls are used.
 * When access is refused and the removal is trusted, the entry's security is taken over and put
 * back if the entry stays. Each path this process leaves to the restart goes into a list guarded
 * by one lock, and cancelling takes it out of that list and out of the system's pending-rename
 * value. Folder operations first refuse any spelling of a protected system or profile folder.
 */
#include "qvn/win/file_removal.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <utility>

#include "qvn/core/multi_string.h"
#include "qvn/core/path_rules.h"
#include "qvn/core/pending_renames.h"
#include "qvn/core/restart_files.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/clock.h"
#include "qvn/win/file_security_tool.h"
#include "qvn/win/foreign_control.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/privilege_tool.h"
#include "qvn/win/sync_object.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/verified_open.h"
#include "qvn/win/windows_version.h"

namespace qvn {
namespace {

// The key and value where MoveFileEx with MOVEFILE_DELAY_UNTIL_REBOOT records pending operations;
// CancelInSystem reads and rewrites this value.
constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";
// Retry budget for a single file: in both branches of DeleteFileOrSchedule the waiting adds up to
// at most 10 × 100 ms, about one second, before the file is renamed and scheduled.
constexpr int kSingleFileAttempts = 10;
constexpr DWORD kSingleFileRetryMs = 100;
// A folder full of names is not a reason to loop for ever.
constexpr int kUniqueNameAttempts = 100000;
// What opening an entry's security (and nothing else) needs.
constexpr ACCESS_MASK kSecurityAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;
// Reopens and child opens do not follow a reparse point, and they declare backup intent so that
// the backup privilege can count instead of the access list.
constexpr ULONG kChildOptions = kOpenReparsePoint | kOpenForBackupIntent;

// Test overrides of the Windows folder and the drive root used by the Windows 9x scheduling; null
// means the values are asked from the system.
const wchar_t* g_windowsFolder = nullptr;
const wchar_t* g_driveRoot = nullptr;
// Test hooks; null means none, and Hooks() then hands out an all-null set.
std::atomic<const FileRemovalHooks*> g_hooks{nullptr};

// What this process has left to the next start, in the order it asked.
SyncObjectEx& LeftToRestartLock() noexcept {
    // Built on first use, so the lock is ready for whichever thread first notes or reads a path.
    static SyncObjectEx lock;
    return lock;
}
// Guarded by LeftToRestartLock; only paths whose scheduling succeeded are added, and
// ForgetLeftToRestart drops them again.
std::vector<std::wstring> g_leftToRestart;

void NoteLeftToRestart(const std::wstring& path) noexcept {
    // A failure to remember (out of memory) is swallowed: the system has already accepted the
    // scheduling, and it stays.
    try {
        const SyncLock lock(LeftToRestartLock());
        g_leftToRestart.push_back(path);
    } catch (...) {
    }
}

// Returning a reference to an all-null set lets callers test each member without first checking
// whether a set is installed.
const FileRemovalHooks& Hooks() noexcept {
    static const FileRemovalHooks none{};
    const FileRemovalHooks* hooks = g_hooks.load();
    return hooks != nullptr ? *hooks : none;
}

// Every path passed to the file calls in this file goes through WithLongPathPrefix first.
std::wstring Long(const std::wstring& path) { return WithLongPathPrefix(path); }

// Drops the remembered paths that a withdrawn deletion covered: the path, and with partialMatch every
// path inside it. Letters are compared without case, as the file system names them.
void ForgetLeftToRestart(const std::wstring& path, bool partialMatch) noexcept {
    // Both sides are keyed on their canonical folder form when CanonicalFolderPath gives one and
    // on the path as written otherwise, then lower-cased. With partialMatch, PathLiesBelow is
    // asked about the path as given, not the key. A failure anywhere leaves the list as it was.
    try {
        const std::wstring key = AsciiLowerCase(CanonicalFolderPath(path).value_or(path));
        const SyncLock lock(LeftToRestartLock());
        std::erase_if(g_leftToRestart, [&](const std::wstring& left) {
            if (AsciiLowerCase(CanonicalFolderPath(left).value_or(left)) == key) return true;
            return partialMatch && PathLiesBelow(path, left);
        });
    } catch (...) {
    }
}

// Asks the system to delete the path at the next start and remembers that it did.
bool DelayUntilRestart(const std::wstring& path) noexcept {
    try {
        // A null target with MOVEFILE_DELAY_UNTIL_REBOOT registers a deletion at the next start.
        // The path is noted only after the system accepted it, so the list never shows a refused
        // scheduling.
        if (!MoveFileExW(Long(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return false;
        NoteLeftToRestart(path);
        return true;
    } catch (...) {
        return false;
    }
}

DWORD Attributes(const std::wstring& path) noexcept { return GetFileAttributesW(Long(path).c_str()); }

// Nothing at all by that name any more (a link counts as something).
bool IsGone(const std::wstring& path) noexcept {
    // Only "not found" counts as gone: any other error, such as access denied, means the path may
    // still be there, so such a path is never reported as removed.
    if (Attributes(path) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// On Windows XP, a "ProgramData" folder in the root of the Windows drive marks a system where
// "Documents and Settings" is a real folder. Decided once per process.
bool XpWithProgramData() noexcept {
    // Computed once, thread-safely, on first use. Only the XP family qualifies (XP or later but
    // not Vista or later); a Windows folder that is unknown or MAX_PATH characters or longer
    // answers false.
    static const bool flag = [] {
        const WindowsVersionFacts& facts = WindowsVersion();
        if (!facts.isWinXpOrLater || facts.isVistaOrLater) return false;
        wchar_t windows[MAX_PATH + 1] = {};
        const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return false;
        const std::wstring root = DriveRootOf(windows);
        if (root.empty()) return false;
        const DWORD attributes = GetFileAttributesW((root + L"ProgramData").c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }();
    return flag;
}

std::wstring FullPathName(const std::wstring& path) {
    // The first call returns the size needed including the terminator, the second the length
    // without it; e.g. needed 14 gives length 13. Any failure, or a second answer that no longer
    // fits, returns the path unchanged.
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
}

// The long form of an existing path (8.3 names expanded); the path itself otherwise.
std::wstring LongPathName(const std::wstring& path) {
    // Same two-call pattern; GetLongPathNameW fails for a path that does not exist, and the path
    // is then returned as given.
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) return path;
    std::wstring name(needed, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), name.data(), needed);
    if (length == 0 || length >= needed) return path;
    name.resize(length);
    return name;
}

std::wstring ExpandEnvironment(const std::wstring& text) {
    // Here both calls count the terminator, hence the resize to length - 1: "%windir%" expanding
    // to "C:\Windows" reports 11 and keeps 10 characters. A failure or a result that grew between
    // the calls returns the text unexpanded.
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::wstring expanded(needed, L'\0');
    const DWORD length = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed);
    if (length == 0 || length > needed) return text;
    expanded.resize(length - 1);
    return expanded;
}

std::wstring ReadRegistryPath(HKEY root, const wchar_t* subKey, const wchar_t* name) {
    UniqueHKey key;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return {};
    // The size offered is one character less than the zero-filled buffer, so a value stored
    // without its terminator still ends in a zero. A longer value fails the query, and the result
    // is empty.
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    // Only string values count; both REG_SZ and REG_EXPAND_SZ are expanded, since an expansion of
    // text without variables leaves it as it is.
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    return ExpandEnvironment(buffer);
}

bool JudgedAllowed(const wchar_t* operation, const std::wstring& folder, const std::wstring& form,
                   const std::vector<std::wstring>& guarded) {
    std::wstring matched;
    // Only kAllowed passes. The trace names the operation, the folder as given, the verdict and,
    // when JudgeFolderRemoval reports one, the guarded folder it matched.
    const FolderRemovalVerdict verdict = JudgeFolderRemoval(form, guarded, &matched);
    if (verdict == FolderRemovalVerdict::kAllowed) return true;
    TraceLog(L"%ls: refused to remove %ls: %ls%ls%ls", operation, folder.c_str(),
             FolderRemovalVerdictName(verdict), matched.empty() ? L"" : L" ", matched.c_str());
    return false;
}

// Whether the folder operations may touch the folder; a refusal is traced. Judged on the folder as
// given, as the system resolves it, and in its long form, so that no spelling slips past.
bool FolderRemovalAllowed(const wchar_t* operation, const std::wstring& folder) {
    // The guarded list is gathered afresh on each call. The three forms catch a relative path,
    // ".." parts and 8.3 names: "C:\PROGRA~1" as given and in full form may pass, while its long
    // form "C:\Program Files" matches a guarded folder and is refused.
    const std::vector<std::wstring> guarded = GatherProtectedFolders();
    const std::wstring full = FullPathName(folder);
    for (const std::wstring& form : {folder, full, LongPathName(full)}) {
        if (!JudgedAllowed(operation, folder, form, guarded)) return false;
    }
    return true;
}

// The same judgement on the path the system gives for the opened folder.
bool FinalPathAllowed(const wchar_t* operation, const std::wstring& finalPath) {
    // Judges the path recorded for the opened handle, so a spelling that only resolves to a
    // guarded folder once opened is refused as well.
    return JudgedAllowed(operation, finalPath, finalPath, GatherProtectedFolders());
}

std::string ReadAnsiFile(const std::wstring& path, bool& exists) {
    exists = false;
    // Others may keep reading and writing while this reads. exists turns true as soon as the open
    // succeeds, even when a later read fails and the content is short.
    UniqueFile file{CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return {};
    exists = true;
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    // Reads in 4 KB pieces until ReadFile fails or reports zero bytes at the end of the file.
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        content.append(buffer, read);
    return content;
}

bool WriteAnsiFile(const std::wstring& path, const std::string& content) {
    // CREATE_ALWAYS creates or truncates, with no sharing while open. An empty content counts as
    // written once the file exists; otherwise a single write must take every byte.
    UniqueFile file{CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return false;
    DWORD written = 0;
    return content.empty() ||
           (WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size());
}

std::wstring WindowsFolder() {
    // The test override wins; a Windows folder of 512 characters or more is treated as unknown
    // (empty), which callers take as failure.
    if (g_windowsFolder != nullptr) return g_windowsFolder;
    wchar_t buffer[512] = {};
    const UINT length = GetWindowsDirectoryW(buffer, 512);
    if (length == 0 || length >= 512) return {};
    return buffer;
}

std::wstring ShortPathOf(const std::wstring& path) {
    wchar_t buffer[512] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, 512);
    // The 8.3 form is used only when it names a present file; the path as given is kept otherwise.
    // The Windows 9x start-up files are written with this form.
    if (length > 0 && length < 512 && FileRemovalTool::IsPresentFile(buffer)) return buffer;
    return path;
}

// ---------------------------------------------------------------------------------------------------
// Windows 9x: no links, no handles to work through; the removal goes by path.

void DeleteInnerFileByPath(FileRemovalTool& tool, const std::wstring& path, bool scheduleOnFail) {
    // On failure the file is scheduled only when asked; whether the scheduling succeeds is not
    // reported.
    if (DeleteFileW(Long(path).c_str())) return;
    if (scheduleOnFail) (void)tool.ScheduleDeleteOnRestart(path);
}

// Paths on these systems stay below 260 characters, so the depth of this recursion is bounded.
void DeleteContentsByPath(FileRemovalTool& tool, const std::wstring& folder, bool recursive,
                          bool scheduleOnFail, const FileNameSet* exclusions, bool isTop) {
    {
        // The find handle lives in this inner block so it is closed before the folder itself is
        // removed below.
        WIN32_FIND_DATAW entry{};
        UniqueFindHandle find{FindFirstFileW(Long(folder + L"\\*.*").c_str(), &entry)};
        if (find) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                // Exclusions are compared lower-cased; an excluded subfolder keeps all its
                // contents, so every folder above it stays as well.
                if (exclusions != nullptr && exclusions->count(AsciiLowerCase(name)) != 0) continue;
                const std::wstring path = folder + L"\\" + name;
                // The read-only attribute is dropped first because DeleteFileW refuses read-only
                // files; setting FILE_ATTRIBUTE_NORMAL clears the other attributes too.
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
                    SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                }
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    // Without recursive, subfolders and everything in them are left untouched.
                    if (recursive)
                        DeleteContentsByPath(tool, path, recursive, scheduleOnFail, exclusions, false);
                } else {
                    DeleteInnerFileByPath(tool, path, scheduleOnFail);
                }
                // Yields the rest of the time slice so other threads of the process run during
                // long removals.
                Sleep(0);
            } while (FindNextFileW(find.get(), &entry));
        }
    }
    // The top folder is kept for the caller; inner folders are removed once emptied, and one that
    // still holds something fails quietly and stays.
    if (!isTop) RemoveDirectoryW(Long(folder).c_str());
}

// ---------------------------------------------------------------------------------------------------
// Windows NT: everything through handles.

bool UsesHandles(const FileRemovalTool& tool) noexcept {
    // Decides between the two branches of every public operation: handles only on NT with native
    // file calls, paths otherwise.
    return tool.isNtPlatform != 0 && NativeFileCallsAvailable();
}

// The settings of one removal.
struct RemovalContext {
    // Taking over security and leaving entries to the restart are both allowed only for
    // kProductFolder trust. The backup privilege is enabled for the whole removal when security
    // may be changed.
    RemovalContext(const wchar_t* name, bool schedule, const FileNameSet* excluded, RemovalTrust trust)
        : operation(name),
          scheduleOnFail(schedule),
          exclusions(excluded),
          mayTakeOver(trust == RemovalTrust::kProductFolder),
          mayLeaveToRestart(trust == RemovalTrust::kProductFolder) {
        // With the backup privilege as well, an open that declares backup intent does not depend on
        // the entry's access list at all, so that taking over security is rarely needed.
        if (security.MayChangeSecurity()) PrivilegeToolExW().EnableBackupPrivilege();
    }

    // The operation's name heads every trace line; the exclusion set is borrowed and must outlive
    // the removal.
    FileSecurityToolExW security;
    const wchar_t* operation;
    bool scheduleOnFail;
    const FileNameSet* exclusions;
    bool mayTakeOver;
    bool mayLeaveToRestart;
};

// A folder being emptied.
struct Frame {
    // Holds delete and walk rights on the folder for as long as the frame is on the stack.
    VerifiedItem folder;
    // Filled once, when listed turns true; next indexes the first entry not handled yet, and each
    // entry's name is moved out when it is handled.
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
    bool listed = false;
    // Security that was taken over to open this folder; put back when the folder stays.
    SavedSecurityList saved;
    // Whether its entries may be left to the restart: -1 not judged yet.
    int restartSafe = -1;
};

// The verdict's name is logged ahead of the path.
void TraceLeft(const wchar_t* operation, const std::wstring& path, OpenVerdict verdict) {
    // The reason comes before the path, which may be longer than a log line.
    TraceLog(L"%ls: left alone, it is %ls: %ls", operation, OpenVerdictName(verdict), path.c_str());
}

// The verdicts that mean the name leads somewhere else or cannot be checked: such entries are
// traced and left, never retried or taken over.
bool IsLinkVerdict(OpenVerdict verdict) noexcept {
    return verdict == OpenVerdict::kLink || verdict == OpenVerdict::kElsewhere ||
           verdict == OpenVerdict::kUnverifiable;
}

OpenVerdict VerdictOfStatus(NtStatus status) noexcept {
    // A pending deletion counts as missing, since the name is about to vanish. Access denied
    // becomes kDenied, the one verdict that may lead to a take-over; sharing becomes kInUse, and
    // any other status kFailed.
    if (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound ||
        status == kStatusDeletePending)
        return OpenVerdict::kMissing;
    if (status == kStatusAccessDenied) return OpenVerdict::kDenied;
    if (status == kStatusSharingViolation) return OpenVerdict::kInUse;
    return OpenVerdict::kFailed;
}

// A folder is opened with the rights to list and traverse it as well.
OpenVerdict AddFolderRights(VerifiedItem& item) {
    // A non-folder is returned as it is. A folder is reopened through its own handle, so the same
    // object is reached and not a name; on failure the item is cleared and the caller holds
    // nothing.
    if (!item.IsFolder()) return OpenVerdict::kOpened;
    UniqueHandle folder;
    const NtStatus status =
        Reopen(item.handle.get(), kDeleteAccess | kFolderWalkAccess, kChildOptions, folder);
    if (status < 0) {
        item = VerifiedItem{};
        return VerdictOfStatus(status);
    }
    item.handle = std::move(folder);
    return OpenVerdict::kOpened;
}

// The entry opened for deletion, as Windows would answer with its access check (the test seam). An entry
// that the listing showed as a folder is asked for the rights to walk it at once; one that has become a
// folder since is opened again with them.
OpenVerdict OpenChildForDeletion(const VerifiedItem& folder, const std::wstring& name, bool listedAsFolder,
                                 VerifiedItem& item) {
    // Walk rights are asked for up front only when the listing showed a folder. The
    // refusesDeletion hook turns a successful open into kDenied, so tests can drive the take-over
    // path.
    OpenVerdict verdict =
        OpenChild(folder, name, kDeleteAccess | (listedAsFolder ? kFolderWalkAccess : 0), item);
    if (verdict == OpenVerdict::kOpened && Hooks().refusesDeletion != nullptr &&
        Hooks().refusesDeletion(item.path)) {
        item = VerifiedItem{};
        verdict = OpenVerdict::kDenied;
    }
    if (verdict == OpenVerdict::kOpened && !listedAsFolder) verdict = AddFolderRights(item);
    return verdict;
}

// Opens the entry with only the rights to change its security, checks it, saves its security and opens
// it up for the administrators, then opens the very same entry again for deletion. The saved entry keeps
// the first handle, so that the restore reaches this entry and no other. Files with a second name are
// left as they are: their security is shared with a file elsewhere.
OpenVerdict OpenWithTakeOver(RemovalContext& context, const VerifiedItem& limited, VerifiedItem& item,
                             SavedSecurityList& saved) {
    // A file with more than one name is refused before any security is touched. A failed count
    // query also refuses; the trace then shows whatever count was read, 0 if none.
    if (!limited.IsFolder()) {
        ULONG links = 0;
        if (QueryLinkCount(limited.handle.get(), links) < 0 || links != 1) {
            TraceLog(L"%ls: %ls has %lu names; its security is not taken over", context.operation,
                     limited.path.c_str(), links);
            return OpenVerdict::kDenied;
        }
    }
    // UnlockHandle reports 0 on failure; any part already saved is put back before the refusal.
    if (context.security.UnlockHandle(limited.handle.get(), limited.path, saved, L"", 0) == 0) {
        if (!saved.empty()) context.security.RestoreFileSecurity(saved);
        return OpenVerdict::kDenied;
    }
    UniqueHandle reopened;
    const ACCESS_MASK access = kDeleteAccess | (limited.IsFolder() ? kFolderWalkAccess : 0);
    // The second open goes through the limited handle, so the entry opened for deletion is the
    // same one whose security was changed. Any failure here, or a refusal by the hook, puts the
    // security back before returning.
    const NtStatus status = Reopen(limited.handle.get(), access, kChildOptions, reopened);
    const bool refused =
        status >= 0 && Hooks().refusesDeletion != nullptr && Hooks().refusesDeletion(limited.path);
    if (status < 0 || refused) {
        context.security.RestoreFileSecurity(saved);
        return status < 0 ? VerdictOfStatus(status) : OpenVerdict::kDenied;
    }
    // A fresh item carries the path, attributes and reparse tag learned by the limited open, with
    // the new handle.
    item = VerifiedItem{};
    item.handle = std::move(reopened);
    item.path = limited.path;
    item.attributes = limited.attributes;
    item.reparseTag = limited.reparseTag;
    return OpenVerdict::kOpened;
}

// An entry of an open folder, opened for deletion; when that is refused for access and the removal may
// take over security, through the take-over.
OpenVerdict OpenEntry(RemovalContext& context, const VerifiedItem& folder, const std::wstring& name,
                      bool listedAsFolder, VerifiedItem& item, SavedSecurityList& saved, bool mayTakeOver) {
    // The take-over is tried only for kDenied, and only when this call, the removal's trust and
    // the security tool all allow it; DeleteFileOrSchedule passes this call's permission only on
    // its second attempt.
    OpenVerdict verdict = OpenChildForDeletion(folder, name, listedAsFolder, item);
    if (verdict != OpenVerdict::kDenied || !mayTakeOver || !context.mayTakeOver ||
        !context.security.MayChangeSecurity()) {
        return verdict;
    }
    VerifiedItem limited;
    // A second open with security rights only; when that too fails, its own verdict (a link,
    // missing, in use) is what the caller sees.
    const OpenVerdict opened = OpenChild(folder, name, kSecurityAccess, limited);
    if (opened != OpenVerdict::kOpened) return opened;
    return OpenWithTakeOver(context, limited, item, saved);
}

// The same for a folder given by its path.
OpenVerdict OpenTopFolder(RemovalContext& context, const std::wstring& path, VerifiedItem& item,
                          SavedSecurityList& saved) {
    // The hook lets a test change the path just before the folder is opened.
    if (Hooks().beforeFolderOpen != nullptr) Hooks().beforeFolderOpen(path);
    OpenVerdict verdict = OpenPath(path, kDeleteAccess | kFolderWalkAccess, item);
    if (verdict == OpenVerdict::kOpened && Hooks().refusesDeletion != nullptr &&
        Hooks().refusesDeletion(item.path)) {
        item = VerifiedItem{};
        verdict = OpenVerdict::kDenied;
    }
    if (verdict != OpenVerdict::kDenied || !context.mayTakeOver || !context.security.MayChangeSecurity())
        return verdict;
    VerifiedItem limited;
    const OpenVerdict opened = OpenPath(path, kSecurityAccess, limited);
    if (opened != OpenVerdict::kOpened) return opened;
    return OpenWithTakeOver(context, limited, item, saved);
}

// Deletes the open file or folder when its handle closes; the handle is closed here. A read-only entry
// loses the attribute first (through the handle), as the classic deletion refuses it.
NtStatus DeleteOpenEntry(VerifiedItem& item) noexcept {
    // The result of clearing the attribute is ignored; MarkForDeletion's status decides. The
    // handle is closed here because a marked entry goes only once its last handle is closed.
    if ((item.attributes & FILE_ATTRIBUTE_READONLY) != 0) (void)SetAttributesByHandle(item.handle.get(), 0);
    const NtStatus status = MarkForDeletion(item.handle.get());
    item.handle.Reset();
    return status;
}

// Whether the entries of stack[index] may be left to the restart: the top folder's path from its drive
// root, and every folder from there down, controlled by the administrators only. Judged once per folder.
bool MayLeaveToRestart(RemovalContext& context, std::vector<Frame>& stack, std::size_t index) {
    // Walks back to the nearest frame already judged (or to the top), then judges forward. A frame
    // is safe only when its parent is, the top only when OnlyAdministratorsControl accepts its
    // path, and no frame whose handle shows foreign control. With a stack of three where frame 1
    // shows foreign control, frame 1 becomes 0 and is traced, and frame 2 becomes 0 silently,
    // since the trace is written only where the chain first breaks.
    if (!context.mayLeaveToRestart) return false;
    std::size_t first = index;
    while (first > 0 && stack[first].restartSafe < 0) --first;
    for (std::size_t i = first; i <= index; ++i) {
        if (stack[i].restartSafe >= 0) continue;
        std::wstring why;
        bool safe =
            i == 0 ? OnlyAdministratorsControl(stack[0].folder.path, &why) : stack[i - 1].restartSafe == 1;
        if (safe) {
            const ForeignControl control = FindForeignControlOf(stack[i].folder.handle.get(), true);
            if (!control.IsNone()) {
                safe = false;
                why = stack[i].folder.path + L" " + DescribeForeignControl(control);
            }
        }
        if (!safe && (i == 0 || stack[i - 1].restartSafe == 1)) {
            TraceLog(L"%ls: nothing in %ls is left to the restart: %ls", context.operation,
                     stack[i].folder.path.c_str(), why.c_str());
        }
        stack[i].restartSafe = safe ? 1 : 0;
    }
    return stack[index].restartSafe == 1;
}

// Leaves a file of stack[index] that resists to the restart, where that is safe.
void LeaveFileToRestart(RemovalContext& context, std::vector<Frame>& stack, std::size_t index,
                        const std::wstring& name) {
    // Nothing is scheduled unless the removal asked for it and the whole folder chain is safe. The
    // entry is reopened only for inspection; folders, and files under foreign control, are not
    // left to the restart.
    if (!context.scheduleOnFail || !MayLeaveToRestart(context, stack, index)) return;
    VerifiedItem entry;
    const OpenVerdict verdict = OpenChild(stack[index].folder, name, kInspectAccess, entry);
    if (verdict != OpenVerdict::kOpened || entry.IsFolder()) return;
    const ForeignControl control = FindForeignControlOf(entry.handle.get(), false);
    if (!control.IsNone()) {
        TraceLog(L"%ls: %ls is not left to the restart: %ls", context.operation, entry.path.c_str(),
                 DescribeForeignControl(control).c_str());
        return;
    }
    const std::wstring path = entry.path;
    entry.handle.Reset();
    if (!DelayUntilRestart(path)) {
        TraceLog(L"%ls: %ls could not be left to the restart (error %lu)", context.operation, path.c_str(),
                 GetLastError());
    }
}

// One entry of the folder on top of the stack: a file is deleted, a folder is pushed to be emptied.
void RemoveEntry(RemovalContext& context, std::vector<Frame>& stack, const std::wstring& name,
                 bool listedAsFolder, bool recursive) {
    // The index is taken before anything is pushed; once a child frame is pushed, this function
    // returns without touching the stack again.
    const std::size_t index = stack.size() - 1;
    if (Hooks().beforeEntryOpen != nullptr) Hooks().beforeEntryOpen(stack[index].folder.path, name);
    VerifiedItem item;
    SavedSecurityList saved;
    const OpenVerdict verdict =
        OpenEntry(context, stack[index].folder, name, listedAsFolder, item, saved, true);
    // An entry that vanished since the listing is not an error and is not traced.
    if (verdict == OpenVerdict::kMissing) return;
    if (IsLinkVerdict(verdict)) {
        TraceLeft(context.operation, ChildPath(stack[index].folder.path, name), verdict);
        return;
    }
    if (verdict != OpenVerdict::kOpened) {
        TraceLog(L"%ls: %ls resists deletion: it is %ls", context.operation,
                 ChildPath(stack[index].folder.path, name).c_str(), OpenVerdictName(verdict));
        LeaveFileToRestart(context, stack, index, name);
        return;
    }
    if (item.IsFolder()) {
        // Without recursive, a folder entry is left as it is, with its security put back if it was
        // taken over.
        if (!recursive) {
            if (!saved.empty()) context.security.RestoreFileSecurity(saved);
            return;
        }
        // The child frame keeps the security saved for it, so RemoveEmptiedFolder can put it back
        // if the folder stays.
        Frame child;
        child.folder = std::move(item);
        child.saved = std::move(saved);
        stack.push_back(std::move(child));
        return;
    }
    const std::wstring path = item.path;
    const NtStatus status = DeleteOpenEntry(item);
    if (status >= 0) return;
    // A file that resists gets its security back before it is traced and, where allowed, left to
    // the restart.
    if (!saved.empty()) context.security.RestoreFileSecurity(saved);
    TraceLog(L"%ls: %ls resists deletion (error %lu)", context.operation, path.c_str(), Win32ErrorOf(status));
    LeaveFileToRestart(context, stack, index, name);
}

// Removes an emptied folder; one that stays (something in it resisted) gets its security back and is
// not left to the restart.
void RemoveEmptiedFolder(RemovalContext& context, Frame& frame) {
    const std::wstring path = frame.folder.path;
    const NtStatus status = DeleteOpenEntry(frame.folder);
    if (status < 0) {
        if (!frame.saved.empty()) context.security.RestoreFileSecurity(frame.saved);
        // A folder that is not empty is the expected result when something inside resisted, and is
        // not traced; any other failure is.
        if (status != kStatusDirectoryNotEmpty) {
            TraceLog(L"%ls: %ls resists removal (error %lu)", context.operation, path.c_str(),
                     Win32ErrorOf(status));
        }
    }
}

// Empties the folder at the bottom of the stack (the only frame when called), one entry after the other
// and one level after the other, without recursion: a tree of any depth is walked in constant stack.
// Inner folders are removed once emptied; the bottom folder stays open for the caller.
void EmptyFolderTree(RemovalContext& context, std::vector<Frame>& stack, bool recursive) {
    for (;;) {
        // stack.back() is taken afresh on each turn because RemoveEntry may push a frame, which
        // can move the vector's elements.
        Frame& frame = stack.back();
        if (!frame.listed) {
            frame.listed = true;
            // A folder that cannot be listed counts as empty: its frame is popped and its removal
            // attempted, which then fails if it still holds entries.
            const NtStatus status = ListFolder(frame.folder.handle.get(), frame.entries);
            if (status < 0) {
                TraceLog(L"%ls: %ls cannot be listed (error %lu)", context.operation,
                         frame.folder.path.c_str(), Win32ErrorOf(status));
            }
        }
        if (frame.next < frame.entries.size()) {
            const std::wstring name = std::move(frame.entries[frame.next].name);
            const bool listedAsFolder =
                (frame.entries[frame.next].attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            ++frame.next;
            // An excluded name keeps its entry, and with it each folder above it, since those are
            // then not empty.
            if (context.exclusions != nullptr && context.exclusions->count(AsciiLowerCase(name)) != 0)
                continue;
            RemoveEntry(context, stack, name, listedAsFolder, recursive);
            // Lets other threads of the process (the progress dialog) run during long removals.
            Sleep(0);
            continue;
        }
        // Trace for a top T holding folder A with file f: T lists [A], A is pushed, A lists [f], f
        // is deleted, A is done and popped and removed, and T, the only frame left and now
        // exhausted, ends the walk.
        if (stack.size() == 1) return;
        // The frame is moved out before the pop, so RemoveEmptiedFolder still has its handle and
        // saved security.
        Frame done = std::move(stack.back());
        stack.pop_back();
        RemoveEmptiedFolder(context, done);
    }
}

// Opens the folder given by path for its removal. The verdict when it cannot be opened; kOpened with
// the folder as the only frame of the stack otherwise.
OpenVerdict OpenFolderForRemoval(RemovalContext& context, const std::wstring& folder,
                                 std::vector<Frame>& stack) {
    Frame top;
    const OpenVerdict verdict = OpenTopFolder(context, folder, top.folder, top.saved);
    if (verdict != OpenVerdict::kOpened) return verdict;
    // Something at the path that is not a folder counts as missing; DeleteFolderTree then asks
    // IsGone, which answers false since the name is taken.
    if (!top.folder.IsFolder()) {
        if (!top.saved.empty()) context.security.RestoreFileSecurity(top.saved);
        return OpenVerdict::kMissing;
    }
    // A protected final path answers kFailed with the security put back and nothing pushed.
    if (!FinalPathAllowed(context.operation, top.folder.path)) {
        if (!top.saved.empty()) context.security.RestoreFileSecurity(top.saved);
        return OpenVerdict::kFailed;
    }
    stack.push_back(std::move(top));
    return OpenVerdict::kOpened;
}

// The entry's name within its folder, or nothing for a path that has no folder part.
bool SplitEntry(const std::wstring& path, std::wstring& name) {
    // The name is what follows the last backslash of ExpectedFinalPath's form of the path; no
    // backslash, or one at the very end, yields false.
    const std::optional<std::wstring> expected = ExpectedFinalPath(path);
    if (!expected) return false;
    const std::size_t slash = expected->find_last_of(L'\\');
    if (slash == std::wstring::npos || slash + 1 >= expected->size()) return false;
    name = expected->substr(slash + 1);
    return true;
}

// Whether the folder holds a file (not a folder, not a link) of that name.
bool HoldsFile(const VerifiedItem& folder, const std::wstring& name) {
    VerifiedItem entry;
    // Any verdict other than kOpened, including a link, counts as holding no file.
    return OpenChild(folder, name, FILE_READ_ATTRIBUTES, entry) == OpenVerdict::kOpened && !entry.IsFolder();
}

// Schedules the file of the open folder for deletion at the next start, where nobody but the
// administrators controls its path.
bool ScheduleInFolder(const VerifiedItem& folder, const std::wstring& name) {
    const std::wstring path = ChildPath(folder.path, name);
    std::wstring why;
    // The system acts on the name at the next start, so the name is accepted only when nobody but
    // the administrators controls that path.
    if (!OnlyAdministratorsControl(path, &why)) {
        TraceLog(L"ScheduleDeleteOnRestart: %ls is not left to the restart: %ls", path.c_str(), why.c_str());
        return false;
    }
    return DelayUntilRestart(path);
}

}  // namespace

// The platform is fixed for the life of the tool; UsesHandles and the Windows 9x paths read it.
FileRemovalTool::FileRemovalTool() noexcept : isNtPlatform(WindowsVersion().isNtPlatform) {}

bool FileRemovalTool::PathExists(const std::wstring& path, bool* isFolder) noexcept {
    // isFolder is reset first, so every refusal below leaves it false.
    if (isFolder != nullptr) *isFolder = false;
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Offline and virtual files count as absent, and so does a folder that IsLinkFolder judges a
    // link.
    if (attributes & (FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_VIRTUAL)) return false;
    if (IsLinkFolder(path, attributes)) return false;
    if (isFolder != nullptr) *isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

bool FileRemovalTool::IsPresentFile(const std::wstring& path) noexcept {
    bool isFolder = false;
    return PathExists(path, &isFolder) && !isFolder;
}

bool FileRemovalTool::IsLinkFolder(const std::wstring& path, std::optional<DWORD> attributes) noexcept {
    // Passing attributes already at hand saves a second query.
    const DWORD value = attributes ? *attributes : Attributes(path);
    if (value == INVALID_FILE_ATTRIBUTES) return false;
    return IsLinkFolderAttributes(value, path, XpWithProgramData());
}

bool FileRemovalTool::DeleteFileOrSchedule(const std::wstring& path, bool& needsRestart) noexcept {
    needsRestart = false;
    if (!UsesHandles(*this)) {
        // Path branch: a quick delete, then the attributes cleared and up to ten attempts with a
        // 100 ms pause after each failure.
        if (!FileRemovalTool::IsPresentFile(path)) return false;
        if (DeleteFileW(Long(path).c_str())) return true;
        SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
        bool deleted = false;
        for (int attempt = 0; attempt < kSingleFileAttempts && !deleted; ++attempt) {
            deleted = DeleteFileW(Long(path).c_str()) != FALSE;
            if (!deleted) Pause(kSingleFileRetryMs);
        }
        if (deleted) return true;
        const std::wstring renamed = RebootRenameTarget(path);
        // When the rename target differs, the file is moved away so the name is free at once; the
        // result of the move is not checked, as both names are tested next.
        if (renamed != path) MoveFileW(Long(path).c_str(), Long(renamed).c_str());
        bool result = false;
        if (FileRemovalTool::IsPresentFile(path)) {
            needsRestart = true;
            result = ScheduleDeleteOnRestart(path);
        }
        // Both names may be scheduled; the result is the last scheduling done, so the renamed
        // file's outcome overrides the original's.
        if (renamed != path && FileRemovalTool::IsPresentFile(renamed)) {
            needsRestart = true;
            result = ScheduleDeleteOnRestart(renamed);
        }
        return result;
    }

    try {
        std::wstring name;
        // Handle branch: the folder is opened once and every later open of the file goes through
        // it by name.
        if (!SplitEntry(path, name)) return false;
        RemovalContext context(L"DeleteFileOrSchedule", true, nullptr, RemovalTrust::kProductFolder);
        VerifiedItem folder;
        VerifiedItem item;
        if (Hooks().beforeFolderOpen != nullptr) Hooks().beforeFolderOpen(path);
        OpenVerdict verdict =
            OpenPathInFolder(path, kInspectAccess | kFolderWalkAccess, FILE_READ_ATTRIBUTES, folder, item);
        // A folder that could not be opened, or a missing file, gives false; link verdicts are
        // traced on the way.
        if (!folder.IsOpen() || verdict == OpenVerdict::kMissing) {
            if (IsLinkVerdict(verdict)) TraceLeft(context.operation, path, verdict);
            return false;
        }
        if (IsLinkVerdict(verdict)) {
            TraceLeft(context.operation, path, verdict);
            return false;
        }
        if (verdict == OpenVerdict::kOpened && item.IsFolder()) return false;
        // The inspecting handle is released before deletion, as a marked file goes only once its
        // last handle is closed.
        item = VerifiedItem{};

        // Once, then with the security taken over where access is refused, then ten times in all with a
        // pause after each failure: a file in use is often released a moment later.
        SavedSecurityList saved;
        bool deleted = false;
        // Attempt 0 is plain, attempt 1 may take over security, and later ones retry; pauses
        // follow failures from attempt 1 on, so 11 opens and at most 10 pauses. A file that
        // vanished counts as deleted.
        for (int attempt = 0; attempt <= kSingleFileAttempts && !deleted; ++attempt) {
            VerifiedItem entry;
            verdict = OpenEntry(context, folder, name, false, entry, saved, attempt == 1);
            if (verdict == OpenVerdict::kMissing) {
                deleted = true;
                break;
            }
            if (IsLinkVerdict(verdict)) {
                TraceLeft(context.operation, path, verdict);
                if (!saved.empty()) context.security.RestoreFileSecurity(saved);
                return false;
            }
            if (verdict == OpenVerdict::kOpened) {
                if (entry.IsFolder()) {
                    if (!saved.empty()) context.security.RestoreFileSecurity(saved);
                    return false;
                }
                deleted = DeleteOpenEntry(entry) >= 0;
            }
            if (!deleted && attempt > 0) Pause(kSingleFileRetryMs);
        }
        if (deleted) return true;
        // The security taken over on attempt 1 is put back now that the file stays.
        if (!saved.empty()) context.security.RestoreFileSecurity(saved);

        // A file in use can often still be renamed; the marked name keeps the original name free for a
        // new version at once and shows what is left for the restart. It never replaces another file.
        std::wstring renamed = RebootRenameTarget(ChildPath(folder.path, name));
        renamed.erase(0, renamed.find_last_of(L'\\') + 1);
        if (renamed != name) {
            VerifiedItem entry;
            NtStatus status = kStatusSuccess;
            // DELETE access is what a rename needs. A folder is not renamed; status keeps the
            // open's error when the open fails, and only an error is traced.
            const OpenVerdict opened = OpenChild(folder, name, DELETE | FILE_READ_ATTRIBUTES, entry, &status);
            if (opened == OpenVerdict::kOpened && !entry.IsFolder()) {
                status = RenameWithin(entry.handle.get(), folder.handle.get(), renamed);
            }
            if (status < 0) {
                TraceLog(L"DeleteFileOrSchedule: %ls cannot be renamed to %ls (error %lu)", path.c_str(),
                         renamed.c_str(), Win32ErrorOf(status));
            }
        }
        bool result = false;
        // Each name still holding a file is scheduled; the result is the last scheduling done, and
        // needsRestart tells whether anything remains.
        if (HoldsFile(folder, name)) {
            needsRestart = true;
            result = ScheduleInFolder(folder, name);
        }
        if (renamed != name && HoldsFile(folder, renamed)) {
            needsRestart = true;
            result = ScheduleInFolder(folder, renamed);
        }
        return result;
    } catch (...) {
        return false;
    }
}

bool FileRemovalTool::ScheduleDeleteOnRestart(const std::wstring& path) noexcept {
    // Path branch: one immediate deletion is tried first; a file that then vanished returns
    // IsGone, otherwise it is scheduled the NT way or through the Windows 9x start-up files.
    if (!UsesHandles(*this)) {
        if (!FileRemovalTool::IsPresentFile(path)) return false;
        DeleteFileW(Long(path).c_str());
        if (!FileRemovalTool::IsPresentFile(path)) return IsGone(path);
        if (isNtPlatform) return DelayUntilRestart(path);
        return ScheduleOnWindows9x(path);
    }
    try {
        std::wstring name;
        if (!SplitEntry(path, name)) return false;
        VerifiedItem folder;
        VerifiedItem item;
        const OpenVerdict verdict =
            OpenPathInFolder(path, kInspectAccess | kFolderWalkAccess, kDeleteAccess, folder, item);
        if (IsLinkVerdict(verdict)) {
            TraceLeft(L"ScheduleDeleteOnRestart", path, verdict);
            return false;
        }
        if (!folder.IsOpen() || verdict == OpenVerdict::kMissing) return false;
        // With delete access already granted, the file is deleted at once unless the hook refuses;
        // true only when the name no longer holds a file.
        if (verdict == OpenVerdict::kOpened) {
            if (item.IsFolder()) return false;
            if (Hooks().refusesDeletion == nullptr || !Hooks().refusesDeletion(item.path)) {
                if (DeleteOpenEntry(item) >= 0 && !HoldsFile(folder, name)) return true;
            }
        }
        // Nothing to schedule: true only when the name is really gone, not when it is merely
        // unreadable or a folder.
        if (!HoldsFile(folder, name)) return IsGone(path);
        return ScheduleInFolder(folder, name);
    } catch (...) {
        return false;
    }
}

bool FileRemovalTool::LeaveToRestart(const std::wstring& path) noexcept {
    if (!UsesHandles(*this)) {
        // Unlike ScheduleDeleteOnRestart, no immediate deletion is tried; the file is only
        // scheduled.
        if (!FileRemovalTool::IsPresentFile(path)) return false;
        if (isNtPlatform) return DelayUntilRestart(path);
        return ScheduleOnWindows9x(path);
    }
    try {
        std::wstring name;
        if (!SplitEntry(path, name)) return false;
        VerifiedItem folder;
        VerifiedItem item;
        const OpenVerdict verdict =
            OpenPathInFolder(path, kInspectAccess | kFolderWalkAccess, FILE_READ_ATTRIBUTES, folder, item);
        if (IsLinkVerdict(verdict)) TraceLeft(L"LeaveToRestart", path, verdict);
        // Only an opened file is scheduled; a folder, a link or any failure gives false.
        if (verdict != OpenVerdict::kOpened || item.IsFolder()) return false;
        item = VerifiedItem{};
        return ScheduleInFolder(folder, name);
    } catch (...) {
        return false;
    }
}

bool FileRemovalTool::DeleteFolderTree(const std::wstring& folder, bool scheduleOnFail,
                                       const FileNameSet* exclusions, RemovalTrust trust) noexcept {
    // The protected-folder check comes first, on both branches.
    if (!FolderRemovalAllowed(L"DeleteFolderTree", folder)) return false;
    if (!UsesHandles(*this)) {
        bool isFolder = false;
        // Path branch: a missing folder is success; after the contents are gone, a folder that
        // stays is scheduled whatever scheduleOnFail says, and the result is whether it is gone
        // now.
        if (!PathExists(folder, &isFolder)) return IsGone(folder);
        if (!isFolder) return false;
        DeleteContentsByPath(*this, folder, true, scheduleOnFail, exclusions, true);
        if (!RemoveDirectoryW(Long(folder).c_str())) ScheduleFolderRemovalOnRestart(folder);
        return IsGone(folder);
    }
    try {
        RemovalContext context(L"DeleteFolderTree", scheduleOnFail, exclusions, trust);
        std::vector<Frame> stack;
        const OpenVerdict verdict = OpenFolderForRemoval(context, folder, stack);
        // kMissing also covers a non-folder at the path, for which IsGone answers false.
        if (verdict == OpenVerdict::kMissing) return IsGone(folder);
        if (verdict != OpenVerdict::kOpened) {
            TraceLeft(context.operation, folder, verdict);
            return false;
        }
        EmptyFolderTree(context, stack, true);

        Frame& top = stack.front();
        const std::wstring finalPath = top.folder.path;
        // Judged while the folder is still open, in case it must be left to the restart.
        const bool mayLeave = MayLeaveToRestart(context, stack, 0);
        const NtStatus status = DeleteOpenEntry(top.folder);
        if (status < 0) {
            if (!top.saved.empty()) context.security.RestoreFileSecurity(top.saved);
            if (mayLeave && !DelayUntilRestart(finalPath)) {
                TraceLog(L"DeleteFolderTree: %ls could not be left to the restart (error %lu)",
                         finalPath.c_str(), GetLastError());
            }
        }
        // True only when the final path is gone now; a folder merely left to the restart gives
        // false.
        return IsGone(finalPath);
    } catch (...) {
        return false;
    }
}

bool FileRemovalTool::DeleteFolderContents(const std::wstring& folder, bool recursive, bool scheduleOnFail,
                                           const FileNameSet* exclusions, bool isTop) noexcept {
    if (!FolderRemovalAllowed(L"DeleteFolderContents", folder)) return false;
    if (!UsesHandles(*this)) {
        bool isFolder = false;
        if (!PathExists(folder, &isFolder) || !isFolder) return false;
        DeleteContentsByPath(*this, folder, recursive, scheduleOnFail, exclusions, isTop);
        return true;
    }
    try {
        // Always runs with product-folder trust, so take-over and leaving to the restart are
        // allowed here.
        RemovalContext context(L"DeleteFolderContents", scheduleOnFail, exclusions,
                               RemovalTrust::kProductFolder);
        std::vector<Frame> stack;
        const OpenVerdict verdict = OpenFolderForRemoval(context, folder, stack);
        if (verdict != OpenVerdict::kOpened) {
            if (verdict != OpenVerdict::kMissing) TraceLeft(context.operation, folder, verdict);
            return false;
        }
        EmptyFolderTree(context, stack, recursive);
        // A folder below the top that stays is not left to the restart.
        if (!isTop) RemoveEmptiedFolder(context, stack.front());
        // True once the folder was opened, however many entries resisted.
        return true;
    } catch (...) {
        return false;
    }
}

bool FileRemovalTool::ScheduleFolderRemovalOnRestart(const std::wstring& folder) noexcept {
    // Folders can be left to the restart on NT only.
    if (!isNtPlatform) return false;
    if (!UsesHandles(*this)) {
        bool isFolder = false;
        if (!PathExists(folder, &isFolder) || !isFolder) return false;
        return DelayUntilRestart(folder);
    }
    try {
        VerifiedItem item;
        const OpenVerdict verdict = OpenPath(folder, kInspectAccess, item);
        if (verdict != OpenVerdict::kOpened || !item.IsFolder()) {
            if (IsLinkVerdict(verdict)) TraceLeft(L"ScheduleFolderRemovalOnRestart", folder, verdict);
            return false;
        }
        std::wstring why;
        // The check is made on the path the open reported, and that same path is what gets
        // scheduled.
        if (!OnlyAdministratorsControl(item.path, &why)) {
            TraceLog(L"ScheduleFolderRemovalOnRestart: %ls is not left to the restart: %ls",
                     item.path.c_str(), why.c_str());
            return false;
        }
        return DelayUntilRestart(item.path);
    } catch (...) {
        return false;
    }
}

bool FileRemovalTool::DeleteFileNow(const std::wstring& path) noexcept {
    if (!UsesHandles(*this)) {
        // Path branch: an already missing path is success; a folder or link is refused.
        if (IsGone(path)) return true;
        if (!FileRemovalTool::IsPresentFile(path)) return false;
        return DeleteFileW(Long(path).c_str()) != FALSE;
    }
    try {
        VerifiedItem folder;
        VerifiedItem item;
        if (Hooks().beforeFolderOpen != nullptr) Hooks().beforeFolderOpen(path);
        OpenVerdict verdict =
            OpenPathInFolder(path, kFolderWalkAccess | FILE_READ_ATTRIBUTES, kDeleteAccess, folder, item);
        if (verdict == OpenVerdict::kOpened && Hooks().refusesDeletion != nullptr &&
            Hooks().refusesDeletion(item.path))
            verdict = OpenVerdict::kDenied;
        // A missing file counts as deleted; there are no retries, take-over or scheduling here.
        if (verdict == OpenVerdict::kMissing) return true;
        if (verdict != OpenVerdict::kOpened) {
            if (IsLinkVerdict(verdict)) TraceLeft(L"DeleteFileNow", path, verdict);
            return false;
        }
        if (item.IsFolder()) return false;
        return DeleteOpenEntry(item) >= 0;
    } catch (...) {
        return false;
    }
}

bool FileRemovalTool::RemoveEmptyFolder(const std::wstring& folder) noexcept {
    if (!FolderRemovalAllowed(L"RemoveEmptyFolder", folder)) return false;
    if (!UsesHandles(*this)) {
        bool isFolder = false;
        if (!PathExists(folder, &isFolder)) return IsGone(folder);
        // Path branch: a missing folder is success; a file at that name is refused without calling
        // RemoveDirectoryW.
        return isFolder && RemoveDirectoryW(Long(folder).c_str()) != FALSE;
    }
    try {
        VerifiedItem item;
        if (Hooks().beforeFolderOpen != nullptr) Hooks().beforeFolderOpen(folder);
        const OpenVerdict verdict = OpenPath(folder, kDeleteAccess, item);
        if (verdict == OpenVerdict::kMissing) return true;
        if (verdict != OpenVerdict::kOpened) {
            if (IsLinkVerdict(verdict)) TraceLeft(L"RemoveEmptyFolder", folder, verdict);
            return false;
        }
        // The final path is checked again, now for the opened folder.
        if (!item.IsFolder() || !FinalPathAllowed(L"RemoveEmptyFolder", item.path)) return false;
        const std::wstring finalPath = item.path;
        // Only an empty folder can go: marking a non-empty one fails and false is returned.
        if (DeleteOpenEntry(item) < 0) return false;
        return IsGone(finalPath);
    } catch (...) {
        return false;
    }
}

bool FileRemovalTool::CancelScheduledDelete(const std::wstring& path, bool partialMatch) noexcept {
    // The process's list is cleaned only when the system's list was, so both stay in step.
    const bool cancelled = CancelInSystem(path, partialMatch);
    if (cancelled) ForgetLeftToRestart(path, partialMatch);
    return cancelled;
}

bool FileRemovalTool::CancelInSystem(const std::wstring& path, bool partialMatch) noexcept {
    if (!isNtPlatform) return CancelOnWindows9x(path);

    UniqueHKey key;
    // Editing the value needs both read and write access to the key; failing to open it counts as
    // failure.
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.Put());
    if (opened != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.get(), kPendingRenamesValue, nullptr, &type, nullptr, &size);
    // No value at all means nothing is scheduled, which counts as cancelled.
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    // Another program may add entries between the two reads: ask again for a larger buffer.
    Bytes data;
    do {
        // Two spare bytes give room for an extra terminator. On ERROR_MORE_DATA, size holds the
        // new need and the loop grows the buffer to match.
        data.resize(size + 2);
        size = static_cast<DWORD>(data.size());
        status = RegQueryValueExW(key.get(), kPendingRenamesValue, nullptr, &type, data.data(), &size);
    } while (status == ERROR_MORE_DATA);
    if (status != ERROR_SUCCESS) return false;
    data.resize(size);
    // A value of another type is not the system's list as we know it: leave it untouched.
    if (type != REG_MULTI_SZ) return false;

    const PendingRenameFilterResult filtered =
        DropScheduledDeletions(PendingRenameEntries(data), ScheduledDeletionSource(path), partialMatch);
    // Nothing matched: the value is left untouched and the call still succeeds.
    if (filtered.droppedPairs == 0) return true;
    if (filtered.kept.empty()) {
        // When every entry is dropped the value itself goes; a value already gone counts as
        // success.
        status = RegDeleteValueW(key.get(), kPendingRenamesValue);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    const Bytes rest = JoinMultiStringUnits(filtered.kept);
    return RegSetValueExW(key.get(), kPendingRenamesValue, 0, REG_MULTI_SZ, rest.data(),
                          static_cast<DWORD>(rest.size())) == ERROR_SUCCESS;
}

std::wstring FileRemovalTool::MakeUniqueFileName(const std::wstring& folder, const std::wstring& extension,
                                                 bool addExtension, bool returnFullPath) noexcept {
    bool isFolder = false;
    // Only for an existing folder; an empty result also means every attempt found the name taken.
    if (!PathExists(folder, &isFolder) || !isFolder) return {};
    // Seeded from the clock on each call; each attempt turns two draws into one name.
    std::srand(static_cast<unsigned>(_time64(nullptr)));
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const int first = std::rand();
        const int second = std::rand();
        std::wstring name = UniqueNameFromDraws(first, second);
        if (addExtension) name += L"." + extension;
        const std::wstring full = folder + L"\\" + name;
        // Any failed attribute query counts as free. Nothing is created here: the name is free
        // only at the moment of the check.
        if (Attributes(full) == INVALID_FILE_ATTRIBUTES) return returnFullPath ? full : name;
        Pause(1);
    }
    return {};
}

bool FileRemovalTool::CreateFolderTree(const std::wstring& path, SECURITY_ATTRIBUTES* security) noexcept {
    std::wstring_view rest = path;
    std::wstring built;
    std::size_t skip = 0;
    // "\\?\UNC\server\share\..." is rebuilt as "\\server\share\..." and its first two components,
    // server and share, are only joined, never created; "\\?\" alone is dropped, as Long adds the
    // prefix back for each call. E.g. "\\srv\sh\a\b" skips srv and sh, then creates "\\srv\sh\a"
    // and "\\srv\sh\a\b" where missing.
    if (rest.starts_with(L"\\\\?\\UNC\\")) {
        built = L"\\\\";
        rest.remove_prefix(8);
        skip = 2;  // server and share
    } else if (rest.starts_with(L"\\\\?\\")) {
        rest.remove_prefix(4);
    } else if (rest.starts_with(L"\\\\")) {
        built = L"\\\\";
        rest.remove_prefix(2);
        skip = 2;
    }
    std::size_t index = 0;
    bool ok = true;
    while (!rest.empty() && ok) {
        const std::size_t end = rest.find(L'\\');
        const std::wstring_view component = rest.substr(0, end);
        rest.remove_prefix(end == std::wstring_view::npos ? rest.size() : end + 1);
        // Doubled backslashes give empty components, which are skipped.
        if (component.empty()) continue;
        if (!built.empty() && built.back() != L'\\') built += L'\\';
        built.append(component);
        if (index++ < skip) continue;
        // "C:" alone is the drive, which is there.
        if (built.size() == 2 && built[1] == L':') continue;
        bool isFolder = false;
        if (PathExists(built, &isFolder) && isFolder) continue;
        // The first creation that fails stops the loop; the result is decided by the final check
        // alone, so a folder created by someone else meanwhile still counts.
        ok = CreateDirectoryW(Long(built).c_str(), security) != FALSE;
    }
    bool isFolder = false;
    return PathExists(path, &isFolder) && isFolder;
}

void FileRemovalTool::SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name) {
    // Delegates to the shared path helper.
    qvn::SplitPath(path, folder, name);
}

bool FileRemovalTool::ReadProfileSection(const std::wstring& file, const std::wstring& section,
                                         std::wstring& text) noexcept {
    text.clear();
    if (isNtPlatform) {
        // Wide calls on NT, ANSI ones elsewhere with both names converted. The returned length
        // excludes the final terminator; ProfileSectionToText turns the zero-separated pairs into
        // text.
        std::wstring buffer(kProfileSectionBufferChars, L'\0');
        const DWORD length = GetPrivateProfileSectionW(section.c_str(), buffer.data(),
                                                       static_cast<DWORD>(buffer.size()), file.c_str());
        text = ProfileSectionToText(std::wstring_view(buffer.data(), length));
    } else {
        std::string buffer(kProfileSectionBufferChars, '\0');
        const DWORD length =
            GetPrivateProfileSectionA(WideToAnsi(section).c_str(), buffer.data(),
                                      static_cast<DWORD>(buffer.size()), WideToAnsi(file).c_str());
        text = ProfileSectionToText(AnsiToWide(std::string_view(buffer.data(), length)));
    }
    // An empty or missing section answers false.
    return !text.empty();
}

bool FileRemovalTool::WriteProfileSection(const std::wstring& file, const std::wstring& section,
                                          const std::wstring& text) noexcept {
    // ProfileTextToSection gives nothing for a section too long to write, which is traced and
    // refused.
    const std::optional<std::wstring> buffer = ProfileTextToSection(text);
    if (!buffer) {
        TraceLog(L"WriteProfileSection: section %ls of %ls is too long to write", section.c_str(),
                 file.c_str());
        return false;
    }
    if (isNtPlatform)
        return WritePrivateProfileSectionW(section.c_str(), buffer->c_str(), file.c_str()) != FALSE;
    const std::string ansi = WideToAnsi(*buffer);
    return WritePrivateProfileSectionA(WideToAnsi(section).c_str(), ansi.c_str(), WideToAnsi(file).c_str()) !=
           FALSE;
}

bool FileRemovalTool::ScheduleOnWindows9x(const std::wstring& path) noexcept {
    // The Windows 9x start-up files are written with the short form of the path.
    const std::wstring shortPath = ShortPathOf(path);
    const std::wstring windows = WindowsFolder();
    bool isFolder = false;
    if (windows.empty() || !PathExists(windows, &isFolder) || !isFolder) return false;

    const std::wstring wininit = windows + L"\\wininit.ini";
    std::wstring section;
    // A "NUL=" entry in the [rename] section of wininit.ini asks for the file's deletion at the
    // next start; the file is written only when the entry was not there yet.
    ReadProfileSection(wininit, L"rename", section);
    const TextEdit edit = AddWininitEntry(section, L"NUL=" + shortPath);
    if (edit.changed) WriteProfileSection(wininit, L"rename", edit.text);

    const std::wstring root = g_driveRoot != nullptr ? std::wstring(g_driveRoot) : DriveRootOf(windows);
    if (root.empty()) return false;
    const AutoexecFiles files = AutoexecFilesIn(root);
    // The batch line has to name the file in a form the batch file can take; an empty line means
    // it cannot, and nothing more is written.
    const std::wstring line = BatchDeleteLine(shortPath);
    if (line.empty()) {
        TraceLog(L"ScheduleDeleteOnRestart: %ls cannot be named safely in a batch file", shortPath.c_str());
        return false;
    }
    bool exists = false;
    const std::wstring existing = AnsiToWide(ReadAnsiFile(files.reboot, exists));
    // The deletion line is added to the reboot batch file, which is created when missing.
    if (!WriteAnsiFile(files.reboot,
                       WideToAnsi(AddReboot9xLine(
                           exists ? std::optional<std::wstring_view>(existing) : std::nullopt, line)))) {
        return false;
    }

    // The user's Autoexec.bat waits in Autoexec.new while ours is in place. When Autoexec.new is there
    // already, an earlier scheduling has set the chain up and it must not be overwritten.
    if (FileRemovalTool::IsPresentFile(files.bat)) {
        if (!CopyFileW(files.bat.c_str(), files.newer.c_str(), TRUE)) return false;
    } else {
        // Without an Autoexec.bat, one holding only "@echo off" is made, so that Autoexec.new
        // holds a batch file in either case.
        if (!WriteAnsiFile(files.bat, "@echo off\r\n")) return false;
        if (!CopyFileW(files.bat.c_str(), files.newer.c_str(), FALSE)) return false;
    }
    // Only after the chain is in place is the path noted as left to the restart.
    if (!WriteAnsiFile(files.bat, WideToAnsi(AutoexecChainText(files)))) return false;
    NoteLeftToRestart(path);
    return true;
}

bool FileRemovalTool::CancelOnWindows9x(const std::wstring& path) noexcept {
    // Only a file still present has entries worth removing.
    if (!FileRemovalTool::IsPresentFile(path)) return false;
    const std::wstring shortPath = ShortPathOf(path);
    const std::wstring windows = WindowsFolder();
    if (windows.empty()) return false;

    const std::wstring wininit = windows + L"\\wininit.ini";
    std::wstring section;
    ReadProfileSection(wininit, L"rename", section);
    // Entries for both the short and the given spelling are removed from wininit.ini and from the
    // reboot batch file.
    const TextEdit entries = RemoveWininitEntries(section, {L"NUL=" + shortPath, L"NUL=" + path});
    bool ok = true;
    if (entries.changed) ok = WriteProfileSection(wininit, L"rename", entries.text);

    const std::wstring root = g_driveRoot != nullptr ? std::wstring(g_driveRoot) : DriveRootOf(windows);
    const AutoexecFiles files = AutoexecFilesIn(root);
    bool exists = false;
    const std::wstring existing = AnsiToWide(ReadAnsiFile(files.reboot, exists));
    if (exists) {
        const TextEdit lines =
            RemoveReboot9xLines(existing, {L"del " + shortPath + L" >> NUL", L"del " + path + L" >> NUL"});
        // A failed write of either file makes the result false; nothing needing a change leaves it
        // true.
        if (lines.changed) ok = WriteAnsiFile(files.reboot, WideToAnsi(lines.text)) && ok;
    }
    return ok;
}

std::vector<std::wstring> GatherProtectedFolders() {
    std::vector<std::wstring> folders;
    // Each folder goes in as given and, when it differs, in its long form too; duplicates are not
    // removed.
    auto add = [&folders](const std::wstring& folder) {
        if (folder.empty()) return;
        folders.push_back(folder);
        const std::wstring longForm = LongPathName(folder);
        if (longForm != folder) folders.push_back(longForm);
    };
    wchar_t buffer[MAX_PATH + 1] = {};
    using Getter = UINT(WINAPI*)(LPWSTR, UINT);
    for (Getter get : {Getter{&GetWindowsDirectoryW}, Getter{&GetSystemWindowsDirectoryW},
                       Getter{&GetSystemDirectoryW}, Getter{&GetSystemWow64DirectoryW}}) {
        const UINT length = get(buffer, MAX_PATH);
        // A getter that fails, or whose answer is MAX_PATH characters or longer, adds nothing;
        // GetSystemWow64DirectoryW fails on a 32-bit system.
        if (length > 0 && length < MAX_PATH) add(buffer);
    }
    const std::wstring windows = WindowsFolder();
    if (!windows.empty()) {
        for (const wchar_t* name : {L"\\System", L"\\System32", L"\\SysWOW64", L"\\SysNative"})
            add(windows + name);
    }
    for (const wchar_t* variable :
         {L"%SystemRoot%", L"%windir%", L"%ProgramFiles%", L"%ProgramFiles(x86)%", L"%ProgramW6432%",
          L"%CommonProgramFiles%", L"%CommonProgramFiles(x86)%", L"%CommonProgramW6432%", L"%ProgramData%",
          L"%ALLUSERSPROFILE%", L"%PUBLIC%", L"%USERPROFILE%"}) {
        const std::wstring value = ExpandEnvironment(variable);
        // ExpandEnvironmentStrings leaves an unset variable as written, so a remaining '%' means
        // it was not set: "%ProgramW6432%" on a 32-bit system stays as it is and is skipped.
        if (value.find(L'%') == std::wstring::npos) add(value);
    }
    constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    for (const wchar_t* name : {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir",
                                L"CommonFilesDir", L"CommonFilesDir (x86)", L"CommonW6432Dir"}) {
        add(ReadRegistryPath(HKEY_LOCAL_MACHINE, kCurrentVersion, name));
    }
    constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    for (const wchar_t* name : {L"ProfilesDirectory", L"ProgramData", L"Default", L"Public",
                                L"AllUsersProfile", L"DefaultUserProfile"}) {
        std::wstring value = ReadRegistryPath(HKEY_LOCAL_MACHINE, kProfileList, name);
        // Older systems keep the last two as names inside the profiles folder.
        if (!value.empty() && value.find(L'\\') == std::wstring::npos) {
            value = ReadRegistryPath(HKEY_LOCAL_MACHINE, kProfileList, L"ProfilesDirectory") + L"\\" + value;
        }
        add(value);
    }
    // Every profile the system knows of, and every folder in the profiles folder.
    UniqueHKey list;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_READ, list.Put()) == ERROR_SUCCESS) {
        wchar_t sid[256];
        // Subkeys are read in index order until the first error, including ERROR_NO_MORE_ITEMS;
        // each subkey's ProfileImagePath names one profile folder.
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            if (RegEnumKeyExW(list.get(), index, sid, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            add(ReadRegistryPath(HKEY_LOCAL_MACHINE, (std::wstring(kProfileList) + L"\\" + sid).c_str(),
                                 L"ProfileImagePath"));
        }
    }
    const std::wstring profiles = ReadRegistryPath(HKEY_LOCAL_MACHINE, kProfileList, L"ProfilesDirectory");
    if (!profiles.empty()) {
        WIN32_FIND_DATAW entry{};
        // Every subfolder of the profiles folder is guarded too, registered profile or not; files
        // there are skipped.
        UniqueFindHandle find{FindFirstFileW((profiles + L"\\*").c_str(), &entry)};
        if (find) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L".." && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    add(profiles + L"\\" + name);
                }
            } while (FindNextFileW(find.get(), &entry));
        }
    }
    return folders;
}

// Only the pointer is kept: the hooks must outlive their use, and null removes them.
void SetFileRemovalHooksForTesting(const FileRemovalHooks* hooks) noexcept { g_hooks = hooks; }

void SetWindows9xFoldersForTesting(const wchar_t* windowsFolder, const wchar_t* driveRoot) noexcept {
    // Null for either puts back the value the system gives.
    g_windowsFolder = windowsFolder;
    g_driveRoot = driveRoot;
}

std::vector<std::wstring> LeftToRestartByThisProcess() {
    // A copy is taken under the lock, so callers never see the list while it changes.
    const SyncLock lock(LeftToRestartLock());
    return g_leftToRestart;
}

void ForgetLeftToRestartForTesting() noexcept {
    const SyncLock lock(LeftToRestartLock());
    // Clears only the process's own list; the system's schedule is left as it is.
    g_leftToRestart.clear();
}

}  // namespace qvn

/*
 * Opens files and folders without following links and proves, through the handle, that the entry
 * reached is the one the path names. Paths are first normalised by ExpectedFinalPath: long prefix
 * stripped, made full, short names expanded, trailing separators trimmed. They are then opened
 * either whole (OpenPath, through CreateFileW) or as one entry of an already verified folder
 * (OpenChild, OpenOrCreateChildFolder, through the relative NT opens). Every handle ends in Check,
 * which refuses links and compares the handle's final path with the expected one. Each entry point
 * clears its out-items first and turns any exception into kFailed, so callers never see a
 * half-filled item.
 */
#include "qvn/win/verified_open.h"

#include "qvn/core/path_rules.h"

namespace qvn {
namespace {

// Full sharing, so that other processes holding the entry open do not turn the open into kInUse.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Strips the long-path prefix: "\\?\UNC\srv\share\f" drops its first 8 characters and becomes
// "\\srv\share\f"; "\\?\C:\x" becomes "C:\x". The UNC form must be tested first because it also
// starts with "\\?\".
std::wstring WithoutLongPrefix(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

// Needs a letter, a colon and a backslash, so "C:\" is the shortest accepted; "C:x" (relative to
// the drive's current folder) is refused.
bool IsDrivePath(std::wstring_view path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\' &&
           ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z'));
}

// Needs a non-empty server name and at least one character after its backslash: "\\srv\s" passes
// (serverEnd 5, 6 < 7), "\\srv\" and "\\\x" do not.
bool IsSharePath(std::wstring_view path) {
    if (!path.starts_with(L"\\\\") || path.size() < 5) return false;
    const std::size_t serverEnd = path.find(L'\\', 2);
    return serverEnd != std::wstring_view::npos && serverEnd > 2 && serverEnd + 1 < path.size();
}

// The first call returns the size including the terminator, the second the length without it. A
// second result not below the first means the path grew between the calls, and it is refused
// rather than cut.
std::optional<std::wstring> FullPathName(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return std::nullopt;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return std::nullopt;
    full.resize(length);
    return full;
}

// Short (8.3) components spelled out; the path as it is when that cannot be done.
std::wstring LongPathName(const std::wstring& path) {
    // The query runs on the prefixed form so that long paths are not limited by MAX_PATH; the
    // answer keeps that prefix, hence the strip on return.
    const std::wstring prefixed = WithLongPathPrefix(path);
    const DWORD needed = GetLongPathNameW(prefixed.c_str(), nullptr, 0);
    if (needed == 0) return path;
    std::wstring name(needed, L'\0');
    const DWORD length = GetLongPathNameW(prefixed.c_str(), name.data(), needed);
    if (length == 0 || length >= needed) return path;
    name.resize(length);
    return WithoutLongPrefix(std::move(name));
}

// A pending delete counts as missing, because the name is already on its way out.
OpenVerdict VerdictOfStatus(NtStatus status) noexcept {
    switch (status) {
        case kStatusObjectNameNotFound:
        case kStatusObjectPathNotFound:
        case kStatusDeletePending:
            return OpenVerdict::kMissing;
        case kStatusAccessDenied:
            return OpenVerdict::kDenied;
        case kStatusSharingViolation:
            return OpenVerdict::kInUse;
        default:
            return OpenVerdict::kFailed;
    }
}

OpenVerdict VerdictOfError(DWORD error) noexcept {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
            return OpenVerdict::kMissing;
        case ERROR_ACCESS_DENIED:
            return OpenVerdict::kDenied;
        case ERROR_SHARING_VIOLATION:
            return OpenVerdict::kInUse;
        default:
            return OpenVerdict::kFailed;
    }
}

// The checks every open handle goes through: a link is refused whatever it leads to, and the handle
// must name exactly the expected path.
OpenVerdict Check(UniqueHandle handle, const std::wstring& expected, VerifiedItem& item) noexcept {
    ULONG attributes = 0;
    ULONG tag = 0;
    // A failed query (negative status) gives kFailed before anything is stored, and the handle
    // closes as it goes out of scope.
    if (QueryAttributeTag(handle.get(), attributes, tag) < 0) return OpenVerdict::kFailed;
    // Windows opens the link itself and shows its tag. A tag of 0 on a reparse point means the system
    // could not say what it is (Wine opens a link's target): neither is ever entered or acted on.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag == 0 || IsNameSurrogateTag(tag)))
        return OpenVerdict::kLink;
    std::optional<std::wstring> final = FinalPathOf(handle.get());
    if (!final) return OpenVerdict::kUnverifiable;
    if (!SamePath(*final, expected)) return OpenVerdict::kElsewhere;
    // The item is filled only on success, so any refusal leaves it empty and the handle closed.
    item.handle = std::move(handle);
    item.path = std::move(*final);
    item.attributes = attributes;
    item.reparseTag = tag;
    return OpenVerdict::kOpened;
}

}  // namespace

const wchar_t* OpenVerdictName(OpenVerdict verdict) noexcept {
    switch (verdict) {
        case OpenVerdict::kOpened:
            return L"opened";
        case OpenVerdict::kMissing:
            return L"not there";
        case OpenVerdict::kLink:
            return L"a link";
        case OpenVerdict::kElsewhere:
            return L"reached through a link (its final path differs)";
        case OpenVerdict::kUnverifiable:
            return L"beyond the reach of a path";
        case OpenVerdict::kDenied:
            return L"access denied";
        case OpenVerdict::kInUse:
            return L"in use";
        case OpenVerdict::kFailed:
            break;
    }
    // Reached for kFailed and for any value outside the enum.
    return L"cannot be opened";
}

// Example: "C:\" and "a" give "C:\a"; "C:\d" and "a" give "C:\d\a".
std::wstring ChildPath(std::wstring_view folder, std::wstring_view name) {
    std::wstring path(folder);
    if (path.empty() || path.back() != L'\\') path += L'\\';
    path.append(name);
    return path;
}

// The path is checked to be a drive or share path both before and after GetFullPathNameW, because
// full-path resolution may turn a path into another form.
std::optional<std::wstring> ExpectedFinalPath(const std::wstring& path) {
    try {
        const std::wstring plain = WithoutLongPrefix(path);
        if (!IsDrivePath(plain) && !IsSharePath(plain)) return std::nullopt;
        const std::optional<std::wstring> full = FullPathName(plain);
        if (!full || (!IsDrivePath(*full) && !IsSharePath(*full))) return std::nullopt;
        std::wstring expected = LongPathName(*full);
        // A trailing separator names the same folder; the system's name for it has none (but a root's).
        while (expected.size() > 3 && expected.back() == L'\\') expected.pop_back();
        // Restores the backslash of a bare drive, whose name without it would mean the drive's
        // current folder.
        if (expected.size() == 2 && expected[1] == L':') expected += L'\\';
        return expected;
    } catch (...) {
        return std::nullopt;
    }
}

OpenVerdict OpenChild(const VerifiedItem& folder, std::wstring_view name, ACCESS_MASK access,
                      VerifiedItem& child, NtStatus* status) noexcept {
    child = VerifiedItem{};
    try {
        UniqueHandle handle;
        const NtStatus opened =
            OpenRelative(folder.handle.get(), name, access, kOpenReparsePoint | kOpenForBackupIntent, handle);
        // The status is reported before it is judged, so the caller receives it on failure as
        // well.
        if (status != nullptr) *status = opened;
        if (opened < 0) return VerdictOfStatus(opened);
        // The expected path is built from the folder's own verified path, so a link swapped in for
        // the entry shows up as kElsewhere.
        return Check(std::move(handle), ChildPath(folder.path, name), child);
    } catch (...) {
        return OpenVerdict::kFailed;
    }
}

OpenVerdict OpenOrCreateChildFolder(const VerifiedItem& folder, std::wstring_view name, ACCESS_MASK access,
                                    VerifiedItem& child) noexcept {
    child = VerifiedItem{};
    try {
        UniqueHandle handle;
        const NtStatus opened = OpenOrCreateFolderRelative(folder.handle.get(), name, access, handle);
        if (opened < 0) return VerdictOfStatus(opened);
        const OpenVerdict verdict = Check(std::move(handle), ChildPath(folder.path, name), child);
        // An existing entry that is not a folder is refused, and resetting child closes its
        // handle.
        if (verdict == OpenVerdict::kOpened && !child.IsFolder()) {
            child = VerifiedItem{};
            return OpenVerdict::kFailed;
        }
        return verdict;
    } catch (...) {
        return OpenVerdict::kFailed;
    }
}

OpenVerdict OpenPath(const std::wstring& path, ACCESS_MASK access, VerifiedItem& item,
                     DWORD* error) noexcept {
    item = VerifiedItem{};
    if (error != nullptr) *error = ERROR_SUCCESS;
    try {
        const std::optional<std::wstring> expected = ExpectedFinalPath(path);
        if (!expected) {
            if (error != nullptr) *error = ERROR_INVALID_NAME;
            return OpenVerdict::kFailed;
        }
        // Backup semantics are needed to open a folder at all, and the reparse-point flag opens a
        // link at the end of the path instead of its target. The normalised path is opened with
        // the long prefix so that the system does not normalise it again.
        UniqueFile file{CreateFileW(WithLongPathPrefix(*expected).c_str(), access | SYNCHRONIZE, kShareAll,
                                    nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr)};
        if (!file) {
            // Read at once, before anything else can overwrite the thread's last error.
            const DWORD lastError = GetLastError();
            if (error != nullptr) *error = lastError;
            return VerdictOfError(lastError);
        }
        // Ownership moves into the plain handle type that Check takes; a failed open never gets
        // here, so the invalid value is never moved.
        return Check(UniqueHandle(file.Take()), *expected, item);
    } catch (...) {
        return OpenVerdict::kFailed;
    }
}

OpenVerdict OpenPathInFolder(const std::wstring& path, ACCESS_MASK folderAccess, ACCESS_MASK access,
                             VerifiedItem& folder, VerifiedItem& item, NtStatus* status) noexcept {
    folder = VerifiedItem{};
    item = VerifiedItem{};
    try {
        const std::optional<std::wstring> expected = ExpectedFinalPath(path);
        if (!expected) return OpenVerdict::kFailed;
        const std::size_t slash = expected->find_last_of(L'\\');
        // Refuses a path with no last component, such as "C:\" (slash 2, 3 >= 3).
        if (slash == std::wstring::npos || slash + 1 >= expected->size()) return OpenVerdict::kFailed;
        std::wstring folderPath = expected->substr(0, slash);
        // "C:\x" leaves "C:", which must become "C:\" to name the root.
        if (folderPath.size() == 2 && folderPath[1] == L':') folderPath += L'\\';
        // Stops a share root from being treated as an entry of its server: for "\\srv\share" the
        // folder "\\srv" plus a backslash is not a share path.
        if (IsSharePath(*expected) && !IsSharePath(folderPath + L"\\")) return OpenVerdict::kFailed;
        const OpenVerdict opened = OpenPath(folderPath, folderAccess, folder);
        if (opened != OpenVerdict::kOpened) return opened;
        // A file standing where the folder should be is reported as kMissing for the entry.
        if (!folder.IsFolder()) return OpenVerdict::kMissing;
        return OpenChild(folder, std::wstring_view(*expected).substr(slash + 1), access, item, status);
    } catch (...) {
        return OpenVerdict::kFailed;
    }
}

}  // namespace qvn

/*
 * Calls the native file functions of ntdll, bound once by name at first use, to open, create,
 * query, mark for deletion, rename and list entries by a single name relative to an already open
 * folder handle. Create, SetInformation, QueryInformation and ListFolder answer
 * kStatusProcedureNotFound unless every required export was found; GetFinalPathNameByHandleW is
 * optional. FinalPathOf turns a handle back into a Win32 path, through GetFinalPathNameByHandleW
 * where it exists and otherwise from the object's native name mapped to a drive letter. SamePath
 * compares paths through the system's case-insensitive comparison, and Win32ErrorOf turns a native
 * status into a Win32 error.
 */
#include "qvn/win/nt_file.h"

#include <atomic>
#include <cstddef>
#include <cstring>

namespace qvn {
namespace {

// The native records, declared here so that the code does not depend on which of them a header set
// happens to declare.
struct NtUnicodeString {
    // Both lengths count bytes, not characters, and the text needs no terminator.
    USHORT length;
    USHORT maximumLength;
    PWSTR buffer;
};

// A non-null rootDirectory makes objectName relative to that open folder.
struct NtObjectAttributes {
    ULONG length;
    HANDLE rootDirectory;
    NtUnicodeString* objectName;
    ULONG attributes;
    PVOID securityDescriptor;
    PVOID securityQualityOfService;
};

struct NtIoStatusBlock {
    union {
        NtStatus status;
        PVOID pointer;
    };
    ULONG_PTR information;
};

struct FileBasicInfo {
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    ULONG fileAttributes;
};

// numberOfLinks is the count of names the file has; QueryLinkCount reports it.
struct FileStandardInfo {
    LARGE_INTEGER allocationSize;
    LARGE_INTEGER endOfFile;
    ULONG numberOfLinks;
    BOOLEAN deletePending;
    BOOLEAN directory;
};

// fileName runs past the declared single character; RenameWithin sizes the buffer for the whole
// name.
struct FileRenameInfo {
    BOOLEAN replaceIfExists;
    HANDLE rootDirectory;
    ULONG fileNameLength;
    WCHAR fileName[1];
};

struct FileAttributeTagInfo {
    ULONG fileAttributes;
    ULONG reparseTag;
};

// Records follow one another in the listing buffer; nextEntryOffset is the distance to the next
// one and zero on the last.
struct FileFullDirInfo {
    ULONG nextEntryOffset;
    ULONG fileIndex;
    LARGE_INTEGER creationTime;
    LARGE_INTEGER lastAccessTime;
    LARGE_INTEGER lastWriteTime;
    LARGE_INTEGER changeTime;
    LARGE_INTEGER endOfFile;
    LARGE_INTEGER allocationSize;
    ULONG fileAttributes;
    ULONG fileNameLength;
    // For an entry with the reparse-point attribute, this field holds its reparse tag.
    ULONG eaSize;
    WCHAR fileName[1];
};

constexpr ULONG kFileFullDirectoryInformation = 2;
constexpr ULONG kFileBasicInformation = 4;
constexpr ULONG kFileStandardInformation = 5;
constexpr ULONG kFileRenameInformation = 10;
constexpr ULONG kFileDispositionInformation = 13;
constexpr ULONG kFileAttributeTagInformation = 35;
constexpr ULONG kFileDispositionInformationEx = 64;
constexpr ULONG kDispositionDelete = 0x1;
constexpr ULONG kDispositionPosixSemantics = 0x2;
constexpr ULONG kObjectNameInformation = 1;
// Names are looked up ignoring letter case, as Win32 paths are.
constexpr ULONG kObjCaseInsensitive = 0x40;
// Open an existing entry only, create a new one only (fails when the name exists), or open when it
// exists and create otherwise.
constexpr ULONG kFileOpen = 1;
constexpr ULONG kFileCreate = 2;
constexpr ULONG kFileOpenIf = 3;
// Sharing everything keeps this code's handles from blocking other openers, and their handles from
// blocking these opens.
constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Native names are counted in bytes in a 16-bit field.
constexpr std::size_t kLongestNativeName = 32767;
// One listing call fills at most this many bytes; ListFolder asks again until the folder reports
// no more entries.
constexpr std::size_t kListingBufferBytes = 64 * 1024;

using NtCreateFileCall = NtStatus(NTAPI*)(PHANDLE, ACCESS_MASK, NtObjectAttributes*, NtIoStatusBlock*,
                                          PLARGE_INTEGER, ULONG, ULONG, ULONG, ULONG, PVOID, ULONG);
using NtFileInformationCall = NtStatus(NTAPI*)(HANDLE, NtIoStatusBlock*, PVOID, ULONG, ULONG);
using NtQueryDirectoryFileCall = NtStatus(NTAPI*)(HANDLE, HANDLE, PVOID, PVOID, NtIoStatusBlock*, PVOID,
                                                  ULONG, ULONG, BOOLEAN, NtUnicodeString*, BOOLEAN);
using NtQueryObjectCall = NtStatus(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using RtlNtStatusToDosErrorCall = ULONG(NTAPI*)(NtStatus);
using RtlEqualUnicodeStringCall = BOOLEAN(NTAPI*)(const NtUnicodeString*, const NtUnicodeString*, BOOLEAN);
using GetFinalPathNameByHandleCall = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// A missing module or a missing export both give null, which complete() then reports.
template <typename T>
T Bind(HMODULE module, const char* name) noexcept {
    if (module == nullptr) return nullptr;
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

struct NativeCalls {
    NtCreateFileCall createFile = nullptr;
    NtFileInformationCall queryInformation = nullptr;
    NtFileInformationCall setInformation = nullptr;
    NtQueryDirectoryFileCall queryDirectory = nullptr;
    NtQueryObjectCall queryObject = nullptr;
    RtlNtStatusToDosErrorCall toDosError = nullptr;
    RtlEqualUnicodeStringCall equalStrings = nullptr;
    // Windows Vista and later.
    GetFinalPathNameByHandleCall finalPathName = nullptr;

    // finalPathName is left out on purpose: without it FinalPathOf falls back to the object name.
    bool complete() const noexcept {
        return createFile != nullptr && queryInformation != nullptr && setInformation != nullptr &&
               queryDirectory != nullptr && queryObject != nullptr && toDosError != nullptr &&
               equalStrings != nullptr;
    }
};

const NativeCalls& Calls() noexcept {
    // The function-local static is initialised once, on first use, even when threads race to it.
    static const NativeCalls calls = [] {
        NativeCalls bound;
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        bound.createFile = Bind<NtCreateFileCall>(ntdll, "NtCreateFile");
        bound.queryInformation = Bind<NtFileInformationCall>(ntdll, "NtQueryInformationFile");
        bound.setInformation = Bind<NtFileInformationCall>(ntdll, "NtSetInformationFile");
        bound.queryDirectory = Bind<NtQueryDirectoryFileCall>(ntdll, "NtQueryDirectoryFile");
        bound.queryObject = Bind<NtQueryObjectCall>(ntdll, "NtQueryObject");
        bound.toDosError = Bind<RtlNtStatusToDosErrorCall>(ntdll, "RtlNtStatusToDosError");
        bound.equalStrings = Bind<RtlEqualUnicodeStringCall>(ntdll, "RtlEqualUnicodeString");
        bound.finalPathName = Bind<GetFinalPathNameByHandleCall>(GetModuleHandleW(L"kernel32.dll"),
                                                                 "GetFinalPathNameByHandleW");
        return bound;
    }();
    return calls;
}

// Success and informational statuses are non-negative; warnings and errors have the top bit set.
bool IsSuccess(NtStatus status) noexcept { return status >= 0; }

NtUnicodeString Counted(std::wstring_view text) noexcept {
    // The byte count fits the 16-bit field only up to 32,767 characters; IsEntryName and SamePath
    // keep names within that.
    const auto bytes = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    return NtUnicodeString{bytes, bytes, const_cast<PWSTR>(text.data())};
}

// A single entry name: nothing that the file system would read as another folder, a parent, a stream
// or the end of the name.
bool IsEntryName(std::wstring_view name) noexcept {
    // The four-character view includes the null character, so a name with an embedded terminator
    // is refused; "a:b" (a stream) and "x\y" are refused too, as are names longer than 255
    // characters.
    if (name.empty() || name.size() > 255 || name == L"." || name == L"..") return false;
    return name.find_first_of(std::wstring_view(L"\\/:\0", 4)) == std::wstring_view::npos;
}

// The output is emptied first, so on any failure it holds no handle; it takes ownership of the new
// handle only on success.
NtStatus Create(HANDLE root, std::wstring_view name, ACCESS_MASK access, ULONG options, UniqueHandle& opened,
                ULONG disposition = kFileOpen) noexcept {
    opened.Reset();
    const NativeCalls& calls = Calls();
    if (!calls.complete()) return kStatusProcedureNotFound;
    NtUnicodeString counted = Counted(name);
    NtObjectAttributes attributes{sizeof(NtObjectAttributes), root,    &counted,
                                  kObjCaseInsensitive,        nullptr, nullptr};
    NtIoStatusBlock io{};
    HANDLE handle = nullptr;
    // Every open asks for synchronous I/O, which needs SYNCHRONIZE, so the caller need not add it.
    const NtStatus status =
        calls.createFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, 0, kShareAll, disposition,
                         options | kOpenSynchronousIo, nullptr, 0);
    if (IsSuccess(status)) opened.Reset(handle);
    return status;
}

NtStatus SetInformation(HANDLE handle, void* data, ULONG size, ULONG informationClass) noexcept {
    const NativeCalls& calls = Calls();
    if (!calls.complete()) return kStatusProcedureNotFound;
    NtIoStatusBlock io{};
    return calls.setInformation(handle, &io, data, size, informationClass);
}

NtStatus QueryInformation(HANDLE handle, void* data, ULONG size, ULONG informationClass) noexcept {
    const NativeCalls& calls = Calls();
    if (!calls.complete()) return kStatusProcedureNotFound;
    NtIoStatusBlock io{};
    return calls.queryInformation(handle, &io, data, size, informationClass);
}

// "\\?\C:\dir" to "C:\dir" and "\\?\UNC\server\share" to "\\server\share".
std::wstring Win32FormOf(std::wstring path) {
    if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
    if (path.starts_with(L"\\\\?\\")) return path.substr(4);
    return path;
}

// Windows before Vista: the object's native name ("\Device\HarddiskVolume1\dir") with its device
// mapped back to the drive letter that names it. Network names are not mapped: nothing is returned.
std::optional<std::wstring> FinalPathFromObjectName(HANDLE handle) noexcept {
    const NativeCalls& calls = Calls();
    if (!calls.complete()) return std::nullopt;
    try {
        std::vector<ULONGLONG> buffer(
            (sizeof(NtUnicodeString) + 2 * (kLongestNativeName + 1)) / sizeof(ULONGLONG) + 1);
        ULONG returned = 0;
        const NtStatus status =
            calls.queryObject(handle, kObjectNameInformation, buffer.data(),
                              static_cast<ULONG>(buffer.size() * sizeof(ULONGLONG)), &returned);
        if (!IsSuccess(status)) return std::nullopt;
        const auto* name = reinterpret_cast<const NtUnicodeString*>(buffer.data());
        if (name->buffer == nullptr || name->length == 0) return std::nullopt;
        const std::wstring native(name->buffer, name->length / sizeof(wchar_t));
        // Some systems name the object through the DOS devices folder already.
        if (native.starts_with(L"\\??\\")) return Win32FormOf(L"\\\\?\\" + native.substr(4));
        // The first drive letter whose device name is a prefix ending at a component boundary
        // wins. With the device "\Device\HarddiskVolume1" and the native name
        // "\Device\HarddiskVolume10\x", the rest "0\x" does not start with a backslash, so that
        // letter is skipped; an empty rest gives the drive root, such as "C:\".
        for (wchar_t letter = L'A'; letter <= L'Z'; ++letter) {
            const wchar_t drive[3] = {letter, L':', L'\0'};
            wchar_t target[MAX_PATH] = {};
            // Letters with no mapping, or one longer than MAX_PATH, make the query fail and are
            // skipped.
            if (QueryDosDeviceW(drive, target, MAX_PATH) == 0) continue;
            const std::wstring_view device(target);
            if (device.empty() || !std::wstring_view(native).starts_with(device)) continue;
            const std::wstring_view rest = std::wstring_view(native).substr(device.size());
            if (!rest.empty() && rest.front() != L'\\') continue;
            return std::wstring(drive) + (rest.empty() ? std::wstring(L"\\") : std::wstring(rest));
        }
        return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

bool NativeFileCallsAvailable() noexcept { return Calls().complete(); }

NtStatus OpenRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG options,
                      UniqueHandle& opened) noexcept {
    opened.Reset();
    // A missing folder handle would leave the single name with no root to resolve against.
    if (folder == nullptr || folder == INVALID_HANDLE_VALUE) return kStatusInvalidParameter;
    if (!IsEntryName(name)) return kStatusInvalidParameter;
    return Create(folder, name, access, options, opened);
}

NtStatus CreateRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                        UniqueHandle& created) noexcept {
    created.Reset();
    if (folder == nullptr || folder == INVALID_HANDLE_VALUE) return kStatusInvalidParameter;
    if (!IsEntryName(name)) return kStatusInvalidParameter;
    // The entry must not exist yet and must not be a folder; the reparse option opens a reparse
    // point itself rather than what it names.
    return Create(folder, name, access, kOpenNonDirectoryFile | kOpenReparsePoint, created, kFileCreate);
}

NtStatus OpenOrCreateFolderRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                                    UniqueHandle& opened) noexcept {
    opened.Reset();
    if (folder == nullptr || folder == INVALID_HANDLE_VALUE) return kStatusInvalidParameter;
    if (!IsEntryName(name)) return kStatusInvalidParameter;
    // An existing folder is opened and a missing one created; the reparse option keeps an existing
    // link from being followed, and the directory option makes a non-folder fail. Backup intent
    // lets a caller holding the backup or restore privilege pass the access check.
    return Create(folder, name, access, kOpenDirectoryFile | kOpenReparsePoint | kOpenForBackupIntent, opened,
                  kFileOpenIf);
}

NtStatus Reopen(HANDLE handle, ACCESS_MASK access, ULONG options, UniqueHandle& opened) noexcept {
    opened.Reset();
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return kStatusInvalidParameter;
    // An empty name relative to the handle opens the same object again, with the new access and
    // options.
    return Create(handle, std::wstring_view(), access, options, opened);
}

NtStatus QueryAttributeTag(HANDLE handle, ULONG& attributes, ULONG& reparseTag) noexcept {
    FileAttributeTagInfo info{};
    const NtStatus status = QueryInformation(handle, &info, sizeof info, kFileAttributeTagInformation);
    // Both outputs are written only on success and are left as they were otherwise.
    if (IsSuccess(status)) {
        attributes = info.fileAttributes;
        reparseTag = info.reparseTag;
    }
    return status;
}

NtStatus QueryLinkCount(HANDLE handle, ULONG& links) noexcept {
    FileStandardInfo info{};
    const NtStatus status = QueryInformation(handle, &info, sizeof info, kFileStandardInformation);
    if (IsSuccess(status)) links = info.numberOfLinks;
    return status;
}

NtStatus SetAttributesByHandle(HANDLE handle, ULONG attributes) noexcept {
    // Times of zero are left as they are.
    FileBasicInfo info{};
    // In the native call an attribute value of zero means no change, so clearing every attribute
    // has to send FILE_ATTRIBUTE_NORMAL instead.
    info.fileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
    return SetInformation(handle, &info, sizeof info, kFileBasicInformation);
}

NtStatus MarkForDeletion(HANDLE handle) noexcept {
    // Unknown (-1), present (1) or missing (0) on this system: the extended disposition (Windows 10)
    // takes the name away at once, so that a folder whose last entry is still open elsewhere can go too.
    static std::atomic<int> extendedDisposition{-1};
    if (extendedDisposition.load() != 0) {
        ULONG flags = kDispositionDelete | kDispositionPosixSemantics;
        const NtStatus status = SetInformation(handle, &flags, sizeof flags, kFileDispositionInformationEx);
        if (IsSuccess(status)) {
            extendedDisposition = 1;
            return status;
        }
        // These two statuses mean the system lacks the extended information class, so later calls
        // go straight to the classic form.
        if (status == kStatusInvalidInfoClass || status == kStatusNotImplemented) {
            extendedDisposition = 0;
        } else if (status != kStatusInvalidParameter && status != kStatusNotSupported) {
            // The extended form is there and the file itself refuses (in use, read-only, not empty).
            return status;
        }
        // Otherwise this file system lacks the extended form: the classic one follows.
    }
    // The classic form deletes when the last handle closes; the name stays visible until then.
    BOOLEAN deleteFile = TRUE;
    return SetInformation(handle, &deleteFile, sizeof deleteFile, kFileDispositionInformation);
}

NtStatus RenameWithin(HANDLE file, HANDLE folder, std::wstring_view newName) noexcept {
    if (!IsEntryName(newName)) return kStatusInvalidParameter;
    try {
        // Worked size on 64-bit Windows: fileName sits at offset 20, so "new.txt" needs 20 + 14 =
        // 34 bytes, held in 34 / 8 + 1 = 5 eight-byte units, which also keeps the handle field
        // aligned.
        const std::size_t size = offsetof(FileRenameInfo, fileName) + newName.size() * sizeof(wchar_t);
        std::vector<ULONGLONG> buffer(size / sizeof(ULONGLONG) + 1);
        auto* info = reinterpret_cast<FileRenameInfo*>(buffer.data());
        // An existing entry of the new name makes the rename fail rather than be replaced.
        info->replaceIfExists = FALSE;
        info->rootDirectory = folder;
        info->fileNameLength = static_cast<ULONG>(newName.size() * sizeof(wchar_t));
        std::memcpy(info->fileName, newName.data(), info->fileNameLength);
        return SetInformation(file, info, static_cast<ULONG>(size), kFileRenameInformation);
    } catch (...) {
        // The only exception expected here is allocation failure, reported as an invalid
        // parameter.
        return kStatusInvalidParameter;
    }
}

NtStatus ListFolder(HANDLE folder, std::vector<FolderEntry>& entries) noexcept {
    entries.clear();
    const NativeCalls& calls = Calls();
    if (!calls.complete()) return kStatusProcedureNotFound;
    try {
        std::vector<ULONGLONG> buffer(kListingBufferBytes / sizeof(ULONGLONG));
        bool restart = true;
        for (;;) {
            NtIoStatusBlock io{};
            const NtStatus status =
                calls.queryDirectory(folder, nullptr, nullptr, nullptr, &io, buffer.data(),
                                     static_cast<ULONG>(kListingBufferBytes), kFileFullDirectoryInformation,
                                     FALSE, nullptr, restart ? TRUE : FALSE);
            restart = false;
            if (status == kStatusNoMoreFiles) return kStatusSuccess;
            if (!IsSuccess(status)) return status;
            // A call that returned no bytes ends the listing, like the no-more-files status.
            if (io.information == 0) return kStatusSuccess;
            const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
            std::size_t offset = 0;
            for (;;) {
                // Both checks bound each record against the buffer's size, so a bad offset or name
                // length ends this batch instead of reading past the buffer.
                if (offset + offsetof(FileFullDirInfo, fileName) > kListingBufferBytes) break;
                const auto* entry = reinterpret_cast<const FileFullDirInfo*>(bytes + offset);
                const std::size_t nameChars = entry->fileNameLength / sizeof(wchar_t);
                if (offset + offsetof(FileFullDirInfo, fileName) + entry->fileNameLength >
                    kListingBufferBytes)
                    break;
                std::wstring name(entry->fileName, nameChars);
                if (name != L"." && name != L"..") {
                    // The reparse tag comes from eaSize, which carries it for reparse points;
                    // other entries get zero.
                    const ULONG tag =
                        (entry->fileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? entry->eaSize : 0;
                    entries.push_back(FolderEntry{std::move(name), entry->fileAttributes, tag});
                }
                if (entry->nextEntryOffset == 0) break;
                offset += entry->nextEntryOffset;
            }
        }
    } catch (...) {
        // A partial listing is not handed back after a failure.
        entries.clear();
        return kStatusInvalidParameter;
    }
}

std::optional<std::wstring> FinalPathOf(HANDLE handle) noexcept {
    const NativeCalls& calls = Calls();
    // Without GetFinalPathNameByHandleW, the path comes from the object's native name.
    if (calls.finalPathName == nullptr) return FinalPathFromObjectName(handle);
    try {
        // Most paths fit the first buffer; a longer one is asked for again in a buffer for the longest.
        std::wstring path(1024, L'\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Clearing the last error first makes a zero length with no error set count as
            // failure, not as a buffer too small.
            SetLastError(ERROR_SUCCESS);
            const DWORD length = calls.finalPathName(handle, path.data(), static_cast<DWORD>(path.size()), 0);
            // On success the length excludes the terminator and so is below the buffer size; a
            // length at or above it is the size needed.
            if (length > 0 && length < path.size()) {
                path.resize(length);
                return Win32FormOf(std::move(path));
            }
            // Too small: Windows answers with the length needed; some systems answer 0 and say so.
            const DWORD error = GetLastError();
            if (length == 0 && error != ERROR_NOT_ENOUGH_MEMORY && error != ERROR_INSUFFICIENT_BUFFER &&
                error != ERROR_MORE_DATA) {
                return std::nullopt;
            }
            // The second attempt uses a buffer for the longest native name plus room for the
            // "\\?\UNC\" prefix.
            path.assign(kLongestNativeName + 8, L'\0');
        }
        // Some systems cannot name a long path this way (Wine's answer fits 260 characters only); the
        // object's own name says the same.
        return FinalPathFromObjectName(handle);
    } catch (...) {
        return std::nullopt;
    }
}

bool SamePath(std::wstring_view first, std::wstring_view second) noexcept {
    // Paths of different lengths never match, and are turned away before any call is made.
    if (first.size() != second.size()) return false;
    if (first.size() > kLongestNativeName) return false;
    const NativeCalls& calls = Calls();
    if (calls.equalStrings == nullptr) {
        // Without the system's own table, only an exact match is sure.
        return first == second;
    }
    const NtUnicodeString a = Counted(first);
    const NtUnicodeString b = Counted(second);
    // TRUE asks for comparison that ignores letter case.
    return calls.equalStrings(&a, &b, TRUE) != FALSE;
}

DWORD Win32ErrorOf(NtStatus status) noexcept {
    const NativeCalls& calls = Calls();
    // Without RtlNtStatusToDosError every status maps to ERROR_GEN_FAILURE.
    if (calls.toDosError == nullptr) return ERROR_GEN_FAILURE;
    return calls.toDosError(status);
}

}  // namespace qvn

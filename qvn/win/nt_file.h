// Files and folders reached through handles: opened relative to the folder that holds them, listed,
// deleted and renamed through the open handle, and named by the path the system gives for that handle.
//
// The elevated uninstaller works in folders that other users can write. A path that is checked and
// then used again can be changed in between (a folder swapped for a link); an open handle cannot. The
// calls are the native ones that every Windows NT version has, bound at run time, so that the program
// still starts where they are missing (the Windows 9x family, which has no links).
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qvn/win/unique_handle.h"

namespace qvn {

using NtStatus = LONG;

inline constexpr NtStatus kStatusSuccess = 0;
inline constexpr NtStatus kStatusNoMoreFiles = static_cast<NtStatus>(0x80000006);
inline constexpr NtStatus kStatusNotImplemented = static_cast<NtStatus>(0xC0000002);
inline constexpr NtStatus kStatusInvalidInfoClass = static_cast<NtStatus>(0xC0000003);
inline constexpr NtStatus kStatusInvalidParameter = static_cast<NtStatus>(0xC000000D);
inline constexpr NtStatus kStatusAccessDenied = static_cast<NtStatus>(0xC0000022);
inline constexpr NtStatus kStatusObjectNameNotFound = static_cast<NtStatus>(0xC0000034);
inline constexpr NtStatus kStatusObjectNameCollision = static_cast<NtStatus>(0xC0000035);
inline constexpr NtStatus kStatusObjectPathNotFound = static_cast<NtStatus>(0xC000003A);
inline constexpr NtStatus kStatusSharingViolation = static_cast<NtStatus>(0xC0000043);
inline constexpr NtStatus kStatusDeletePending = static_cast<NtStatus>(0xC0000056);
inline constexpr NtStatus kStatusNotSupported = static_cast<NtStatus>(0xC00000BB);
inline constexpr NtStatus kStatusDirectoryNotEmpty = static_cast<NtStatus>(0xC0000101);
inline constexpr NtStatus kStatusCannotDelete = static_cast<NtStatus>(0xC0000121);
inline constexpr NtStatus kStatusNameTooLong = static_cast<NtStatus>(0xC0000106);
// Reported by this module when the system lacks the native calls.
inline constexpr NtStatus kStatusProcedureNotFound = static_cast<NtStatus>(0xC000007A);

// Open options of the native create call.
inline constexpr ULONG kOpenDirectoryFile = 0x00000001;
inline constexpr ULONG kOpenSynchronousIo = 0x00000020;
inline constexpr ULONG kOpenNonDirectoryFile = 0x00000040;
inline constexpr ULONG kOpenForBackupIntent = 0x00004000;
inline constexpr ULONG kOpenReparsePoint = 0x00200000;

// Whether a reparse tag makes its entry a name for something elsewhere (junctions, symbolic links,
// mount points). Other tags (compression, deduplication, cloud placeholders) keep the file itself here.
[[nodiscard]] constexpr bool IsNameSurrogateTag(ULONG tag) noexcept { return (tag & 0x20000000u) != 0; }

// One entry of a folder listing, as the folder reported it when it was listed.
struct FolderEntry {
    std::wstring name;
    ULONG attributes = 0;
    ULONG reparseTag = 0;
};

// True on the Windows NT family: the native calls below are there.
[[nodiscard]] bool NativeFileCallsAvailable() noexcept;

// Opens the entry `name` of the open folder. The caller passes kOpenReparsePoint to open a link itself
// instead of what it leads to. Shared for reading, writing and deletion, so that the open does not
// disturb other users of the file. SYNCHRONIZE and kOpenSynchronousIo are always added.
[[nodiscard]] NtStatus OpenRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG options,
                                    UniqueHandle& opened) noexcept;

// Creates the file `name` in the open folder; fails (kStatusObjectNameCollision) when anything of that
// name is there already, so that nothing another user placed there is ever written through.
[[nodiscard]] NtStatus CreateRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                                      UniqueHandle& created) noexcept;

// Opens the folder `name` of the open folder, creating it when nothing of that name is there; a link of
// that name is opened itself, never followed (the caller checks what was opened).
[[nodiscard]] NtStatus OpenOrCreateFolderRelative(HANDLE folder, std::wstring_view name, ACCESS_MASK access,
                                                  UniqueHandle& opened) noexcept;

// Opens the object behind the handle once more, with other rights: the same file or folder whatever
// has happened to its name since.
[[nodiscard]] NtStatus Reopen(HANDLE handle, ACCESS_MASK access, ULONG options,
                              UniqueHandle& opened) noexcept;

[[nodiscard]] NtStatus QueryAttributeTag(HANDLE handle, ULONG& attributes, ULONG& reparseTag) noexcept;
[[nodiscard]] NtStatus QueryLinkCount(HANDLE handle, ULONG& links) noexcept;
// Replaces the attributes (0 is sent as FILE_ATTRIBUTE_NORMAL). Needs FILE_WRITE_ATTRIBUTES.
[[nodiscard]] NtStatus SetAttributesByHandle(HANDLE handle, ULONG attributes) noexcept;

// Deletes the file or (empty) folder when the handle is closed. Where the system offers it, the name
// goes at once even while others still have the file open. Needs DELETE.
[[nodiscard]] NtStatus MarkForDeletion(HANDLE handle) noexcept;

// Renames the file to newName inside the open folder; never replaces an existing entry. Needs DELETE.
[[nodiscard]] NtStatus RenameWithin(HANDLE file, HANDLE folder, std::wstring_view newName) noexcept;

// Every entry of the open folder except "." and "..", replacing entries. The folder needs
// FILE_LIST_DIRECTORY and synchronous access.
[[nodiscard]] NtStatus ListFolder(HANDLE folder, std::vector<FolderEntry>& entries) noexcept;

// The path of the open file or folder as the system names it now, in Win32 form ("C:\dir\file",
// "\\server\share\dir"; a drive root keeps its backslash). Links on the way are resolved: a handle that
// was reached through a link names the link's target. Nothing when the system cannot tell.
[[nodiscard]] std::optional<std::wstring> FinalPathOf(HANDLE handle) noexcept;

// Whether two paths name the same entry, letters compared as the file system compares them.
[[nodiscard]] bool SamePath(std::wstring_view first, std::wstring_view second) noexcept;

// The Win32 error code of a native status.
[[nodiscard]] DWORD Win32ErrorOf(NtStatus status) noexcept;

}  // namespace qvn

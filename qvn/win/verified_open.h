// Opening files and folders so that what is opened is what the name says: no link is followed, neither
// at the end of the path nor on the way, and the open handle is checked against the path the system
// gives for it. Everything the elevated uninstaller deletes, re-permissions or writes in a folder that
// others can write is reached this way, and then acted on through the handle only.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "qvn/win/nt_file.h"
#include "qvn/win/unique_handle.h"

namespace qvn {

// An open file or folder together with what was checked about it.
struct VerifiedItem {
    UniqueHandle handle;
    // The final path of the handle, in Win32 form ("C:\dir\name"; a drive root keeps its backslash).
    std::wstring path;
    ULONG attributes = 0;
    ULONG reparseTag = 0;

    [[nodiscard]] bool IsFolder() const noexcept { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    [[nodiscard]] bool IsOpen() const noexcept { return handle.IsValid(); }
};

enum class OpenVerdict {
    kOpened,
    kMissing,       // nothing by that name
    kLink,          // a junction, a symbolic link, or a reparse point whose kind cannot be read
    kElsewhere,     // the handle names another path than the one asked for: a link on the way
    kUnverifiable,  // the system cannot name the handle (deeper than any path can reach)
    kDenied,
    kInUse,
    kFailed,
};

[[nodiscard]] const wchar_t* OpenVerdictName(OpenVerdict verdict) noexcept;

// Rights that deleting an entry needs, and those with which its security can be saved and changed.
inline constexpr ACCESS_MASK kDeleteAccess =
    DELETE | READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
inline constexpr ACCESS_MASK kFolderWalkAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE;
inline constexpr ACCESS_MASK kInspectAccess = READ_CONTROL | FILE_READ_ATTRIBUTES;

// The path a folder's entry must have: the folder's path, a backslash unless it ends in one, the name.
[[nodiscard]] std::wstring ChildPath(std::wstring_view folder, std::wstring_view name);

// The path the system should give for a handle opened by this path when no link is on the way: its full
// form with every short (8.3) name spelled out and no "\\?\" prefix. Nothing for what is not a drive or
// share path.
[[nodiscard]] std::optional<std::wstring> ExpectedFinalPath(const std::wstring& path);

// Opens the entry `name` of the open folder without following a link and with backup semantics (the
// open does not depend on the entry's access list when the backup and restore privileges are enabled),
// then checks it: a link is refused (kLink, the handle is not kept), and so is a handle whose final path
// is not the folder's path plus the name (kElsewhere). status receives the system's answer to the open.
[[nodiscard]] OpenVerdict OpenChild(const VerifiedItem& folder, std::wstring_view name, ACCESS_MASK access,
                                    VerifiedItem& child, NtStatus* status = nullptr) noexcept;

// The folder `name` of the open folder, created when it is not there, checked as OpenChild checks.
[[nodiscard]] OpenVerdict OpenOrCreateChildFolder(const VerifiedItem& folder, std::wstring_view name,
                                                  ACCESS_MASK access, VerifiedItem& child) noexcept;

// Opens a file or folder by its full path without following a link at its end, then checks that the
// handle's final path is the path's own (ExpectedFinalPath): a link anywhere on the way makes it
// kElsewhere. error receives the system's error code when the open fails.
[[nodiscard]] OpenVerdict OpenPath(const std::wstring& path, ACCESS_MASK access, VerifiedItem& item,
                                   DWORD* error = nullptr) noexcept;

// Opens the folder that holds the path (OpenPath) and then the path's last component in it (OpenChild),
// so that the entry is reached without a link anywhere. folder receives the open folder.
[[nodiscard]] OpenVerdict OpenPathInFolder(const std::wstring& path, ACCESS_MASK folderAccess,
                                           ACCESS_MASK access, VerifiedItem& folder, VerifiedItem& item,
                                           NtStatus* status = nullptr) noexcept;

}  // namespace qvn

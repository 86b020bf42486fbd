// Whether anyone but the administrators, the system and the Windows installer service could change a
// file or folder: own it, or hold the right to delete it, to rewrite its access list or to take it over.
//
// Windows carries out a deletion scheduled for the next start by path, as LocalSystem, before anyone
// logs on. If another user could replace a folder on that path by a link in between, the deletion would
// land on whatever the link names. Such deletions are therefore scheduled only for paths that nobody
// else controls, from the drive root down.
#pragma once

#include <windows.h>

#include <string>

namespace qvn {

enum class ForeignControlKind {
    kNone,
    kOwner,         // owned by someone else
    kRights,        // someone else may delete, re-permission or take it over
    kNoAccessList,  // no access list at all: everyone may do everything
    kUnreadable,    // its security could not be read: nobody can tell
};

struct ForeignControl {
    ForeignControlKind kind = ForeignControlKind::kNone;
    // The identifier in text form ("S-1-5-32-545") of who holds the control, when known.
    std::wstring who;
    ACCESS_MASK rights = 0;

    [[nodiscard]] bool IsNone() const noexcept { return kind == ForeignControlKind::kNone; }
};

// Judges one descriptor (owner and access list). Rights to add files or folders do not count; rights
// that let someone delete the entry, change its access list or its owner do. With asFolderOnTheWay, the
// right to delete any entry inside it (FILE_DELETE_CHILD) counts too. Entries that only pass on to new
// children (inherit-only) and denials are not counted.
[[nodiscard]] ForeignControl FindForeignControl(PSECURITY_DESCRIPTOR descriptor,
                                                bool asFolderOnTheWay) noexcept;

// Reads the open entry's owner and access list (through the current file-security calls) and judges it.
[[nodiscard]] ForeignControl FindForeignControlOf(HANDLE entry, bool asFolderOnTheWay) noexcept;

// One line for the log: "owned by S-1-5-21-...", "S-1-5-32-545 may delete it (rights 0x10000)".
[[nodiscard]] std::wstring DescribeForeignControl(const ForeignControl& control);

// Opens every component of the path from its drive root down, without following a link, and judges
// each. True when nobody else controls any of them; otherwise why receives the first component that
// someone else controls, and the reason. Share paths and paths with a link on the way are refused.
[[nodiscard]] bool OnlyAdministratorsControl(const std::wstring& path, std::wstring* why = nullptr) noexcept;

}  // namespace qvn

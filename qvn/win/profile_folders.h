// Folders inside users' profiles, reached so that a profile's owner cannot lead the elevated
// uninstaller out of the profile.
//
// A user controls everything in their own profile: any folder there can be swapped for a link to a
// folder elsewhere at any moment. A folder given by path (a quick-launch folder of every user) is
// therefore reached from its profile folder down, one component at a time, through handles opened
// without following links. A link on the way is entered only when SYSTEM or TrustedInstaller owns it
// (Windows' own compatibility junctions, "Application Data" and its siblings) and only when it leads to
// a folder inside the same profile. The files there are then deleted or written through handles opened
// relative to the checked folder.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "qvn/win/verified_open.h"

namespace qvn {

enum class ProfileFolderVerdict {
    kOpened,
    kMissing,          // the folder, or a folder on the way to it, is not there
    kOutsideProfiles,  // the path lies below no profile folder of the machine's profile list
    kForeignLink,      // a link on the way that neither SYSTEM nor TrustedInstaller owns
    kLeavesProfile,    // a link on the way leads to a folder outside the profile
    kRefused,          // something on the way cannot be opened or checked, or is no folder
};

// The profile folders of the machine's accounts: the ProfileImagePath of each entry of the profile list,
// environment variables expanded, in full long form. Entries without a usable path are skipped.
[[nodiscard]] std::vector<std::wstring> ProfileRoots();

// Opens the folder at path, which must lie below one of the profile roots (the deepest one that holds
// it). The root is opened as the system resolves it; below it every component is opened relative to
// the one before, without following links, and must be a folder whose final path is its parent's plus
// its name, or a link that SYSTEM or TrustedInstaller owns and that leads to a folder below the root's
// final path. The owner is read through the handle with the current file-security calls. folder
// receives the open folder (its final path in folder.path) with the walk rights, read-control and
// extraAccess; why (when given) receives a line for the log when the verdict is not kOpened.
[[nodiscard]] ProfileFolderVerdict OpenProfileFolder(const std::wstring& path,
                                                     const std::vector<std::wstring>& roots,
                                                     ACCESS_MASK extraAccess, VerifiedItem& folder,
                                                     std::wstring* why = nullptr) noexcept;

// Deletes the file `name` of the open folder through a handle opened relative to it without following a
// link, after checking that its final path is the folder's path plus the name. True when the file is
// gone, also when it was not there; false for a folder, a link, or a file that resists.
[[nodiscard]] bool DeleteFileInFolder(const VerifiedItem& folder, std::wstring_view name,
                                      std::wstring* why = nullptr) noexcept;

}  // namespace qvn

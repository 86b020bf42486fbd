// What a shell link (".lnk" file) says about its target, read from the file's own bytes, and whether that
// target lies in a given folder.
//
// The uninstaller reads shortcuts that other programs, and users, may have written. Everything here is
// bounded by the bytes given: a length or offset that points outside them makes the file unreadable,
// and an unreadable file is nobody's shortcut.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qvn/core/bytes.h"

namespace qvn {

// The target texts of a shell link. The link-information block's local path is the target the shell
// resolved when the shortcut was saved (local base path followed by the common path suffix); the
// relative path is the target relative to the shortcut's folder, or an absolute path. Either is empty
// when the link does not carry it. Texts in the ANSI code page are converted with AnsiToWide.
struct ShellLinkTarget {
    std::wstring localPath;
    std::wstring relativePath;
};

// The header's size and class identifier must be those of a shell link, and every block the header's
// flags announce must lie within the bytes; otherwise nothing.
[[nodiscard]] std::optional<ShellLinkTarget> ReadShellLinkTarget(ByteSpan bytes);

// Whether the shortcut that lies in linkFolder leads to something strictly below folder: its local path
// when it has one, otherwise its relative path (taken from linkFolder when it is not absolute). Paths
// are compared in their canonical form (CanonicalFolderPath), so ".." cannot lead in or out.
[[nodiscard]] bool ShellLinkLeadsBelow(const ShellLinkTarget& target, std::wstring_view linkFolder,
                                       std::wstring_view folder);

}  // namespace qvn

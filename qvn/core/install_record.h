// The install record that the installer leaves beside the uninstaller: an INI file whose "Folder" and
// "File" sections list, one a line, paths relative to a base folder (the program's own folder, the
// product's data folder). The record lies where it may have been edited, so its lines are read as text
// and every path is checked to stay below its base before anything is removed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// GetPrivateProfileSection fills at most 31,997 characters of a 32,000-character buffer with a whole
// section; a longer section comes back cut, and its text then has more than 31,996 characters. A cut line
// would name another (shorter) path, so such a section counts as unreadable.
inline constexpr std::size_t kLongestWholeSectionText = 31996;

// The blanks trimmed from a record line: what the C runtime's iswspace counts as white space on Windows
// (the ASCII blanks and the Unicode space separators), except carriage return and line feed, which are
// part of the text.
[[nodiscard]] bool IsRecordLineBlank(wchar_t c) noexcept;

// One section's text (its lines separated by "\n", as ProfileSectionToText gives them) as its lines, in
// file order, each trimmed of blanks at both ends. Nothing when the text is empty or too long to have
// been read whole.
[[nodiscard]] std::optional<std::vector<std::wstring>> InstallRecordLines(std::wstring_view sectionText);

// The path of one record line below the base folder (base + "\" + line), or nothing when it must not be
// touched: a path of four characters or fewer (no malformed line may reach a drive root); one that does
// not lie strictly below the base once written canonically (an empty line, ".." or a rooted path would
// otherwise turn the removal on the base itself or on folders that are not the product's); or one with a
// name that Windows does not read as written (a name ending in a dot or a space, which Windows trims
// differently from the canonical form, so that "..\Qelvo \x" would leave the base; a device name as the
// last name, such as "CON" or "nul.txt").
[[nodiscard]] std::optional<std::wstring> InstallRecordPath(std::wstring_view base, std::wstring_view line);

}  // namespace qvn

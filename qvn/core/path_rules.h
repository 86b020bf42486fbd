// Path text rules of file removal: long-path form, the "_reboot_" name, unique names, folder links,
// and which folders a removal must never touch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// Paths longer than this get the "\\?\" prefix. The Win32 limit is 260 characters for files, but only
// 248 for a folder that CreateDirectoryW makes (room for an 8.3 name); one threshold below both keeps
// every call within its own limit.
inline constexpr std::size_t kLongPathThreshold = 247;

// "\\?\" + path (for a share path "\\?\UNC\server\share\..."), for an absolute path longer than the
// threshold that has no such prefix yet. Every other path comes back as it is: relative paths and paths
// that already carry a prefix cannot take one.
[[nodiscard]] std::wstring WithLongPathPrefix(std::wstring_view path);

// The folder is the text before the last "\", the name the text after it (no "\": empty folder).
void SplitPath(std::wstring_view path, std::wstring& folder, std::wstring& name);

// How the folder of a file in a drive root is written.
enum class DriveRootForm {
    kBare,           // "C:", the text before the last backslash
    kWithBackslash,  // "C:\", as PathRemoveFileSpecW leaves it
};

// The folder part of SplitPath alone: the text before the last "\" (no "\": empty). With kWithBackslash
// a folder that ends in ":" (a drive root, also as "\\?\C:") keeps its backslash, which is what
// PathRemoveFileSpecW gives for a full path.
[[nodiscard]] std::wstring FolderOfPath(std::wstring_view path, DriveRootForm root = DriveRootForm::kBare);

inline constexpr std::wstring_view kRebootMarker = L"_reboot_";

// Where a file that resists deletion is renamed to: folder + "\_reboot_" + name; a name that already
// holds the marker keeps its path.
[[nodiscard]] std::wstring RebootRenameTarget(std::wstring_view path);

// The 8-character name of MakeUniqueFileName from two draws of rand(): their decimal digits one after
// the other, cut to 8 or padded at the end with "0".
[[nodiscard]] std::wstring UniqueNameFromDraws(int first, int second);

// Attribute bits as Win32 defines them, for the decisions below.
inline constexpr std::uint32_t kAttributeDirectory = 0x10;
inline constexpr std::uint32_t kAttributeReparsePoint = 0x400;
inline constexpr std::uint32_t kAttributeOffline = 0x1000;
inline constexpr std::uint32_t kAttributeVirtual = 0x10000;

// A folder that is a link (junction, symbolic link, or a Unix link under Wine). On Windows XP systems
// that carry a "ProgramData" folder, "Documents and Settings" is a real folder and never a link.
[[nodiscard]] bool IsLinkFolderAttributes(std::uint32_t attributes, std::wstring_view path,
                                          bool xpWithProgramData) noexcept;

// The path as one canonical text for comparison: "/" read as "\", the "\\?\", "\??\" and "\\.\" prefixes
// removed ("\\?\UNC\" read as "\\"), ".", ".." and repeated or trailing separators resolved, trailing
// dots and spaces of each name removed (Win32 ignores them), the drive letter upper-cased. Only drive
// paths ("X:\...") and share paths ("\\server\share\...") are understood; anything else is nullopt.
[[nodiscard]] std::optional<std::wstring> CanonicalFolderPath(std::wstring_view path);

// Whether the path lies strictly below the base folder, both written canonically (ASCII letter case
// ignored). False when either is not understood, and for the base itself.
[[nodiscard]] bool PathLiesBelow(std::wstring_view base, std::wstring_view path);

enum class FolderRemovalVerdict {
    kAllowed,
    kUnrecognised,  // not a drive or share path: nobody can tell what it reaches
    kDriveRoot,
    kShareRoot,
    kProtected,  // one of the system's own folders, or a folder that holds one
};

[[nodiscard]] const wchar_t* FolderRemovalVerdictName(FolderRemovalVerdict verdict) noexcept;

// Whether a folder may be removed or emptied. Refused: what cannot be understood, a drive root, a share
// root, every protected folder and every folder above one (removing it would remove the protected one).
// Names compare ignoring ASCII case. When refused as protected, matched receives the protected folder.
[[nodiscard]] FolderRemovalVerdict JudgeFolderRemoval(std::wstring_view path,
                                                      const std::vector<std::wstring>& protectedFolders,
                                                      std::wstring* matched = nullptr);

}  // namespace qvn

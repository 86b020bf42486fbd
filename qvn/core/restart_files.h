// The texts that schedule deletions for the next start of Windows 9x, and the profile-section text
// form they are edited in.
//
// Windows 9x has no pending-rename list. Its start-up runs two things that can delete a file before
// anything holds it open: the [rename] section of wininit.ini ("NUL=" + short path deletes the file)
// and Autoexec.bat. We keep our deletions in a batch file of our own (Reboot9x.bat) and put a short
// Autoexec.bat in place that runs it once and then brings the user's own Autoexec.bat back.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// Profile sections travel as text lines separated by "\n"; the profile functions want each entry
// NUL-terminated and the whole ended by a second NUL, in a buffer of this many characters.
inline constexpr std::size_t kProfileSectionBufferChars = 32000;

// The buffer that GetPrivateProfileSection filled (its returned length): the entries as "\n"-separated
// text. Empty entries are left out.
[[nodiscard]] std::wstring ProfileSectionToText(std::wstring_view buffer);

// The text as the buffer WritePrivateProfileSection takes, double NUL included; a NUL or "\r" in the
// text separates entries as "\n" does; empty lines are left out, because an empty entry would end the section
// early and lose what follows it. Nothing (nullopt) for a text of 31,999 characters or more, which would not
// fit.
[[nodiscard]] std::optional<std::wstring> ProfileTextToSection(std::wstring_view text);

struct TextEdit {
    std::wstring text;
    bool changed = false;
};

// wininit.ini [rename]: adds the entry ("NUL=" + short path) unless a line already equals it.
[[nodiscard]] TextEdit AddWininitEntry(std::wstring_view section, std::wstring_view entry);
// Drops the lines that equal one of the entries, ignoring ASCII case.
[[nodiscard]] TextEdit RemoveWininitEntries(std::wstring_view section,
                                            const std::vector<std::wstring>& entries);

// "del " + path + " >> NUL". Empty when the path holds a character that a batch line would read as
// something other than a name (a line break, a variable's "%", quotes or redirections), so that no name
// ever runs as a command at start-up.
[[nodiscard]] std::wstring BatchDeleteLine(std::wstring_view path);

// Reboot9x.bat with the line added: the existing file's non-empty lines (trimmed) without earlier copies
// of the same line, or "@echo off" when there is no file yet, then the line. Lines end with "\r\n".
[[nodiscard]] std::wstring AddReboot9xLine(std::optional<std::wstring_view> existing, std::wstring_view line);
// Reboot9x.bat without the lines that equal one of the given lines (trimmed, ignoring ASCII case).
// Every other line stays, empty lines included, each ended by "\r\n".
[[nodiscard]] TextEdit RemoveReboot9xLines(std::wstring_view existing,
                                           const std::vector<std::wstring>& lines);

// The batch files in the root of the Windows folder's drive.
struct AutoexecFiles {
    std::wstring bat;     // Autoexec.bat
    std::wstring newer;   // Autoexec.new: the user's own Autoexec.bat, kept while ours is in place
    std::wstring backup;  // Autoexec.bak
    std::wstring reboot;  // Reboot9x.bat: our deletions
};

// The Windows folder up to and including its first "\"; empty when it has none.
[[nodiscard]] std::wstring DriveRootOf(std::wstring_view windowsFolder);
[[nodiscard]] AutoexecFiles AutoexecFilesIn(std::wstring_view driveRoot);

// The Autoexec.bat that runs Reboot9x.bat once, deletes it and restores the user's Autoexec.bat.
[[nodiscard]] std::wstring AutoexecChainText(const AutoexecFiles& files);

}  // namespace qvn

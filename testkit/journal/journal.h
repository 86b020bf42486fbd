// The call journal of the stand-in product: one line per call of a stand-in module's export or program.
//
// Location: the file named by the environment variable QV_JOURNAL, or
// C:\ProgramData\QelvoTestkit\journal.log when it is not set (its folder is made on first use).
//
// Line format (UTF-8, CRLF): process id, module, export and arguments, separated by tabs. In the fields
// '%', tab, CR and LF are written as "%25", "%09", "%0D" and "%0A"; a null string argument is "(null)".
// Each line is written by one append of its own, so lines of several processes never interleave.
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace testkit {

inline constexpr wchar_t kJournalVariable[] = L"QV_JOURNAL";
inline constexpr wchar_t kDefaultJournalPath[] = L"C:\\ProgramData\\QelvoTestkit\\journal.log";
inline constexpr wchar_t kNullArgument[] = L"(null)";

struct JournalEntry {
    DWORD processId = 0;
    std::wstring module;
    std::wstring exportName;
    std::vector<std::wstring> arguments;
};

// The journal file's path: QV_JOURNAL when set, otherwise the default.
std::wstring JournalPath();

// Appends one line. Never fails the caller: a journal that cannot be written loses the line.
void JournalAppend(const std::wstring& module, const std::wstring& exportName,
                   std::initializer_list<std::wstring> arguments) noexcept;

// A string argument as the journal writes it: "(null)" for a null pointer.
std::wstring JournalText(const wchar_t* text);

// Every line of the journal file, in order; empty when the file is missing.
std::vector<JournalEntry> ReadJournal(const std::wstring& path);

}  // namespace testkit

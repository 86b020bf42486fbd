/*
 * Builds the texts that delete files at the next Windows 9x start: profile-section buffers to and
 * from "\n"-separated text, entries in the [rename] section of wininit.ini, lines of Reboot9x.bat,
 * and the chaining Autoexec.bat. Each function only transforms strings. The TextEdit ones hand
 * back the input unchanged, with changed false, when nothing matched, so a caller can skip the
 * write. All line handling goes through SplitLines.
 */
#include "qvn/core/restart_files.h"

#include <algorithm>

#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvn {
namespace {

// Splits at "\n", dropping one "\r" before it. A final empty segment (text ending in a line break) is
// not a line.
std::vector<std::wstring_view> SplitLines(std::wstring_view text) {
    std::vector<std::wstring_view> lines = SplitAt(text, L'\n');
    if (lines.back().empty()) lines.pop_back();
    for (std::wstring_view& line : lines) {
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
    }
    return lines;
}

// The blanks around an entry of the restart files.
constexpr std::wstring_view kEntryBlanks = L" \t\r";

bool EqualsAny(std::wstring_view line, const std::vector<std::wstring>& candidates) {
    for (const std::wstring& candidate : candidates) {
        if (EqualsIgnoreAsciiCase(line, candidate)) return true;
    }
    return false;
}

}  // namespace

std::wstring ProfileSectionToText(std::wstring_view buffer) {
    std::wstring text;
    std::size_t start = 0;
    while (start < buffer.size()) {
        std::size_t end = buffer.find(L'\0', start);
        if (end == std::wstring_view::npos) end = buffer.size();
        // Empty entries, the closing NULs among them, are skipped, so a buffer with or without its
        // terminators gives the same text.
        if (end > start) {
            if (!text.empty()) text += L'\n';
            text.append(buffer.substr(start, end - start));
        }
        start = end + 1;
    }
    return text;
}

std::optional<std::wstring> ProfileTextToSection(std::wstring_view text) {
    // The text plus one entry NUL and the closing NUL must fit: 31,998 characters on one line make
    // exactly 32,000.
    if (text.size() >= kProfileSectionBufferChars - 1) return std::nullopt;
    // A NUL inside the text would end its entry early in the buffer, and a lone "\r" cannot be part of
    // a profile line: both separate entries as "\n" does.
    std::wstring lines(text);
    std::replace(lines.begin(), lines.end(), L'\0', L'\n');
    // This turns "\r\n" into two "\n", and the empty line between them is dropped below.
    std::replace(lines.begin(), lines.end(), L'\r', L'\n');
    std::wstring section;
    for (std::wstring_view line : SplitLines(lines)) {
        if (line.empty()) continue;
        section.append(line);
        section += L'\0';
    }
    if (section.empty()) section += L'\0';
    section += L'\0';
    return section;
}

TextEdit AddWininitEntry(std::wstring_view section, std::wstring_view entry) {
    bool anyLine = false;
    for (std::wstring_view line : SplitLines(section)) {
        if (Trim(line, kEntryBlanks).empty()) continue;
        anyLine = true;
        // Lines compare trimmed and ignoring ASCII case; the entry itself is not trimmed.
        if (EqualsIgnoreAsciiCase(Trim(line, kEntryBlanks), entry)) return {std::wstring(section), false};
    }
    // With content, the result is the section, "\n", the entry and "\n\n": "NUL=A" plus "NUL=B"
    // gives "NUL=A\nNUL=B\n\n". A section of only blank lines is replaced by the entry and its
    // "\n\n".
    TextEdit edit{anyLine ? std::wstring(section) + L"\n" : std::wstring(), true};
    edit.text.append(entry);
    edit.text += L"\n\n";
    return edit;
}

TextEdit RemoveWininitEntries(std::wstring_view section, const std::vector<std::wstring>& entries) {
    TextEdit edit;
    for (std::wstring_view line : SplitLines(section)) {
        if (EqualsAny(Trim(line, kEntryBlanks), entries)) {
            edit.changed = true;
            continue;
        }
        // Only truly empty lines are dropped; a line of blanks stays.
        if (line.empty()) continue;
        if (!edit.text.empty()) edit.text += L'\n';
        edit.text.append(line);
    }
    // Without a match the original text comes back verbatim, so dropped empty lines alone do not
    // count as a change.
    if (!edit.changed) edit.text = std::wstring(section);
    return edit;
}

std::wstring BatchDeleteLine(std::wstring_view path) {
    if (path.empty() || path.find_first_of(L"\r\n%\"|<>") != std::wstring_view::npos) return {};
    for (wchar_t c : path) {
        // Tabs and every other control character are refused too.
        if (c < 0x20) return {};
    }
    return L"del " + std::wstring(path) + L" >> NUL";
}

std::wstring AddReboot9xLine(std::optional<std::wstring_view> existing, std::wstring_view line) {
    std::wstring text;
    if (existing) {
        // Existing lines are trimmed, and blank lines and earlier copies of the line are dropped,
        // so the line ends up once and last. An existing but empty file gets no "@echo off".
        for (std::wstring_view raw : SplitLines(*existing)) {
            const std::wstring_view kept = Trim(raw, kEntryBlanks);
            if (kept.empty() || EqualsIgnoreAsciiCase(kept, line)) continue;
            text.append(kept);
            text += L"\r\n";
        }
    } else {
        text = L"@echo off\r\n";
    }
    text.append(line);
    text += L"\r\n";
    return text;
}

TextEdit RemoveReboot9xLines(std::wstring_view existing, const std::vector<std::wstring>& lines) {
    TextEdit edit;
    for (std::wstring_view line : SplitLines(existing)) {
        // A blank line never matches, even against an empty candidate. Kept lines stay untrimmed
        // and end with "\r\n".
        if (!Trim(line, kEntryBlanks).empty() && EqualsAny(Trim(line, kEntryBlanks), lines)) {
            edit.changed = true;
            continue;
        }
        edit.text.append(line);
        edit.text += L"\r\n";
    }
    if (!edit.changed) edit.text = std::wstring(existing);
    return edit;
}

std::wstring DriveRootOf(std::wstring_view windowsFolder) {
    const std::size_t slash = windowsFolder.find(L'\\');
    if (slash == std::wstring_view::npos) return {};
    return std::wstring(windowsFolder.substr(0, slash + 1));
}

AutoexecFiles AutoexecFilesIn(std::wstring_view driveRoot) {
    const std::wstring root(driveRoot);
    return {root + L"Autoexec.bat", root + L"Autoexec.new", root + L"Autoexec.bak", root + L"Reboot9x.bat"};
}

std::wstring AutoexecChainText(const AutoexecFiles& f) {
    // The order matters. It runs the deletions, deletes Reboot9x.bat and any old Autoexec.bak,
    // moves Autoexec.new to Autoexec.bak, copies that over this Autoexec.bat, then deletes the
    // copy. That leaves the user's file in place and none of the helper files.
    std::wstring text = L"@echo off\r\n";
    text += L"call " + f.reboot + L" >> NUL\r\n";
    text += L"del " + f.reboot + L" >> NUL\r\n";
    text += L"del " + f.backup + L" >> NUL\r\n";
    text += L"copy " + f.newer + L" " + f.backup + L" >> NUL\r\n";
    text += L"del " + f.newer + L" >> NUL\r\n";
    text += L"copy " + f.backup + L" " + f.bat + L" >> NUL\r\n";
    text += L"del " + f.backup + L" >> NUL\r\n";
    return text;
}

}  // namespace qvn

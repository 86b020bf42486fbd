/*
 * Writes and reads the call journal described in journal.h. JournalAppend builds one tab-separated
 * line from the process id, module, export and arguments, passing each text field through Escape.
 * It encodes the line as UTF-8 and appends it to the file named by JournalPath, making missing
 * folders first and holding a machine-wide mutex while it writes. ReadJournal does the reverse: it
 * reads the whole file, cuts it at CRLF, and splits each line at tabs with SplitTabs, which
 * unescapes every field, to build JournalEntry values. Both sides must keep the same four escapes
 * for a field to survive the round trip.
 */
#include "testkit/journal/journal.h"

#include <string>
#include <vector>

#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"

namespace testkit {
namespace {

// Escaping tab, CR and LF keeps a field from splitting its line or the record, and escaping '%'
// keeps the codes unambiguous: "a%b<TAB>c" becomes "a%25b%09c".
std::wstring Escape(const std::wstring& field) {
    std::wstring result;
    for (wchar_t c : field) {
        switch (c) {
            case L'%':
                result += L"%25";
                break;
            case L'\t':
                result += L"%09";
                break;
            case L'\r':
                result += L"%0D";
                break;
            case L'\n':
                result += L"%0A";
                break;
            default:
                result += c;
        }
    }
    return result;
}

// Decodes only the four codes Escape writes; any other sequence such as "%41", or a '%' in the
// last two positions, is copied as it stands.
std::wstring Unescape(const std::wstring& field) {
    std::wstring result;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == L'%' && i + 2 < field.size()) {
            const std::wstring code = field.substr(i + 1, 2);
            wchar_t c = 0;
            if (code == L"25") c = L'%';
            if (code == L"09") c = L'\t';
            if (code == L"0D") c = L'\r';
            if (code == L"0A") c = L'\n';
            if (c != 0) {
                result += c;
                i += 2;
                continue;
            }
        }
        result += field[i];
    }
    return result;
}

// Splits at every tab, so n tabs give n + 1 fields and a trailing tab gives an empty last field:
// "7<TAB>m<TAB>" yields "7", "m" and "". Unescaping happens after the split, so an escaped "%09"
// never splits a field.
std::vector<std::wstring> SplitTabs(const std::wstring& line) {
    std::vector<std::wstring> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find(L'\t', start);
        fields.push_back(
            Unescape(line.substr(start, tab == std::wstring::npos ? std::wstring::npos : tab - start)));
        if (tab == std::wstring::npos) break;
        start = tab + 1;
    }
    return fields;
}

// Recurses before CreateDirectoryW, so missing folders are made outermost first. Stopping at a
// backslash before index 3 leaves a drive root such as "C:\" alone. Failures are ignored; a folder
// that could not be made shows up as a failed open in JournalAppend, which then loses the line.
void EnsureParentFolder(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < 3) return;
    const std::wstring parent = path.substr(0, slash);
    if (GetFileAttributesW(parent.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    EnsureParentFolder(parent);
    CreateDirectoryW(parent.c_str(), nullptr);
}

}  // namespace

std::wstring JournalPath() {
    wchar_t buffer[MAX_PATH] = {};
    // GetEnvironmentVariableW returns 0 when the variable is unset or empty, and the needed size,
    // which is not below MAX_PATH, when the value does not fit; both cases fall back to the
    // default path.
    const DWORD length = GetEnvironmentVariableW(kJournalVariable, buffer, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::wstring(buffer, length);
    return kDefaultJournalPath;
}

// A null pointer and the literal text "(null)" are journalled identically.
std::wstring JournalText(const wchar_t* text) { return text != nullptr ? std::wstring(text) : kNullArgument; }

void JournalAppend(const std::wstring& module, const std::wstring& exportName,
                   std::initializer_list<std::wstring> arguments) noexcept {
    try {
        // Taken before any other call can overwrite it, so that it can be restored at the end.
        const DWORD lastError = GetLastError();
        std::wstring line =
            std::to_wstring(GetCurrentProcessId()) + L"\t" + Escape(module) + L"\t" + Escape(exportName);
        for (const std::wstring& argument : arguments) line += L"\t" + Escape(argument);
        line += L"\r\n";
        const std::string bytes = qvn::WideToUtf8(line);

        const std::wstring path = JournalPath();
        EnsureParentFolder(path);
        // FILE_APPEND_DATA makes every write land at the end of the file on Windows, but Wine's append is
        // a seek and a write that two writers can interleave, losing a line. A machine-wide mutex keeps
        // the stand-ins' appends (programs and services alike) one after another.
        qvn::UniqueHandle mutex{CreateMutexW(nullptr, FALSE, L"Global\\QelvoTestkitJournal")};
        // The wait is bounded at 5000 ms; on timeout, or when no mutex could be made, the line is
        // still written, just without serialisation. WAIT_ABANDONED counts as ownership, so a
        // writer that died holding the mutex does not block later ones.
        const DWORD wait = mutex ? WaitForSingleObject(mutex.get(), 5000) : WAIT_FAILED;
        const bool locked = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        {
            // OPEN_ALWAYS creates the file on first use, and full sharing lets readers and other
            // appenders keep it open. The inner scope closes the file before the mutex is
            // released.
            qvn::UniqueFile file{CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
            if (file) {
                DWORD written = 0;
                // The write's result is not checked, in keeping with the rule that appending never
                // fails the caller.
                WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
            }
        }
        if (locked) ReleaseMutex(mutex.get());
        // The stand-ins' callers may look at the last error of the call they made.
        SetLastError(lastError);
    } catch (...) {
    }
}

std::vector<JournalEntry> ReadJournal(const std::wstring& path) {
    std::vector<JournalEntry> entries;
    qvn::UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return entries;
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);

    const std::wstring text = qvn::Utf8ToWide(bytes);
    std::size_t start = 0;
    // A last line without CRLF is still taken. Blank lines are skipped, and a line with fewer than
    // three fields is dropped.
    while (start < text.size()) {
        std::size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos) end = text.size();
        const std::wstring line = text.substr(start, end - start);
        start = end + 2;
        if (line.empty()) continue;
        std::vector<std::wstring> fields = SplitTabs(line);
        if (fields.size() < 3) continue;
        JournalEntry entry;
        // wcstoul yields 0 for a field that is not a number.
        entry.processId = static_cast<DWORD>(std::wcstoul(fields[0].c_str(), nullptr, 10));
        entry.module = fields[1];
        entry.exportName = fields[2];
        // Every field after the export name, possibly none, becomes the argument list.
        entry.arguments.assign(fields.begin() + 3, fields.end());
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace testkit

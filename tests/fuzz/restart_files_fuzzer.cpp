// The Windows 9x restart files and profile sections are edited as text that other programs wrote too.
// Whatever they hold: an added entry or line is there afterwards exactly once, a removal takes it out
// again, and the profile-section buffer never loses an entry to an early double NUL.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvn/core/restart_files.h"
#include "qvn/core/text_encoding.h"

namespace {

std::size_t CountLines(const std::wstring& text, const std::wstring& line) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring current = text.substr(start, end - start);
        while (!current.empty() &&
               (current.back() == L'\r' || current.back() == L' ' || current.back() == L'\t')) {
            current.pop_back();
        }
        std::size_t first = current.find_first_not_of(L" \t");
        if (first != std::wstring::npos && qvn::EqualsIgnoreAsciiCase(current.substr(first), line)) ++count;
        start = end + 1;
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring input = qvn::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::size_t split = input.find(L'\x01');
    const std::wstring existing = input.substr(0, split);
    const std::wstring path = split == std::wstring::npos ? L"C:\\PROD\\A.DLL" : input.substr(split + 1);

    // Profile buffer: every non-empty line is an entry, each NUL-terminated, the whole ended by one more.
    if (const auto section = qvn::ProfileTextToSection(existing)) {
        if (section->size() < 2 || section->back() != L'\0' || (*section)[section->size() - 2] != L'\0')
            std::abort();
        if (section->size() > qvn::kProfileSectionBufferChars) std::abort();
        const std::wstring text =
            qvn::ProfileSectionToText(std::wstring_view(*section).substr(0, section->size() - 1));
        if (qvn::ProfileTextToSection(text) != section) std::abort();
    } else if (existing.size() < qvn::kProfileSectionBufferChars - 1) {
        std::abort();
    }

    const std::wstring entry = L"NUL=" + path;
    const bool plainEntry = path.find_first_of(L"\r\n\0", 0, 3) == std::wstring::npos &&
                            path.find_first_not_of(L" \t") == 0 && path.back() != L' ' &&
                            path.back() != L'\t';
    const qvn::TextEdit added = qvn::AddWininitEntry(existing, entry);
    if (plainEntry) {
        if (CountLines(added.text, entry) == 0) std::abort();
        const qvn::TextEdit removed = qvn::RemoveWininitEntries(added.text, {entry});
        if (CountLines(removed.text, entry) != 0) std::abort();
    }

    const std::wstring line = qvn::BatchDeleteLine(path);
    if (!line.empty() && path.find_first_not_of(L" \t") == 0) {
        const std::wstring batch = qvn::AddReboot9xLine(existing, line);
        if (CountLines(batch, line) != 1) std::abort();
        if (CountLines(qvn::RemoveReboot9xLines(batch, {line}).text, line) != 0) std::abort();
        if (qvn::AddReboot9xLine(batch, line) != batch) std::abort();
    }
    (void)qvn::AutoexecChainText(qvn::AutoexecFilesIn(qvn::DriveRootOf(path)));
    return 0;
}

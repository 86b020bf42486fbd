// The install record lies beside the program where it may have been edited. Whatever a section holds, its
// lines carry no blank at either end and no line break, and a path is only ever given for removal when it
// is the base, a separator and the line, and lies strictly below the base: never the base itself, a drive
// or share root, or anything beside the base.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvn/core/install_record.h"
#include "qvn/core/path_rules.h"
#include "qvn/core/restart_files.h"
#include "qvn/core/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The program's own folder, the product's data folder, a drive root and a share as the base.
    static const std::wstring kBases[] = {L"C:\\Program Files\\Qelvo", L"C:\\ProgramData\\Vantorr\\Qelvo",
                                          L"D:\\", L"\\\\server\\share\\Qelvo"};
    const std::wstring& base = kBases[data[0] % 4];
    // The rest is the buffer the profile reader fills: UTF-16LE entries, each ended by a NUL.
    const std::wstring buffer = qvn::Utf16LeToWide(qvn::ByteSpan(data + 1, size - 1));
    const std::wstring text = qvn::ProfileSectionToText(buffer);
    const auto lines = qvn::InstallRecordLines(text);
    if (!lines) {
        if (!text.empty() && text.size() <= qvn::kLongestWholeSectionText) std::abort();
        return 0;
    }
    std::size_t breaks = 0;
    for (const wchar_t c : text) breaks += c == L'\n';
    if (lines->size() != breaks + 1) std::abort();

    const std::wstring canonicalBase = *qvn::CanonicalFolderPath(base);
    for (const std::wstring& line : *lines) {
        if (line.find(L'\n') != std::wstring::npos) std::abort();
        if (!line.empty() && (qvn::IsRecordLineBlank(line.front()) || qvn::IsRecordLineBlank(line.back())))
            std::abort();
        const auto path = qvn::InstallRecordPath(base, line);
        if (!path) continue;
        if (*path != base + L"\\" + line) std::abort();
        const auto canonical = qvn::CanonicalFolderPath(*path);
        if (!canonical || canonical->size() <= canonicalBase.size() + (canonicalBase.back() == L'\\' ? 0 : 1))
            std::abort();
        if (!qvn::EqualsIgnoreAsciiCase(canonical->substr(0, canonicalBase.size()), canonicalBase) ||
            (canonicalBase.back() != L'\\' && (*canonical)[canonicalBase.size()] != L'\\')) {
            std::abort();
        }
        const qvn::FolderRemovalVerdict verdict = qvn::JudgeFolderRemoval(*path, {});
        if (verdict != qvn::FolderRemovalVerdict::kAllowed) std::abort();
    }
    return 0;
}

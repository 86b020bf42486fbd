// String and multi-string data come from registry values that other programs may have written, with or
// without their terminators. Whatever the data, a string reads as the text before its first NUL; a
// multi-string reads as its strings up to the closing empty one, and what is written back from a text ends
// with its double NUL, holds no empty string, and reads back as the text's non-empty lines. Key paths split
// into their non-empty components.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"
#include "text_pieces.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The value's data as the registry holds it: UTF-16LE units.
    const std::wstring units = qvn::Utf16LeToWide(qvn::ByteSpan(data, size));

    const std::wstring text = qvn::StringDataToText(units);
    if (text.find(L'\0') != std::wstring::npos || units.compare(0, text.size(), text) != 0) std::abort();

    const std::wstring list = qvn::MultiStringDataToText(units);
    if (list.find(L'\0') != std::wstring::npos || list.size() > units.size()) std::abort();
    // The first string is the string data's text, unless it is empty (the list's end).
    if (list.substr(0, text.size()) != text && !text.empty()) std::abort();

    for (const std::wstring* source : {&list, &units}) {
        const std::wstring written = qvn::TextToMultiStringData(*source);
        if (written.size() < 2 || written[written.size() - 1] != L'\0' ||
            written[written.size() - 2] != L'\0')
            std::abort();
        // A NUL inside a line would end the list early: only text without one is held to reading back.
        if (source->find(L'\0') != std::wstring::npos) continue;
        if (written.size() > 2 && written.find(std::wstring(2, L'\0')) != written.size() - 2) std::abort();
        if (fuzz::NonEmptyPieces(qvn::MultiStringDataToText(written)) != fuzz::NonEmptyPieces(*source))
            std::abort();
    }

    const std::vector<std::wstring> paths = qvn::SubKeyPathsFromRoot(units);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::wstring& path = paths[i];
        if (path.empty() || path.front() == L'\\' || path.back() == L'\\' ||
            path.find(L"\\\\") != std::wstring::npos)
            std::abort();
        if (i > 0 && path.compare(0, paths[i - 1].size() + 1, paths[i - 1] + L"\\") != 0) std::abort();
    }
    (void)qvn::RegistryRootName(qvn::RegistryRootFromName(units), qvn::RootNameForm::kLong);
    return 0;
}

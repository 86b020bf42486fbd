// The boot-execute list is shared with the system and other products. Whatever its data, the edit takes
// out exactly the entries that name the product's file, keeps every other one in its order, and what is
// written back reads as those entries; it never writes an empty list.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvn/core/boot_execute.h"
#include "qvn/core/registry_text.h"
#include "qvn/core/text_encoding.h"

namespace {

std::vector<std::wstring> NonEmptyPieces(const std::wstring& text) {
    std::vector<std::wstring> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const std::wstring kNames[] = {L"qvnative.exe", L"QVNATIVE", L"autochk", L"\x00C9", L"*"};
    const std::wstring& name = kNames[data[0] % 5];
    // The rest is the value's data as the registry holds it: UTF-16LE strings, each ended by a NUL.
    const std::wstring list =
        qvn::MultiStringDataToText(qvn::Utf16LeToWide(qvn::ByteSpan(data + 1, size - 1)));

    std::wstring kept = L"sentinel";
    const bool anyLeft = qvn::RemoveBootExecuteEntries(list, name, kept);
    if (anyLeft != !kept.empty()) std::abort();

    std::vector<std::wstring> expected;
    const std::wstring lowerName = qvn::AsciiLowerCase(name);
    for (const std::wstring& entry : NonEmptyPieces(list)) {
        if (qvn::AsciiLowerCase(entry).find(lowerName) == std::wstring::npos) expected.push_back(entry);
    }
    if (NonEmptyPieces(kept) != expected) std::abort();
    if (!anyLeft) return 0;
    const std::wstring written = qvn::TextToMultiStringData(kept);
    if (written.size() < 2 || written.back() != L'\0' || written[written.size() - 2] != L'\0') std::abort();
    if (NonEmptyPieces(qvn::MultiStringDataToText(written)) != expected) std::abort();
    return 0;
}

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
#include "text_pieces.h"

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
    for (const std::wstring& entry : fuzz::NonEmptyPieces(list)) {
        if (qvn::AsciiLowerCase(entry).find(lowerName) == std::wstring::npos) expected.push_back(entry);
    }
    if (fuzz::NonEmptyPieces(kept) != expected) std::abort();
    if (!anyLeft) return 0;
    const std::wstring written = qvn::TextToMultiStringData(kept);
    if (written.size() < 2 || written.back() != L'\0' || written[written.size() - 2] != L'\0') std::abort();
    if (fuzz::NonEmptyPieces(qvn::MultiStringDataToText(written)) != expected) std::abort();
    return 0;
}

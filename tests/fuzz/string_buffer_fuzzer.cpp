// The string buffer comes from another module, in memory that other processes can write. Whatever its
// bytes, the reader stays inside them, counts no more entries than fit, and a text it gives holds no NUL
// and no more units than its record. A skin string table of any text builds a buffer from which every text
// reads back as written. The first byte picks which of the two the rest is.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "qvn/core/bytes.h"
#include "qvn/core/string_buffer.h"

namespace {

constexpr const wchar_t* kIdentifiers[] = {L"IDS_UNINSTALL_TITLE", L"IDS_UNINSTALL_REBOOT",
                                           L"IDS_INSTALL_PUBLISHER", L"IDS_INSTALL_PROGRAM_MENU", L""};

void ReadBuffer(const std::vector<std::uint8_t>& buffer) {
    const qvn::StringBufferReader reader(buffer);
    const std::uint64_t declared = buffer.size() >= 4 ? 4ull + qvn::ReadLe32(buffer.data()) : 0;
    const std::uint64_t usable = declared < buffer.size() ? declared : buffer.size();
    if (reader.EntryCount() != 0 && qvn::kStringBufferHeaderBytes + 12ull * reader.EntryCount() > usable)
        std::abort();
    for (const wchar_t* identifier : kIdentifiers) {
        std::wstring text = L"sentinel";
        if (!reader.GetText(identifier, text)) continue;
        if (text.find(L'\0') != std::wstring::npos || 2 * text.size() > usable) std::abort();
        const std::wstring expanded = qvn::ExpandLineBreakEscapes(text);
        if (expanded.size() > text.size()) std::abort();
    }
}

void BuildAndReadBack(std::string_view source) {
    std::vector<qvn::SkinString> strings;
    std::size_t errorLine = 0;
    if (!qvn::ParseSkinStrings(source, strings, errorLine)) {
        if (errorLine == 0 || !strings.empty()) std::abort();
        return;
    }
    const qvn::Bytes buffer = qvn::BuildStringBuffer(strings);
    const qvn::StringBufferReader reader(buffer);
    if (reader.EntryCount() != strings.size()) std::abort();
    // The first entry of a hash wins (an identifier given twice, or another one with the same hash); an
    // empty text is absent.
    std::map<std::uint32_t, const qvn::SkinString*> first;
    for (const qvn::SkinString& item : strings) first.emplace(qvn::StringIdHash(item.identifier), &item);
    for (const auto& [hash, item] : first) {
        std::wstring text;
        const bool found = reader.GetText(item->identifier, text);
        if (found != !item->text.empty()) std::abort();
        if (found && text != item->text.substr(0, item->text.find(L'\0'))) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    if (data[0] & 1) {
        BuildAndReadBack(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    } else {
        // An exact-size copy, so that the sanitizer sees any read past the end.
        ReadBuffer(std::vector<std::uint8_t>(data + 1, data + size));
    }
    return 0;
}

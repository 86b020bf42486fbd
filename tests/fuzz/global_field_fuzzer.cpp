// Any process may write the shared block. Whatever its bytes, a field is read only inside itself and the
// block, what it gives enciphers back to exactly the field's text and holds no NUL; and a text written in
// its enciphered form reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvn/core/global_block.h"
#include "qvn/core/string_crypt_tool.h"
#include "qvn/core/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    // The field's place: two 16-bit numbers, then the block itself (an exact-size copy, so that the
    // sanitizer sees any read past its end).
    const std::size_t offset = data[0] | (data[1] << 8);
    const std::size_t chars = (data[2] | (data[3] << 8)) % 1100;
    const std::vector<std::uint8_t> block(data + 4, data + size);
    const std::wstring text = qvn::ReadGlobalBlockField(block, offset, chars);
    if (!text.empty()) {
        if (offset + 2 * chars > block.size() || text.find(L'\0') != std::wstring::npos) std::abort();
        std::wstring field;
        for (std::size_t i = 0; i < chars && i < qvn::kGlobalFieldMaxChars; ++i) {
            const wchar_t unit =
                static_cast<wchar_t>(block[offset + 2 * i] | (block[offset + 2 * i + 1] << 8));
            if (unit == L'\0') break;
            field.push_back(unit);
        }
        std::wstring hex;
        if (!qvn::StringCryptToolW().Encode(text, hex)) std::abort();
        // The field holds the text itself or the text, a NUL and more.
        if (!qvn::EqualsIgnoreAsciiCase(hex, field)) {
            std::wstring whole;
            if (!qvn::StringCryptToolW().Decode(field, whole) ||
                whole.compare(0, text.size() + 1, text + L'\0'))
                std::abort();
        }
    }

    // The same bytes as a text, written as another process writes it (only texts whose enciphered form can
    // fit: two digits a byte).
    if (size >= qvn::kGlobalFieldMaxChars / 2) return 0;
    const std::wstring written = qvn::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    std::wstring hex;
    if (written.empty() || !qvn::StringCryptToolW().Encode(written, hex) ||
        hex.size() >= qvn::kGlobalFieldMaxChars)
        return 0;
    std::vector<std::uint8_t> fresh(8 + 2 * qvn::kGlobalFieldMaxChars, 0);
    for (std::size_t i = 0; i < hex.size(); ++i) {
        fresh[8 + 2 * i] = static_cast<std::uint8_t>(hex[i]);
        fresh[8 + 2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(hex[i]) >> 8);
    }
    const std::wstring read = qvn::ReadGlobalBlockField(fresh, 8, qvn::kGlobalFieldMaxChars);
    if (read != written.substr(0, written.find(L'\0'))) std::abort();
    return 0;
}

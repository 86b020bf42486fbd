#include "qvn/core/global_block.h"

#include <cstdint>
#include <cstring>

#include "qvn/core/string_crypt_tool.h"
#include "qvn/core/text_encoding.h"

namespace qvn {

std::wstring ReadGlobalBlockField(ByteSpan block, std::size_t offset, std::size_t chars) noexcept {
    constexpr std::size_t kUnitBytes = 2;
    try {
        if (offset > block.size() || chars > (block.size() - offset) / kUnitBytes) return std::wstring();
        // An empty field reads as nothing; an empty block may have no bytes at all to copy from.
        if (chars == 0) return std::wstring();
        if (chars > kGlobalFieldMaxChars) chars = kGlobalFieldMaxChars;
        std::uint8_t bytes[kGlobalFieldMaxChars * kUnitBytes];
        std::memcpy(bytes, block.data() + offset, chars * kUnitBytes);
        std::wstring field;
        for (std::size_t unit = 0; unit < chars; ++unit) {
            const auto value = static_cast<std::uint16_t>(bytes[2 * unit] | (bytes[2 * unit + 1] << 8));
            if (value == 0) break;
            // Every unit as it stands: only hex digits can make a valid field, so nothing else needs
            // converting.
            field.push_back(static_cast<wchar_t>(value));
        }
        std::wstring text;
        if (field.empty() || !StringCryptToolW().Decode(field, text)) return std::wstring();
        // The decipherer turns malformed hex (a cut or foreign field) into some text rather than failing;
        // only a field that is exactly the enciphered form of what it gave is taken.
        std::wstring again;
        if (!StringCryptToolW().Encode(text, again) || !EqualsIgnoreAsciiCase(again, field)) {
            return std::wstring();
        }
        const std::size_t end = text.find(L'\0');
        if (end != std::wstring::npos) text.resize(end);
        return text;
    } catch (...) {
        return std::wstring();
    }
}

}  // namespace qvn

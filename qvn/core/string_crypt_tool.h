// Texts in the product's enciphered hexadecimal form, and the text digest of the module token.
#pragma once

#include <string>
#include <string_view>

namespace qvn {

class StringCryptToolW {
  public:
    virtual ~StringCryptToolW() = default;

    // The text's UTF-8 bytes (no terminator), enciphered with the built-in key, as upper-case hex.
    // An empty text gives false and an empty result.
    [[nodiscard]] bool Encode(std::wstring_view text, std::wstring& hex) const noexcept;

    // The reverse of Encode. The hex text is read pair by pair as the product reads it, so malformed
    // text yields garbage or fails the cipher's length rules; it never reads outside the text.
    [[nodiscard]] bool Decode(std::wstring_view hex, std::wstring& text) const noexcept;

    // MD5 of the text's bytes in the ANSI code page (no terminator), as 32 upper-case hex digits.
    // An empty text gives false.
    [[nodiscard]] bool DigestHex(std::wstring_view text, std::wstring& hex) const noexcept;
};

}  // namespace qvn

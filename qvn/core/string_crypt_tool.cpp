/*
 * Converts texts to and from the enciphered upper-case hex form through CryptTool, and makes an
 * MD5 digest in hex. All three calls clear their output first, give false on empty input, and turn
 * an allocation failure into false with an empty result.
 */
#include "qvn/core/string_crypt_tool.h"

#include <new>

#include "qvn/core/crypt_tool.h"
#include "qvn/core/hex.h"
#include "qvn/core/md5.h"
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

// A byte view over the string's own storage; it is valid only while the string lives unchanged.
ByteSpan AsBytes(const std::string& text) noexcept {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool StringCryptToolW::Encode(std::wstring_view text, std::wstring& hex) const noexcept {
    hex.clear();
    if (text.empty()) return false;
    try {
        const std::string utf8 = WideToUtf8(text);
        Bytes cipher;
        // The text is enciphered as UTF-8, so Decode must read the plain bytes back as UTF-8 for a
        // round trip.
        if (!CryptTool{}.Encrypt(AsBytes(utf8), cipher)) return false;
        hex = ToHexUpperW(cipher);
        return true;
    } catch (const std::bad_alloc&) {
        hex.clear();
        return false;
    }
}

bool StringCryptToolW::Decode(std::wstring_view hex, std::wstring& text) const noexcept {
    text.clear();
    if (hex.empty()) return false;
    try {
        // Malformed hex still yields bytes here; whether they decipher is left to Decrypt.
        const Bytes cipher = ParseHexPairsLenient(hex);
        Bytes plain;
        if (!CryptTool{}.Decrypt(cipher, plain)) return false;
        text = Utf8ToWide(std::string_view{reinterpret_cast<const char*>(plain.data()), plain.size()});
        return true;
    } catch (const std::bad_alloc&) {
        text.clear();
        return false;
    }
}

bool StringCryptToolW::DigestHex(std::wstring_view text, std::wstring& hex) const noexcept {
    hex.clear();
    if (text.empty()) return false;
    try {
        // The digest depends on the ANSI code page, so a character the code page cannot map turns
        // into '?' before hashing.
        const std::string ansi = WideToAnsi(text);
        if (ansi.empty()) return false;
        const Md5Digest digest = ComputeMd5(AsBytes(ansi));
        hex = ToHexUpperW(digest);
        return true;
    } catch (const std::bad_alloc&) {
        hex.clear();
        return false;
    }
}

}  // namespace qvn

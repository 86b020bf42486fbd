// Decode reads any text, however malformed, without reading outside it; what Encode writes, Decode reads.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvn/core/string_crypt_tool.h"
#include "qvn/core/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qvn::StringCryptToolW tool;
    // The input as UTF-16LE text, so that any wide character can reach the pair reader.
    const std::wstring hex = qvn::Utf16LeToWide(qvn::ByteSpan{data, size});
    std::wstring text;
    if (!tool.Decode(hex, text) && !text.empty()) std::abort();

    // The same bytes as a text to encode: it must come back unchanged.
    const std::wstring original = qvn::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    std::wstring encoded, decoded;
    if (original.empty()) return 0;
    if (!tool.Encode(original, encoded) || !tool.Decode(encoded, decoded) || decoded != original)
        std::abort();
    return 0;
}

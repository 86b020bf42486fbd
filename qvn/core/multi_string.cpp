/*
 * Converts between registry multi-string bytes and a list of UTF-16 strings, with code units read
 * and written low byte first.
 */
#include "qvn/core/multi_string.h"

namespace qvn {

std::vector<std::u16string> SplitMultiStringUnits(ByteSpan data) {
    std::vector<std::u16string> strings;
    std::u16string current;
    bool open = false;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
        // Low byte first: the bytes 0x41 0x00 give u'A'.
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit == u'\0') {
            strings.push_back(std::move(current));
            current.clear();
            open = false;
        } else {
            current.push_back(unit);
            open = true;
        }
    }
    // Data such as "a\0b" without a final NUL still yields "b"; data ending in a NUL adds nothing
    // here.
    if (open) strings.push_back(std::move(current));
    return strings;
}

Bytes JoinMultiStringUnits(const std::vector<std::u16string>& strings) {
    Bytes out;
    auto put = [&out](char16_t unit) {
        out.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        out.push_back(static_cast<std::uint8_t>(unit >> 8));
    };
    for (const std::u16string& s : strings) {
        for (char16_t unit : s) put(unit);
        put(u'\0');
    }
    // The list terminator: an empty list gives just four zero bytes.
    put(u'\0');
    return out;
}

}  // namespace qvn

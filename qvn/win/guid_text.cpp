/*
 * Parses the braced 38-character GUID text in a single pass: digit pairs become bytes, which are
 * written into the GUID only after every character has been checked.
 */
#include "qvn/win/guid_text.h"

#include <cstring>
#include <cwchar>

namespace qvn {

bool ParseGuid(const wchar_t* text, GUID& guid) noexcept {
    if (text == nullptr || std::wcslen(text) != 38 || text[0] != L'{' || text[37] != L'}') return false;
    unsigned char bytes[16];
    int byteCount = 0;
    int nibble = -1;
    for (int i = 1; i < 37; ++i) {
        const wchar_t c = text[i];
        // Positions 9, 14, 19 and 24 must be dashes; the other 32 positions give exactly 16 bytes.
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != L'-') return false;
            continue;
        }
        int value;
        if (c >= L'0' && c <= L'9') {
            value = c - L'0';
        } else if (c >= L'a' && c <= L'f') {
            value = c - L'a' + 10;
        } else if (c >= L'A' && c <= L'F') {
            value = c - L'A' + 10;
        } else {
            return false;
        }
        // Each pair of digits forms one byte, high nibble first, so byteCount reaches 16 at the
        // closing brace.
        if (nibble < 0) {
            nibble = value;
        } else {
            bytes[byteCount++] = static_cast<unsigned char>(nibble << 4 | value);
            nibble = -1;
        }
    }
    // The text gives the first three fields as numbers; the rest are bytes in text order.
    guid.Data1 = static_cast<unsigned long>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    // For example, "{00112233-4455-6677-8899-AABBCCDDEEFF}" gives Data1 0x00112233, Data2 0x4455,
    // Data3 0x6677 and Data4 the bytes 0x88 through 0xFF in text order.
    guid.Data2 = static_cast<unsigned short>(bytes[4] << 8 | bytes[5]);
    guid.Data3 = static_cast<unsigned short>(bytes[6] << 8 | bytes[7]);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return true;
}

}  // namespace qvn

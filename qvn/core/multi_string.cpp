#include "qvn/core/multi_string.h"

#include "qvn/core/text_encoding.h"

namespace qvn {

std::vector<std::u16string> SplitMultiStringUnits(ByteSpan data) {
    std::vector<std::u16string> strings;
    std::u16string current;
    bool open = false;
    for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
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
    put(u'\0');
    return out;
}

std::vector<std::wstring> MultiStringToList(ByteSpan data) {
    std::vector<std::wstring> list;
    for (const std::u16string& s : SplitMultiStringUnits(data)) {
        if (s.empty()) break;
        list.push_back(Utf16ToWide(s));
    }
    return list;
}

Bytes ListToMultiString(const std::vector<std::wstring>& strings) {
    std::vector<std::u16string> units;
    for (const std::wstring& s : strings) {
        // An empty string would end the list early for every reader; it has no place in a plain list.
        if (!s.empty()) units.push_back(WideToUtf16(s));
    }
    if (units.empty()) {
        // An empty multi-string is a single empty string and the closing NUL.
        return Bytes{0, 0, 0, 0};
    }
    return JoinMultiStringUnits(units);
}

}  // namespace qvn

// Whatever text follows the "/", reading the token never fails hard, and a date it yields passes the
// window check only as an eight-digit 20xxxxxx number. A token made for a date reads back as that date.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvn/core/silent_token.h"
#include "qvn/core/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring text = qvn::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    const std::wstring identifier = L"0123456789ABCDEF0123456789ABCDEF0A1B";
    const std::wstring token = qvn::ReadSilentToken(text, identifier);
    if (token.find(L'\0') != std::wstring::npos) std::abort();
    if (qvn::IsTokenDateInWindow(token)) {
        const std::int64_t value = qvn::ParseInt64Like_wtoi64(token);
        if (value < 20000000 || value > 20999999) std::abort();
    }
    if (qvn::IsTokenAfter(token, token)) std::abort();
    if (!text.empty() && text.find(L'\0') == std::wstring::npos) {
        const auto made = qvn::MakeSilentToken(text, identifier);
        if (made && qvn::ReadSilentToken(*made, identifier) != text) std::abort();
    }
    return 0;
}

// The management server's answer is text from the network. Whatever it holds, the scan ends, and every
// pair it stores has a name and a value, trimmed, neither holding the '>' that ends a tag nor the value a
// '<'; it answers true exactly when it stored a pair.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "qvn/core/agent_settings.h"
#include "qvn/core/text_encoding.h"

namespace {

bool IsTrimmed(const std::wstring& text) {
    const auto space = [](wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); };
    return !text.empty() && !space(text.front()) && !space(text.back());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The answer as the HTTP module hands it over: UTF-16 text.
    const std::wstring answer = qvn::Utf16LeToWide(qvn::ByteSpan(data, size));
    std::map<std::wstring, std::wstring> elements = {{L"stale", L"entry"}};
    const bool found = qvn::ScanElements(answer, elements);
    if (found != !elements.empty()) std::abort();
    for (const auto& [name, value] : elements) {
        if (!IsTrimmed(name) || !IsTrimmed(value)) std::abort();
        if (name.find(L'>') != std::wstring::npos || value.find_first_of(L"<>") != std::wstring::npos)
            std::abort();
        if (answer.find(name) == std::wstring::npos || answer.find(value) == std::wstring::npos) std::abort();
    }
    return 0;
}

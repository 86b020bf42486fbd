// The NAME=VALUE text files of the stand-in modules (configuration stores, the engine-version data):
// UTF-8, one entry a line, CRLF or LF; blank lines and lines starting with ';' or '#' are comments, and a
// line without a name before its '=' is skipped. For the testkit's modules and the tests that read them.
#pragma once

#include <string>

#include "qvn/core/text_encoding.h"

namespace testkit {

// Calls entry(name, value) for each entry of the file's bytes, in file order.
template <typename Entry>
void ForEachNameValueLine(const std::string& bytes, Entry&& entry) {
    const std::wstring text = qvn::Utf8ToWide(bytes);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring::npos || equals == 0) continue;
        entry(line.substr(0, equals), line.substr(equals + 1));
    }
}

}  // namespace testkit

// The stand-in product's script data as its programs read it: the human-readable "script.scd" source,
// parsed with the product's own parser. For the testkit's installer and programs only.
#pragma once

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "qvn/core/script_map.h"

namespace testkit {

// The sections of the script source at the path; none when the file is missing, empty or malformed.
inline std::vector<qvn::ScriptSection> ReadScriptSourceFile(const std::wstring& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<qvn::ScriptSection> sections;
    std::size_t errorLine = 0;
    if (text.empty() || !qvn::ParseScriptSource(text, sections, errorLine)) return {};
    return sections;
}

// The value of the key in the section (both compared ignoring case); empty when either is missing.
inline std::wstring ScriptSourceValue(const std::vector<qvn::ScriptSection>& sections, const wchar_t* section,
                                      const wchar_t* key) {
    for (const qvn::ScriptSection& candidate : sections) {
        if (_wcsicmp(candidate.name.c_str(), section) != 0) continue;
        for (const auto& [name, value] : candidate.values) {
            if (_wcsicmp(name.c_str(), key) == 0) return value;
        }
    }
    return {};
}

}  // namespace testkit

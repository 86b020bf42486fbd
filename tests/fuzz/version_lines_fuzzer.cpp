// Any file content splits into lines without line breaks, no piece longer than the limit, and every
// date found in a line is exactly eight characters.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvn/core/trim_and_split.h"
#include "qvn/core/version_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto latin1 = [](std::string_view bytes) {
        std::wstring out;
        for (const char c : bytes) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
        return out;
    };
    qvn::TextLineReader reader(qvn::ByteSpan(data, size), latin1);
    std::wstring line;
    std::size_t reads = 0;
    while (reader.ReadLine(line)) {
        if (++reads > size) std::abort();
        if (line.size() > qvn::kTextLinePieceLength) std::abort();
        if (line.find_first_of(L"\r\n") != std::wstring::npos) std::abort();
        const auto db = qvn::DateFromDbLine(line);
        if (db && (db->size() != 8 || line.find(L"db=") == std::wstring::npos)) std::abort();
        const auto point = qvn::DateAfterFirstPoint(qvn::Trim(line, qvn::kWhiteSpace));
        if (point && point->size() != 8) std::abort();
    }
    return 0;
}

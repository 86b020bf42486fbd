// Whatever bytes a script map holds, the reader stays inside them: every entry it reports lies within the
// map, and looking any of them up again gives a value that does too.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "qvn/core/script_map.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that the sanitizer sees any read past the end.
    const std::vector<std::uint8_t> map(data, data + size);
    const qvn::ScriptMapReader reader(map);
    const std::uint8_t* begin = map.data();
    const std::uint8_t* end = begin + map.size();
    const auto inside = [&](qvn::ByteSpan bytes) {
        return bytes.empty() || (bytes.data() >= begin && bytes.data() + bytes.size() <= end);
    };
    for (const qvn::ScriptMapEntry& entry : reader.Entries()) {
        if (!inside(entry.cipher)) std::abort();
        qvn::ByteSpan found;
        if (reader.FindEntry(entry.sectionHash, entry.keyHash, found) && !inside(found)) std::abort();
        std::wstring text;
        (void)qvn::DecipherScriptValue(found, text);
    }
    std::wstring value;
    (void)reader.GetString(L"CommonData", L"PRODUCT_NAME", value);
    (void)reader.GetString(L"AgentSrv", L"AGENT_SERVICE_NAME", value);
    return 0;
}

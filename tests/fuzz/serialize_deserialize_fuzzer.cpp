// Deserialize bounds every field by the body. The first input byte picks the mode; a message that reads
// back must serialise to the same items.
#include <cstdint>
#include <cstdlib>

#include "qvn/core/serialize_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int mode = data[0] % 3;
    qvn::SerializeToolEx message;
    if (message.Deserialize(qvn::ByteSpan{data + 1, size - 1}, mode) != qvn::kSerializeOk) {
        if (message.Count() != 0) std::abort();
        return 0;
    }
    if (message.Count() == 0) return 0;
    qvn::Bytes wire;
    qvn::SerializeToolEx copy;
    if (!message.Serialize(wire, mode) || copy.Deserialize(wire, mode) != qvn::kSerializeOk) std::abort();
    if (copy.Count() != message.Count()) std::abort();
    for (std::size_t i = 0; i < copy.Items().size(); ++i) {
        const auto& a = copy.Items()[i];
        const auto& b = message.Items()[i];
        if (a.type != b.type || a.data != b.data || a.key != b.key) std::abort();
    }
    return 0;
}

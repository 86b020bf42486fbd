/*
 * Wraps a service name into a one-item plain message, and reads a one-item integer answer from a
 * SEED-enciphered message. Both rely on SerializeToolEx.
 */
#include "qvn/core/service_request.h"

#include "qvn/core/serialize_tool.h"
#include "qvn/core/text_encoding.h"

namespace qvn {

bool BuildServiceRequest(std::wstring_view serviceName, Bytes& out) noexcept {
    out.clear();
    try {
        SerializeToolEx request;
        if (serviceName.empty()) {
            // An empty name is sent as an empty item, because a zero-length text item would carry
            // no data.
            if (!request.SetEmpty(L"")) return false;
        } else {
            const Bytes name = WideToUtf16Le(serviceName);
            if (!request.SetValue(name.data(), static_cast<std::uint32_t>(name.size()), kSerializeText,
                                  L"")) {
                return false;
            }
        }
        return request.Serialize(out, kSerializePlain);
    } catch (...) {
        out.clear();
        return false;
    }
}

bool ReadServiceAnswer(ByteSpan answer, std::int32_t& value) noexcept {
    try {
        SerializeToolEx content;
        // No key is passed, so CryptTool's default key applies.
        if (content.Deserialize(answer, kSerializeBlock) != kSerializeOk) return false;
        // Reads the first item under the empty key; anything but a 4-byte integer there fails.
        return content.GetInt(value, L"");
    } catch (...) {
        return false;
    }
}

}  // namespace qvn

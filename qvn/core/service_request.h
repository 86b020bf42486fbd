// The request that asks a product service, through the connection module, to act on a named service,
// and the service's answer. Both are typed key/value messages (serialize_tool.h) with one item under
// the empty key:
//   request: the service name as UTF-16 text (type 2), or an empty item (type 9) for an empty name,
//            serialised as is (mode 0);
//   answer:  a signed 32-bit number (type 8), serialised with SEED and the built-in key (mode 2).
#pragma once

#include <cstdint>
#include <string_view>

#include "qvn/core/bytes.h"

namespace qvn {

// The serialised request for the service name. False (out empty) only when the message cannot be made.
[[nodiscard]] bool BuildServiceRequest(std::wstring_view serviceName, Bytes& out) noexcept;

// Reads the answer's number. False (value untouched) when the bytes are no answer of that form.
[[nodiscard]] bool ReadServiceAnswer(ByteSpan answer, std::int32_t& value) noexcept;

}  // namespace qvn

// REG_MULTI_SZ data as a list of strings, read without trusting its shape.
//
// The data comes from the registry, where any program may have written it: it may have an odd byte
// count, lack its closing double NUL, or hold empty strings in the middle (the pending-rename list
// stores every deletion as a source followed by an empty destination). The reader keeps every string,
// empty ones included, and works on UTF-16 code units so that strings written back are byte-for-byte
// those that were read.
#pragma once

#include <string>
#include <vector>

#include "qvn/core/bytes.h"

namespace qvn {

// Every NUL-terminated string of the data in order, empty strings included, and an unterminated tail
// as a last string. A trailing odd byte is ignored. The list terminator (the last NUL of well-formed
// data) shows as a final empty string; callers that know the shape of their list decide about it.
[[nodiscard]] std::vector<std::u16string> SplitMultiStringUnits(ByteSpan data);

// Each string followed by a NUL, then the closing NUL, as UTF-16LE bytes.
[[nodiscard]] Bytes JoinMultiStringUnits(const std::vector<std::u16string>& strings);

}  // namespace qvn

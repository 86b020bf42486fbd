// The text fields of the product-wide shared block: each a fixed run of UTF-16LE units holding a text in
// the product's enciphered hexadecimal form, NUL-terminated unless it fills the field. Any process may
// write the block, so a field is trusted only when it is exactly the enciphered form of a text.
#pragma once

#include <cstddef>
#include <string>

#include "qvn/core/bytes.h"

namespace qvn {

// The longest field of the block, in UTF-16 units; a longer field is read only this far.
inline constexpr std::size_t kGlobalFieldMaxChars = 1024;

// The deciphered text of the field of `chars` units at byte `offset` of the block, up to its first NUL:
// read only inside the field (a field without a terminator is cut at its end) and copied out before it is
// looked at, since another process may change the block meanwhile. Empty when the field does not lie
// inside the block, is empty, or is not exactly the enciphered form of what it deciphers to (letter case
// of the hex digits aside).
[[nodiscard]] std::wstring ReadGlobalBlockField(ByteSpan block, std::size_t offset,
                                                std::size_t chars) noexcept;

}  // namespace qvn

// CRC-32 as used by zip and Ethernet: reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF,
// final complement.
#pragma once

#include <cstdint>
#include <span>

namespace qvn {

// Continues a CRC: pass the previous result to checksum data that arrives in pieces.
[[nodiscard]] std::uint32_t ComputeCrc32(std::span<const std::uint8_t> data,
                                         std::uint32_t previous = 0) noexcept;

}  // namespace qvn

// CRC-32 (reflected polynomial 0xEDB88320), slicing by 8.
#include "qvn/core/crc32.h"

#include <array>
#include <cstddef>

namespace qvn {
namespace {

// Table 0 is the classic byte-at-a-time table. Table k gives the CRC contribution of a byte followed by
// k zero bytes, which lets the main loop fold eight bytes per step with independent lookups.
using Crc32Tables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr Crc32Tables MakeTables() noexcept {
    Crc32Tables tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t crc = n;
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
        }
        tables[0][n] = crc;
    }
    for (std::size_t n = 0; n < 256; ++n) {
        for (std::size_t k = 1; k < 8; ++k) {
            const std::uint32_t previous = tables[k - 1][n];
            tables[k][n] = (previous >> 8) ^ tables[0][previous & 0xff];
        }
    }
    return tables;
}

constexpr Crc32Tables kTables = MakeTables();

}  // namespace

std::uint32_t ComputeCrc32(std::span<const std::uint8_t> data, std::uint32_t previous) noexcept {
    // The stored CRC is the complement of the register, so undoing the final complement of the previous
    // result resumes the register where it stopped (and 0 yields the standard initial value).
    std::uint32_t crc = ~previous;
    const std::uint8_t* p = data.data();
    std::size_t remaining = data.size();

    while (remaining >= 8) {
        // The bytes are combined explicitly in little-endian order so the result is the same on any host.
        const std::uint32_t low =
            crc ^ (static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                   (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
        crc = kTables[7][low & 0xff] ^ kTables[6][(low >> 8) & 0xff] ^ kTables[5][(low >> 16) & 0xff] ^
              kTables[4][low >> 24] ^ kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
              kTables[0][p[7]];
        p += 8;
        remaining -= 8;
    }
    while (remaining > 0) {
        crc = (crc >> 8) ^ kTables[0][(crc ^ *p) & 0xff];
        ++p;
        --remaining;
    }
    return ~crc;
}

}  // namespace qvn

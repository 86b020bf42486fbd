// SEED block cipher (RFC 4269): 128-bit blocks, 128-bit key, 16 rounds.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qvn {

inline constexpr std::size_t kSeedBlockSize = 16;
inline constexpr std::size_t kSeedKeySize = 16;

// The expanded key: 16 pairs of 32-bit round keys. One schedule serves any number of blocks.
class SeedKeySchedule {
  public:
    explicit SeedKeySchedule(std::span<const std::uint8_t, kSeedKeySize> key) noexcept;

    // in and out may be the same block.
    void EncryptBlock(const std::uint8_t* in, std::uint8_t* out) const noexcept;
    void DecryptBlock(const std::uint8_t* in, std::uint8_t* out) const noexcept;

  private:
    std::array<std::uint32_t, 32> roundKeys_;
};

}  // namespace qvn

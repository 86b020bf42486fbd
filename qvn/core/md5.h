// MD5 message digest (RFC 1321).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qvn {

using Md5Digest = std::array<std::uint8_t, 16>;

// Incremental MD5: Update any number of times, then Final once.
class Md5 {
  public:
    Md5() noexcept;
    void Update(std::span<const std::uint8_t> data) noexcept;
    [[nodiscard]] Md5Digest Final() noexcept;

  private:
    void Transform(const std::uint8_t* block) noexcept;

    std::array<std::uint32_t, 4> state_;
    std::uint64_t length_ = 0;  // bytes hashed so far
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
};

[[nodiscard]] Md5Digest ComputeMd5(std::span<const std::uint8_t> data) noexcept;

}  // namespace qvn

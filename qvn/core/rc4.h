// RC4 stream cipher: the published key scheduling and keystream generation.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qvn {

class Rc4 {
  public:
    // key must hold 1 to 256 bytes; longer keys use their first 256 bytes.
    explicit Rc4(std::span<const std::uint8_t> key) noexcept;

    // XORs the keystream over in, writing to out (out.size() >= in.size(); in == out is allowed).
    void Process(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;

  private:
    std::array<std::uint8_t, 256> s_;
    std::uint8_t i_ = 0;
    std::uint8_t j_ = 0;
};

}  // namespace qvn

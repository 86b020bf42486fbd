// RC4 stream cipher.
#include "qvn/core/rc4.h"

#include <cstddef>

namespace qvn {

Rc4::Rc4(std::span<const std::uint8_t> key) noexcept {
    for (std::size_t i = 0; i < s_.size(); ++i) {
        s_[i] = static_cast<std::uint8_t>(i);
    }
    // An empty key is outside the contract; treating it as a single zero byte keeps the schedule defined
    // instead of dividing by zero.
    static constexpr std::uint8_t kZeroKey = 0;
    const std::uint8_t* keyBytes = key.empty() ? &kZeroKey : key.data();
    const std::size_t keyLength = key.empty() ? 1 : (key.size() < 256 ? key.size() : 256);

    std::uint8_t j = 0;
    std::size_t k = 0;
    for (std::size_t i = 0; i < s_.size(); ++i) {
        j = static_cast<std::uint8_t>(j + s_[i] + keyBytes[k]);
        const std::uint8_t t = s_[i];
        s_[i] = s_[j];
        s_[j] = t;
        if (++k == keyLength) {
            k = 0;
        }
    }
}

void Rc4::Process(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
    // Working on locals lets the compiler keep the indices in registers for the whole run.
    std::uint8_t* s = s_.data();
    std::uint8_t i = i_;
    std::uint8_t j = j_;
    const std::uint8_t* src = in.data();
    std::uint8_t* dst = out.data();
    const std::size_t n = in.size() <= out.size() ? in.size() : out.size();
    for (std::size_t k = 0; k < n; ++k) {
        i = static_cast<std::uint8_t>(i + 1);
        const std::uint8_t si = s[i];
        j = static_cast<std::uint8_t>(j + si);
        const std::uint8_t sj = s[j];
        s[i] = sj;
        s[j] = si;
        dst[k] = static_cast<std::uint8_t>(src[k] ^ s[static_cast<std::uint8_t>(si + sj)]);
    }
    i_ = i;
    j_ = j;
}

}  // namespace qvn

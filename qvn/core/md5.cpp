// MD5 message digest (RFC 1321).
#include "qvn/core/md5.h"

#include <algorithm>
#include <cstring>

namespace qvn {
namespace {

// Reads four bytes as one 32-bit word, least significant byte first, which is the byte order MD5
// uses for message words.
inline std::uint32_t LoadLittleEndian(const std::uint8_t* p) noexcept {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Writes the word back least significant byte first; Final uses it to lay out the digest from
// state_.
inline void StoreLittleEndian(std::uint32_t value, std::uint8_t* p) noexcept {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

inline std::uint32_t RotateLeft(std::uint32_t value, int bits) noexcept {
    // Every shift the steps pass lies between 4 and 23, so neither shift count here reaches 32.
    return (value << bits) | (value >> (32 - bits));
}

// The four auxiliary functions of the rounds. F and G are written in the forms that need one
// operation fewer than the textbook definitions but give the same bits.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    // Same bits as (x & y) | (~x & z): where a bit of x is set, y's bit is taken, otherwise z's.
    return z ^ (x & (y ^ z));
}
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept {
    // Same bits as (x & z) | (y & ~z): each bit of z picks between x and y.
    return y ^ (z & (x ^ y));
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) noexcept { return y ^ (x | ~z); }

// One step: a = b + ((a + fn(b, c, d) + word + constant) <<< shift).
template <std::uint32_t (*Fn)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word,
                 std::uint32_t constant, int shift) noexcept {
    // All additions wrap modulo 2^32 because every operand is uint32_t.
    a = b + RotateLeft(a + Fn(b, c, d) + word + constant, shift);
}

}  // namespace

// The four initial chaining words fixed by the MD5 standard; length_, buffer_ and buffered_ start
// at zero from their member initializers.
Md5::Md5() noexcept : state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476} {}

// Runs one 64-byte block through the compression function and adds the result into state_. The
// caller must supply 64 readable bytes. Update passes either the internal buffer or a whole block
// straight from the caller's data.
void Md5::Transform(const std::uint8_t* block) noexcept {
    std::array<std::uint32_t, 16> x;
    for (std::size_t i = 0; i < 16; ++i) {
        x[i] = LoadLittleEndian(block + 4 * i);
    }
    std::uint32_t a = state_[0];
    std::uint32_t b = state_[1];
    std::uint32_t c = state_[2];
    std::uint32_t d = state_[3];

    // The 64 steps written out, with the sine-derived constants T[1..64] in place.
    Step<F>(a, b, c, d, x[0], 0xd76aa478, 7);
    // Each step updates one register, and the roles rotate a, d, c, b, so after four steps every
    // register has changed once.
    Step<F>(d, a, b, c, x[1], 0xe8c7b756, 12);
    Step<F>(c, d, a, b, x[2], 0x242070db, 17);
    Step<F>(b, c, d, a, x[3], 0xc1bdceee, 22);
    Step<F>(a, b, c, d, x[4], 0xf57c0faf, 7);
    Step<F>(d, a, b, c, x[5], 0x4787c62a, 12);
    Step<F>(c, d, a, b, x[6], 0xa8304613, 17);
    Step<F>(b, c, d, a, x[7], 0xfd469501, 22);
    Step<F>(a, b, c, d, x[8], 0x698098d8, 7);
    Step<F>(d, a, b, c, x[9], 0x8b44f7af, 12);
    Step<F>(c, d, a, b, x[10], 0xffff5bb1, 17);
    Step<F>(b, c, d, a, x[11], 0x895cd7be, 22);
    Step<F>(a, b, c, d, x[12], 0x6b901122, 7);
    Step<F>(d, a, b, c, x[13], 0xfd987193, 12);
    Step<F>(c, d, a, b, x[14], 0xa679438e, 17);
    Step<F>(b, c, d, a, x[15], 0x49b40821, 22);

    // Round two reads the message words starting at 1 and stepping by 5 modulo 16: 1, 6, 11, 0, 5,
    // and so on.
    Step<G>(a, b, c, d, x[1], 0xf61e2562, 5);
    Step<G>(d, a, b, c, x[6], 0xc040b340, 9);
    Step<G>(c, d, a, b, x[11], 0x265e5a51, 14);
    Step<G>(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    Step<G>(a, b, c, d, x[5], 0xd62f105d, 5);
    Step<G>(d, a, b, c, x[10], 0x02441453, 9);
    Step<G>(c, d, a, b, x[15], 0xd8a1e681, 14);
    Step<G>(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    Step<G>(a, b, c, d, x[9], 0x21e1cde6, 5);
    Step<G>(d, a, b, c, x[14], 0xc33707d6, 9);
    Step<G>(c, d, a, b, x[3], 0xf4d50d87, 14);
    Step<G>(b, c, d, a, x[8], 0x455a14ed, 20);
    Step<G>(a, b, c, d, x[13], 0xa9e3e905, 5);
    Step<G>(d, a, b, c, x[2], 0xfcefa3f8, 9);
    Step<G>(c, d, a, b, x[7], 0x676f02d9, 14);
    Step<G>(b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round three starts at word 5 and steps by 3 modulo 16: 5, 8, 11, 14, 1, and so on.
    Step<H>(a, b, c, d, x[5], 0xfffa3942, 4);
    Step<H>(d, a, b, c, x[8], 0x8771f681, 11);
    Step<H>(c, d, a, b, x[11], 0x6d9d6122, 16);
    Step<H>(b, c, d, a, x[14], 0xfde5380c, 23);
    Step<H>(a, b, c, d, x[1], 0xa4beea44, 4);
    Step<H>(d, a, b, c, x[4], 0x4bdecfa9, 11);
    Step<H>(c, d, a, b, x[7], 0xf6bb4b60, 16);
    Step<H>(b, c, d, a, x[10], 0xbebfbc70, 23);
    Step<H>(a, b, c, d, x[13], 0x289b7ec6, 4);
    Step<H>(d, a, b, c, x[0], 0xeaa127fa, 11);
    Step<H>(c, d, a, b, x[3], 0xd4ef3085, 16);
    Step<H>(b, c, d, a, x[6], 0x04881d05, 23);
    Step<H>(a, b, c, d, x[9], 0xd9d4d039, 4);
    Step<H>(d, a, b, c, x[12], 0xe6db99e5, 11);
    Step<H>(c, d, a, b, x[15], 0x1fa27cf8, 16);
    Step<H>(b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round four starts at word 0 and steps by 7 modulo 16: 0, 7, 14, 5, 12, and so on.
    Step<I>(a, b, c, d, x[0], 0xf4292244, 6);
    Step<I>(d, a, b, c, x[7], 0x432aff97, 10);
    Step<I>(c, d, a, b, x[14], 0xab9423a7, 15);
    Step<I>(b, c, d, a, x[5], 0xfc93a039, 21);
    Step<I>(a, b, c, d, x[12], 0x655b59c3, 6);
    Step<I>(d, a, b, c, x[3], 0x8f0ccc92, 10);
    Step<I>(c, d, a, b, x[10], 0xffeff47d, 15);
    Step<I>(b, c, d, a, x[1], 0x85845dd1, 21);
    Step<I>(a, b, c, d, x[8], 0x6fa87e4f, 6);
    Step<I>(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    Step<I>(c, d, a, b, x[6], 0xa3014314, 15);
    Step<I>(b, c, d, a, x[13], 0x4e0811a1, 21);
    Step<I>(a, b, c, d, x[4], 0xf7537e82, 6);
    Step<I>(d, a, b, c, x[11], 0xbd3af235, 10);
    Step<I>(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    Step<I>(b, c, d, a, x[9], 0xeb86d391, 21);

    // The working registers are added into the chaining value rather than replacing it, which
    // carries each block's result into the next.
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
}

void Md5::Update(std::span<const std::uint8_t> data) noexcept {
    // Counted before any buffering, so length_ is the total of every byte passed in, including the
    // padding that Final feeds through here.
    length_ += data.size();
    const std::uint8_t* p = data.data();
    std::size_t remaining = data.size();

    // Top up a partly filled block first; whole blocks then go straight from the caller's buffer.
    if (buffered_ > 0) {
        const std::size_t take = std::min(remaining, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, p, take);
        buffered_ += take;
        p += take;
        remaining -= take;
        // Still short of 64 bytes: everything was absorbed and there is nothing to transform yet.
        if (buffered_ < buffer_.size()) {
            return;
        }
        Transform(buffer_.data());
        buffered_ = 0;
    }
    // Whole blocks are hashed in place without being copied.
    while (remaining >= buffer_.size()) {
        Transform(p);
        p += buffer_.size();
        remaining -= buffer_.size();
    }
    // buffered_ is zero at this point and fewer than 64 bytes remain, so they go to the start of
    // the buffer.
    if (remaining > 0) {
        std::memcpy(buffer_.data(), p, remaining);
        buffered_ = remaining;
    }
}

Md5Digest Md5::Final() noexcept {
    // The message length in bits, modulo 2^64, goes little-endian into the last 8 bytes of the padding.
    const std::uint64_t bitLength = length_ * 8;
    std::array<std::uint8_t, 8> lengthBytes;
    for (std::size_t i = 0; i < 8; ++i) {
        lengthBytes[i] = static_cast<std::uint8_t>(bitLength >> (8 * i));
    }

    // Padding is a 0x80 byte, then zeros up to 56 bytes into a block, then the length.
    static constexpr std::array<std::uint8_t, 64> kPadding = {0x80};
    // Brings the buffered count to 56 modulo 64 with at least one pad byte: 0 buffered gives 56,
    // 55 gives 1, 56 gives 64 and 63 gives 57. The 8 length bytes then complete a block exactly.
    const std::size_t padLength = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
    // padLength is at most 64, the size of kPadding; only its first byte is 0x80 and the rest are
    // zero.
    Update(std::span<const std::uint8_t>(kPadding.data(), padLength));
    Update(lengthBytes);

    // The digest is the four state words in order, each written least significant byte first.
    Md5Digest digest;
    for (std::size_t i = 0; i < 4; ++i) {
        StoreLittleEndian(state_[i], digest.data() + 4 * i);
    }
    return digest;
}

Md5Digest ComputeMd5(std::span<const std::uint8_t> data) noexcept {
    Md5 md5;
    md5.Update(data);
    return md5.Final();
}

}  // namespace qvn

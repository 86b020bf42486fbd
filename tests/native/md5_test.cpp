#include "qvn/core/md5.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qvn {
namespace {

std::string ToHex(const Md5Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const std::uint8_t byte : digest) {
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0f];
    }
    return hex;
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bytes that differ from position to position, so that a block handled out of order changes the digest.
std::vector<std::uint8_t> Pattern(std::size_t length) {
    std::vector<std::uint8_t> data(length);
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return data;
}

TEST(Md5Test, MatchesTheRfc1321TestSuite) {
    struct Case {
        std::string_view message;
        std::string_view digest;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToHex(ComputeMd5(Bytes(c.message))), c.digest) << "message \"" << c.message << "\"";
    }
}

// The lengths around 56 and 64 bytes decide whether the length field fits in the last data block or needs
// a block of its own. The expected digests come from an independent implementation (Python's hashlib).
TEST(Md5Test, PadsCorrectlyAroundBlockBoundaries) {
    struct Case {
        std::size_t length;
        std::string_view digest;
    };
    const Case cases[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},  {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {63, "a62f6d59e837867693f042f5b8f5a236"},  {64, "7160b8fb5e9e4023d549c3971fbaeead"},
        {65, "70bd662e7aefbda85a0f7244167b7897"},  {119, "e84905d4214f4d1ca56c2cdcc152b143"},
        {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"}, {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToHex(ComputeMd5(Pattern(c.length))), c.digest) << "length " << c.length;
    }
}

TEST(Md5Test, UpdatesInPiecesMatchOneShot) {
    for (const std::size_t length : {55u, 56u, 63u, 64u, 65u, 127u, 128u, 129u, 300u}) {
        const std::vector<std::uint8_t> data = Pattern(length);
        const Md5Digest expected = ComputeMd5(data);
        const std::span<const std::uint8_t> all(data);

        // Every split point into two pieces, including empty first and last pieces.
        for (std::size_t split = 0; split <= length; ++split) {
            Md5 md5;
            md5.Update(all.first(split));
            md5.Update(all.subspan(split));
            ASSERT_EQ(md5.Final(), expected) << "length " << length << " split at " << split;
        }

        // Small pieces of several sizes, so that the buffer fills across many block boundaries.
        for (const std::size_t piece : {1u, 3u, 7u, 63u, 65u}) {
            Md5 md5;
            for (std::size_t offset = 0; offset < length; offset += piece) {
                md5.Update(all.subspan(offset, std::min(piece, length - offset)));
            }
            EXPECT_EQ(md5.Final(), expected) << "length " << length << " in pieces of " << piece;
        }
    }
}

TEST(Md5Test, HashesAMillionBytes) {
    const std::vector<std::uint8_t> data(1000000, 'a');
    EXPECT_EQ(ToHex(ComputeMd5(data)), "7707d6ae4e027c70eea2a935c2296f21");
}

}  // namespace
}  // namespace qvn

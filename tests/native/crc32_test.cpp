#include "qvn/core/crc32.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qvn {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Crc32Test, MatchesKnownChecksums) {
    struct Case {
        std::string_view text;
        std::uint32_t crc;
    };
    // The standard check value, the empty input, and lengths on both sides of the eight-byte step.
    const Case cases[] = {
        {"", 0x00000000},
        {"a", 0xe8b7be43},
        {"123456789", 0xcbf43926},
        {"12345678", 0x9ae0daaf},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ComputeCrc32(Bytes(c.text)), c.crc) << "\"" << c.text << "\"";
    }
}

TEST(Crc32Test, ContinuesAcrossPieces) {
    std::vector<std::uint8_t> data(100);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<std::uint8_t>(i * 13 + 1);
    }
    const std::span<const std::uint8_t> all(data);
    const std::uint32_t whole = ComputeCrc32(all);

    // Every split into two pieces, empty ones included, so that each alignment of the fast path is used.
    for (std::size_t split = 0; split <= data.size(); ++split) {
        EXPECT_EQ(ComputeCrc32(all.subspan(split), ComputeCrc32(all.first(split))), whole)
            << "split at " << split;
    }

    // Many pieces of one byte each.
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        crc = ComputeCrc32(all.subspan(i, 1), crc);
    }
    EXPECT_EQ(crc, whole);
}

}  // namespace
}  // namespace qvn

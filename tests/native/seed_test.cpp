/*
 * Checks the SEED key schedule against four known-answer vectors. A schedule is built from each
 * key, and single blocks are encrypted and decrypted both with separate buffers and in place.
 * FromHex turns the spaced hex text of the vectors into fixed-size blocks.
 */
#include "qvn/core/seed.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <gtest/gtest.h>

namespace qvn {
namespace {

using Block = std::array<std::uint8_t, kSeedBlockSize>;

// Reads pairs of hex digits and skips spaces. Input beyond the block is ignored, and missing bytes
// stay zero. Digits are not validated; letters are folded to lower case by OR-ing 0x20, so "A" and
// "a" both give 10.
Block FromHex(std::string_view hex) {
    Block block{};
    std::size_t n = 0;
    // The i + 1 bound keeps each pair whole, so a lone trailing digit is dropped.
    for (std::size_t i = 0; i + 1 < hex.size() && n < block.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        const auto nibble = [](char c) {
            return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        };
        block[n++] = static_cast<std::uint8_t>((nibble(hex[i]) << 4) | nibble(hex[i + 1]));
        i += 2;
    }
    return block;
}

struct Vector {
    std::string_view key;
    std::string_view plaintext;
    std::string_view ciphertext;
};

// The four test vectors of RFC 4269, Appendix B.
constexpr Vector kRfcVectors[] = {
    {"00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F",
     "5E BA C6 E0 05 4E 16 68 19 AF F1 CC 6D 34 6C DB"},
    {"00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F", "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00",
     "C1 1F 22 F2 01 40 50 50 84 48 35 97 E4 37 0F 43"},
    {"47 06 48 08 51 E6 1B E8 5D 74 BF B3 FD 95 61 85", "83 A2 F8 A2 88 64 1F B9 A4 E9 A5 CC 2F 13 1C 7D",
     "EE 54 D1 3E BC AE 70 6D 22 6B C3 14 2C D4 0D 4A"},
    {"28 DB C3 BC 49 FF D8 7D CF A5 09 B1 1D 42 2B E7", "B4 1E 6B E2 EB A8 4A 14 8E 2E ED 84 59 3C 5E C7",
     "9B 9B 7B FC D1 81 3C B9 5D 0B 36 18 F4 0F 51 22"},
};

TEST(SeedTest, EncryptsAndDecryptsTheRfc4269Vectors) {
    for (const Vector& v : kRfcVectors) {
        const Block key = FromHex(v.key);
        const SeedKeySchedule schedule(key);
        const Block plaintext = FromHex(v.plaintext);
        const Block ciphertext = FromHex(v.ciphertext);

        Block out{};
        schedule.EncryptBlock(plaintext.data(), out.data());
        EXPECT_EQ(out, ciphertext) << "encrypt, key " << v.key;
        // Decryption starts from the expected ciphertext, not from out, so a wrong encryption
        // can't mask the decryption result.
        schedule.DecryptBlock(ciphertext.data(), out.data());
        EXPECT_EQ(out, plaintext) << "decrypt, key " << v.key;
    }
}

TEST(SeedTest, WorksInPlace) {
    for (const Vector& v : kRfcVectors) {
        const SeedKeySchedule schedule(FromHex(v.key));
        Block block = FromHex(v.plaintext);
        // One buffer serves as input and output, and the result must equal the one from separate
        // buffers.
        schedule.EncryptBlock(block.data(), block.data());
        EXPECT_EQ(block, FromHex(v.ciphertext)) << "key " << v.key;
        schedule.DecryptBlock(block.data(), block.data());
        EXPECT_EQ(block, FromHex(v.plaintext)) << "key " << v.key;
    }
}

}  // namespace
}  // namespace qvn

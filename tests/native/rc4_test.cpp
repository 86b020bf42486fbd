/*
 * Checks Rc4 in three ways: its keystream against blocks published in RFC 6229, feeding data in
 * pieces against one call, and encrypting in place twice to get the input back. The keystream is
 * obtained by running zeros through Process, since XOR with zero leaves the stream itself.
 */
#include "qvn/core/rc4.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qvn {
namespace {

// Spaces between byte pairs are skipped. Only digits and lower-case a-f map correctly, which every
// vector here uses. A lone final character is dropped because of the i + 1 bound, and empty text
// gives no bytes.
std::vector<std::uint8_t> FromHex(std::string_view hex) {
    const auto nibble = [](char c) { return static_cast<std::uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10); };
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(static_cast<std::uint8_t>((nibble(hex[i]) << 4) | nibble(hex[i + 1])));
        i += 2;
    }
    return bytes;
}

// The same span is passed as input and output, so the zeros are overwritten by the keystream
// itself.
std::vector<std::uint8_t> Keystream(std::span<const std::uint8_t> key, std::size_t length) {
    Rc4 rc4(key);
    std::vector<std::uint8_t> stream(length, 0);
    rc4.Process(stream, stream);
    return stream;
}

struct KeystreamBlock {
    std::size_t offset;
    std::string_view bytes;
};

struct Rfc6229Vector {
    std::string_view key;
    std::vector<KeystreamBlock> blocks;
};

// A selection of the keystream blocks that RFC 6229 publishes, for key lengths of 40, 128 and 256 bits
// and for one of its keys that does not count up from 1.
const std::vector<Rfc6229Vector>& Rfc6229Vectors() {
    static const std::vector<Rfc6229Vector> vectors = {
        {"0102030405",
         {{0, "b2 39 63 05 f0 3d c0 27 cc c3 52 4a 0a 11 18 a8"},
          {16, "69 82 94 4f 18 fc 82 d5 89 c4 03 a4 7a 0d 09 19"},
          {240, "28 cb 11 32 c9 6c e2 86 42 1d ca ad b8 b6 9e ae"},
          {256, "1c fc f6 2b 03 ed db 64 1d 77 df cf 7f 8d 8c 93"},
          {1520, "32 94 f7 44 d8 f9 79 05 07 e7 0f 62 e5 bb ce ea"},
          {4080, "06 83 26 a2 11 84 16 d2 1f 9d 04 b2 cd 1c a0 50"},
          {4096, "ff 25 b5 89 95 99 67 07 e5 1f bd f0 8b 34 d8 75"}}},
        {"0102030405060708090a0b0c0d0e0f10",
         {{0, "9a c7 cc 9a 60 9d 1e f7 b2 93 28 99 cd e4 1b 97"},
          {16, "52 48 c4 95 90 14 12 6a 6e 8a 84 f1 1d 1a 9e 1c"},
          {240, "06 59 02 e4 b6 20 f6 cc 36 c8 58 9f 66 43 2f 2b"},
          {256, "d3 9d 56 6b c6 bc e3 01 07 68 15 15 49 f3 87 3f"},
          {1520, "b4 01 10 c4 19 0b 56 22 a9 61 16 b0 01 7e d2 97"},
          {4080, "ff 38 26 5c 16 42 c1 ab e8 d3 c2 fe 5e 57 2b f8"},
          {4096, "a3 6a 4c 30 1a e8 ac 13 61 0c cb c1 22 56 ca cc"}}},
        {"0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20",
         {{0, "ea a6 bd 25 88 0b f9 3d 3f 5d 1e 4c a2 61 1d 91"},
          {16, "cf a4 5c 9f 7e 71 4b 54 bd fa 80 02 7c b1 43 80"},
          {240, "11 4a e3 44 de d7 1b 35 f2 e6 0f eb ad 72 7f d8"},
          {256, "02 e1 e7 05 6b 0f 62 39 00 49 64 22 94 3e 97 b6"},
          {1520, "40 f2 50 b2 6d 1f 09 6a 4a fd 4c 34 0a 58 88 15"},
          {4080, "a1 3a 7c 79 c7 e1 19 b5 ab 02 96 ab 28 c3 00 b9"},
          {4096, "f3 e4 c0 a2 e0 2d 1d 01 f7 f0 a7 46 18 af 2b 48"}}},
        {"833222772a",
         {{0, "80 ad 97 bd c9 73 df 8a 2e 87 9e 92 a4 97 ef da"},
          {16, "20 f0 60 c2 f2 e5 12 65 01 d3 d4 fe a1 0d 5f c0"},
          {240, "fa a1 48 e9 90 46 18 1f ec 6b 20 85 f3 b2 0e d9"},
          {4096, "bf 42 c3 01 8c 2f 7c 66 bf de 52 49 75 76 81 15"}}},
    };
    return vectors;
}

TEST(Rc4Test, KeystreamMatchesRfc6229) {
    for (const Rfc6229Vector& vector : Rfc6229Vectors()) {
        // 4096 + 16 bytes let the last published block, at offset 4096, fit: it covers bytes 4096
        // to 4111 of a 4112-byte stream.
        const std::vector<std::uint8_t> stream = Keystream(FromHex(vector.key), 4096 + 16);
        for (const KeystreamBlock& block : vector.blocks) {
            const std::vector<std::uint8_t> actual(
                stream.begin() + static_cast<std::ptrdiff_t>(block.offset),
                stream.begin() + static_cast<std::ptrdiff_t>(block.offset + 16));
            EXPECT_EQ(actual, FromHex(block.bytes)) << "key " << vector.key << " offset " << block.offset;
        }
    }
}

TEST(Rc4Test, ProcessingInPiecesMatchesOneShot) {
    const std::vector<std::uint8_t> key = FromHex("0102030405060708090a0b0c0d0e0f10");
    std::vector<std::uint8_t> plaintext(1000);
    // The values wrap modulo 256; for example i = 10 gives 315, stored as 59.
    for (std::size_t i = 0; i < plaintext.size(); ++i) {
        plaintext[i] = static_cast<std::uint8_t>(i * 31 + 5);
    }
    std::vector<std::uint8_t> expected(plaintext.size());
    Rc4(key).Process(plaintext, expected);

    // Piece sizes that cross the 256-byte wrap of the index at different points, plus empty pieces.
    for (const std::size_t piece : {1u, 7u, 255u, 256u, 257u, 999u}) {
        Rc4 rc4(key);
        std::vector<std::uint8_t> out(plaintext.size());
        const std::span<const std::uint8_t> in(plaintext);
        for (std::size_t offset = 0; offset < plaintext.size(); offset += piece) {
            // The last piece may be shorter: pieces of 7 end with 6 bytes at offset 994, and
            // pieces of 999 leave a final piece of 1.
            const std::size_t n = std::min(piece, plaintext.size() - offset);
            rc4.Process(in.subspan(offset, n), std::span<std::uint8_t>(out).subspan(offset, n));
            // An empty call between pieces must not move the cipher state, or the output would no
            // longer match the one-shot result.
            rc4.Process({}, {});
        }
        EXPECT_EQ(out, expected) << "pieces of " << piece;
    }
}

TEST(Rc4Test, DecryptsInPlace) {
    const std::vector<std::uint8_t> key = FromHex("833222772a");
    const std::vector<std::uint8_t> plaintext = FromHex("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff 01");
    std::vector<std::uint8_t> buffer = plaintext;
    // A fresh Rc4 with the same key gives the same keystream, so the second pass XORs it out
    // again.
    Rc4(key).Process(buffer, buffer);
    EXPECT_EQ(buffer, FromHex("80 bc b5 8e 8d 26 b9 fd a6 1e 34 29 68 4a 01 25 21"));
    Rc4(key).Process(buffer, buffer);
    EXPECT_EQ(buffer, plaintext);
}

}  // namespace
}  // namespace qvn

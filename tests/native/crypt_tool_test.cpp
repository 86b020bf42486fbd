/*
 * Checks that CryptTool's SEED format is a tail byte (length mod 16, left out when that is 0),
 * then SEED-ECB blocks of the whole 16-byte blocks, then the zero-padded remainder block. Decrypt
 * accepts only the lengths and tail bytes that this format can produce, and it clears its output
 * on every failure. The RC4 path, Stream, takes the whole key. SEED takes only the first 16 bytes
 * of a key and refuses shorter ones. With no key given, both use the 24-byte WorkingKey.
 */
#include "qvn/core/crypt_tool.h"

#include <gtest/gtest.h>

#include <numeric>

#include "qvn/core/builtin_key.h"
#include "qvn/core/rc4.h"
#include "qvn/core/seed.h"

namespace qvn {
namespace {

// Builds first, first+1, and so on. std::iota increments a uint8_t, so values wrap past 255.
Bytes Sequence(std::size_t length, std::uint8_t first = 1) {
    Bytes bytes(length);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

const Bytes kRfcKey = Sequence(16, 0);  // 00 01 ... 0F

TEST(CryptToolTest, CiphertextLengthsFollowTheTailByteFormat) {
    struct Case {
        std::size_t plain;
        std::size_t cipher;
    };
    // Traced: 17 bytes give tail byte 1, one whole block and one padded block, so 1+16+16 = 33. A
    // multiple of 16, such as 16 or 32, has no tail byte and no padding.
    const Case cases[] = {{1, 17},  {5, 17},  {15, 17}, {16, 16}, {17, 33},
                          {31, 33}, {32, 32}, {33, 49}, {48, 48}};
    const CryptTool crypt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.plain);
        const Bytes plain = Sequence(c.plain);
        Bytes cipher;
        ASSERT_TRUE(crypt.Encrypt(plain, cipher));
        ASSERT_EQ(cipher.size(), c.cipher);
        // Only lengths that are not multiples of 16 carry the tail byte, so only those are
        // checked.
        if (c.plain % 16 != 0) {
            EXPECT_EQ(cipher[0], c.plain % 16);
        }
        Bytes back;
        ASSERT_TRUE(crypt.Decrypt(cipher, back));
        EXPECT_EQ(back, plain);
    }
}

// Pins the format to plain SEED-ECB blocks: the whole blocks first, then the zero-padded tail.
TEST(CryptToolTest, LayoutIsTailByteThenBlocksThenPaddedTail) {
    // 33 bytes are two whole blocks plus one byte, so 1+32+16 = 49 bytes of ciphertext.
    const Bytes plain = Sequence(33);
    Bytes cipher;
    ASSERT_TRUE(CryptTool{}.Encrypt(plain, cipher, ByteSpan{kRfcKey}));
    ASSERT_EQ(cipher.size(), 49u);

    const SeedKeySchedule schedule{std::span<const std::uint8_t, 16>{kRfcKey.data(), 16}};
    // The leading tail byte, 33 % 16 = 1.
    Bytes expected{1};
    std::uint8_t block[16];
    for (int i = 0; i < 2; ++i) {
        schedule.EncryptBlock(plain.data() + 16 * i, block);
        expected.insert(expected.end(), block, block + 16);
    }
    // Only the first element is given. The other fifteen are zero-initialised, which is the
    // padding the format uses.
    std::uint8_t tail[16] = {plain[32]};
    schedule.EncryptBlock(tail, block);
    expected.insert(expected.end(), block, block + 16);
    EXPECT_EQ(cipher, expected);
}

// Builds a 17-byte ciphertext by hand with tail byte 5. Decrypt must return just the first 5 bytes
// of the decrypted block and drop the zero padding.
TEST(CryptToolTest, SeventeenByteCiphertextWithTailFiveGivesFiveBytes) {
    const SeedKeySchedule schedule{std::span<const std::uint8_t, 16>{kRfcKey.data(), 16}};
    std::uint8_t block[16] = {'h', 'e', 'l', 'l', 'o'};
    Bytes cipher{5};
    schedule.EncryptBlock(block, block);
    cipher.insert(cipher.end(), block, block + 16);

    Bytes plain;
    ASSERT_TRUE(CryptTool{}.Decrypt(cipher, plain, ByteSpan{kRfcKey}));
    EXPECT_EQ(plain, (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST(CryptToolTest, RejectsLengthsThatFitNeitherFormAndBadTailBytes) {
    const CryptTool crypt;
    // Rejected are lengths that are neither a nonzero multiple of 16 nor 16k+1 (17, 33, …).
    // Examples are 18 = 16+2 and 34 = 32+2. The output is pre-filled with 0xEE to prove it gets
    // cleared.
    for (const std::size_t length : {0u, 1u, 2u, 15u, 18u, 20u, 31u, 34u, 47u}) {
        SCOPED_TRACE(length);
        Bytes plain{0xEE};
        EXPECT_FALSE(crypt.Decrypt(Bytes(length, 3), plain));
        EXPECT_TRUE(plain.empty());
    }
    // 33 is a valid length, so only the tail byte decides here. A tail byte of 0, or of 16 or
    // more, fits no remainder length.
    for (const std::uint8_t tail : {0, 16, 17, 255}) {
        SCOPED_TRACE(tail);
        Bytes cipher(33, 0x42);
        cipher[0] = tail;
        Bytes plain{0xEE};
        EXPECT_FALSE(crypt.Decrypt(cipher, plain));
        EXPECT_TRUE(plain.empty());
    }
}

TEST(CryptToolTest, EmptyInputFailsWithEmptyOutput) {
    const CryptTool crypt;
    Bytes out{1, 2, 3};
    // An empty plaintext is a failure, not an empty ciphertext, for both SEED and RC4.
    EXPECT_FALSE(crypt.Encrypt({}, out));
    EXPECT_TRUE(out.empty());
    out = {1};
    EXPECT_FALSE(crypt.Stream({}, out));
    EXPECT_TRUE(out.empty());
}

TEST(CryptToolTest, WorkingKeyXorsTheFirstSixteenBytesOfTheBuiltInVector) {
    const Bytes working = CryptTool{}.WorkingKey();
    ASSERT_EQ(working.size(), 24u);
    for (std::size_t i = 0; i < 24; ++i) {
        // Worked: byte 0 is XORed with 0x7D, and byte 15 is XORed with 0x7D-15 = 0x6E. Bytes 16 to
        // 23 are copied unchanged.
        const std::uint8_t mask = i < 16 ? static_cast<std::uint8_t>(0x7D - i) : 0;
        EXPECT_EQ(working[i], kBuiltInKeyVector[i] ^ mask) << i;
    }
    // Without a key, the tool uses exactly that working key: for SEED its first 16 bytes, for RC4 all 24.
    const Bytes plain = Sequence(40);
    Bytes implicitCipher, explicitCipher;
    ASSERT_TRUE(CryptTool{}.Encrypt(plain, implicitCipher));
    // The 24-byte working key passed explicitly gives the same ciphertext, because SEED reads only
    // its first 16 bytes.
    ASSERT_TRUE(CryptTool{}.Encrypt(plain, explicitCipher, ByteSpan{working}));
    EXPECT_EQ(implicitCipher, explicitCipher);

    Bytes streamed, expected(plain.size());
    ASSERT_TRUE(CryptTool{}.Stream(plain, streamed));
    // The reference keystream is RC4 keyed with all 24 bytes.
    Rc4{working}.Process(plain, expected);
    EXPECT_EQ(streamed, expected);
}

TEST(CryptToolTest, ExplicitKeysUseSixteenBytesForSeedAndAllForRc4) {
    // The silent-removal token is deciphered under the 72 UTF-16LE bytes of the machine identifier.
    const Bytes longKey = Sequence(72, 0x30);
    const Bytes plain = Sequence(20);
    Bytes withLong, withFirst16;
    ASSERT_TRUE(CryptTool{}.Encrypt(plain, withLong, ByteSpan{longKey}));
    ASSERT_TRUE(CryptTool{}.Encrypt(plain, withFirst16, ByteSpan{longKey}.first(16)));
    // SEED ignores everything after byte 16 of the 72-byte key.
    EXPECT_EQ(withLong, withFirst16);

    Bytes streamLong, streamFirst16;
    ASSERT_TRUE(CryptTool{}.Stream(plain, streamLong, ByteSpan{longKey}));
    ASSERT_TRUE(CryptTool{}.Stream(plain, streamFirst16, ByteSpan{longKey}.first(16)));
    // RC4 uses all 72 bytes, so cutting the key changes the keystream.
    EXPECT_NE(streamLong, streamFirst16);
    Bytes back;
    // RC4 is its own inverse, so streaming the ciphertext under the same key restores the
    // plaintext.
    ASSERT_TRUE(CryptTool{}.Stream(streamLong, back, ByteSpan{longKey}));
    EXPECT_EQ(back, plain);
}

TEST(CryptToolTest, ExplicitKeyTooShortForSeedIsRefused) {
    const Bytes shortKey = Sequence(15);
    Bytes out;
    EXPECT_FALSE(CryptTool{}.Encrypt(Sequence(16), out, ByteSpan{shortKey}));
    EXPECT_FALSE(CryptTool{}.Decrypt(Sequence(16), out, ByteSpan{shortKey}));
    // An empty explicit key is refused even for RC4, which accepts any other length.
    EXPECT_FALSE(CryptTool{}.Stream(Sequence(16), out, ByteSpan{}));
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace qvn

// Compares our SEED, RC4 and MD5 with OpenSSL's on random inputs. SEED and RC4 live in OpenSSL 3's
// "legacy" provider; when it cannot be loaded those tests are skipped, MD5 still runs.
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "qvn/core/md5.h"
#include "qvn/core/rc4.h"
#include "qvn/core/seed.h"

namespace qvn {
namespace {

struct CipherDeleter {
    void operator()(EVP_CIPHER* cipher) const noexcept { EVP_CIPHER_free(cipher); }
};
using CipherPtr = std::unique_ptr<EVP_CIPHER, CipherDeleter>;

// A fixed seed keeps every run on the same inputs, so a failure can be reproduced.
constexpr std::mt19937::result_type kRandomSeed = 20240611;

// uniform_int_distribution is not defined for character types such as uint8_t, so it draws ints
// from 0 to 255 and narrows them.
std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t length) {
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> data(length);
    for (std::uint8_t& b : data) {
        b = static_cast<std::uint8_t>(byte(rng));
    }
    return data;
}

// Lengths from empty to several KiB, weighted towards small ones where the edge cases are.
std::size_t RandomLength(std::mt19937& rng, std::size_t max) {
    std::uniform_int_distribution<std::size_t> small(0, 80);
    std::uniform_int_distribution<std::size_t> large(0, max);
    // Half the draws come from 0 to 80, the other half from 0 to max.
    return (rng() % 2 == 0) ? small(rng) : large(rng);
}

class OpenSslDifferentialTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The result is null when the provider is missing. FetchLegacyCipher relies on that to let
        // the cipher tests skip.
        legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
        // Loading any provider explicitly stops the default one from loading by itself.
        default_ = OSSL_PROVIDER_load(nullptr, "default");
    }

    // The pointers are reset to null so that nothing left from a previous set-up is unloaded
    // twice.
    static void TearDownTestSuite() {
        if (legacy_ != nullptr) {
            OSSL_PROVIDER_unload(legacy_);
            legacy_ = nullptr;
        }
        if (default_ != nullptr) {
            OSSL_PROVIDER_unload(default_);
            default_ = nullptr;
        }
    }

    // Runs one OpenSSL cipher over data with padding off; returns false when OpenSSL reports an error.
    static bool OpenSslCipher(EVP_CIPHER* cipher, std::span<const std::uint8_t> key, bool encrypt,
                              std::span<const std::uint8_t> in, std::vector<std::uint8_t>& out) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        if (ctx == nullptr) {
            return false;
        }
        // Spare room past the input length for whatever EVP_CipherUpdate and EVP_CipherFinal_ex
        // write. With padding off, the real output is no longer than the input.
        out.assign(in.size() + 32, 0);
        int written = 0;
        int finalWritten = 0;
        // The cipher is chosen first, then its key length is set (RC4 takes 1 to 256 bytes here),
        // and only then is the key installed. The && chain stops at the first call that does not
        // return 1.
        bool ok = EVP_CipherInit_ex2(ctx, cipher, nullptr, nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())) == 1 &&
                  EVP_CipherInit_ex2(ctx, nullptr, key.data(), nullptr, encrypt ? 1 : 0, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, out.data(), &written, in.data(), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, out.data() + written, &finalWritten) == 1;
        EVP_CIPHER_CTX_free(ctx);
        // On success the vector shrinks to the bytes really written. On failure it is left empty.
        out.resize(ok ? static_cast<std::size_t>(written + finalWritten) : 0);
        return ok;
    }

    static CipherPtr FetchLegacyCipher(const char* name) {
        // When the legacy provider did not load, no fetch is attempted and the caller gets null.
        return CipherPtr(legacy_ == nullptr ? nullptr : EVP_CIPHER_fetch(nullptr, name, nullptr));
    }

    static OSSL_PROVIDER* legacy_;
    static OSSL_PROVIDER* default_;
};

OSSL_PROVIDER* OpenSslDifferentialTest::legacy_ = nullptr;
OSSL_PROVIDER* OpenSslDifferentialTest::default_ = nullptr;

TEST_F(OpenSslDifferentialTest, SeedEcbMatchesOpenSsl) {
    const CipherPtr cipher = FetchLegacyCipher("SEED-ECB");
    if (cipher == nullptr) {
        GTEST_SKIP() << "OpenSSL's legacy provider (which holds SEED) could not be loaded";
    }
    std::mt19937 rng(kRandomSeed);
    for (int round = 0; round < 300; ++round) {
        const std::vector<std::uint8_t> key = RandomBytes(rng, kSeedKeySize);
        // Rounded down to whole 16-byte blocks, because ECB with padding off accepts only whole
        // blocks. Zero blocks, an empty input, is possible.
        const std::size_t blocks = RandomLength(rng, 4096) / kSeedBlockSize;
        const std::vector<std::uint8_t> plaintext = RandomBytes(rng, blocks * kSeedBlockSize);

        const SeedKeySchedule schedule(std::span<const std::uint8_t, kSeedKeySize>(key.data(), kSeedKeySize));
        std::vector<std::uint8_t> ours(plaintext.size());
        // ECB: each block is enciphered on its own with the same schedule.
        for (std::size_t offset = 0; offset < plaintext.size(); offset += kSeedBlockSize) {
            schedule.EncryptBlock(plaintext.data() + offset, ours.data() + offset);
        }
        std::vector<std::uint8_t> theirs;
        ASSERT_TRUE(OpenSslCipher(cipher.get(), key, true, plaintext, theirs)) << "round " << round;
        ASSERT_EQ(ours, theirs) << "encrypt, round " << round << ", " << blocks << " blocks";

        std::vector<std::uint8_t> decrypted(ours.size());
        for (std::size_t offset = 0; offset < ours.size(); offset += kSeedBlockSize) {
            // Decrypting our own ciphertext must restore the plaintext, which covers DecryptBlock
            // as well.
            schedule.DecryptBlock(ours.data() + offset, decrypted.data() + offset);
        }
        ASSERT_EQ(decrypted, plaintext) << "decrypt, round " << round;
    }
}

TEST_F(OpenSslDifferentialTest, Rc4MatchesOpenSsl) {
    const CipherPtr cipher = FetchLegacyCipher("RC4");
    if (cipher == nullptr) {
        GTEST_SKIP() << "OpenSSL's legacy provider (which holds RC4) could not be loaded";
    }
    // A different seed from the SEED test, so RC4 gets its own inputs.
    std::mt19937 rng(kRandomSeed + 1);
    // Every key length from 1 to 256 bytes, each with a random key and message.
    for (std::size_t keyLength = 1; keyLength <= 256; ++keyLength) {
        const std::vector<std::uint8_t> key = RandomBytes(rng, keyLength);
        const std::vector<std::uint8_t> plaintext = RandomBytes(rng, RandomLength(rng, 5000));

        std::vector<std::uint8_t> ours(plaintext.size());
        Rc4(key).Process(plaintext, ours);
        std::vector<std::uint8_t> theirs;
        ASSERT_TRUE(OpenSslCipher(cipher.get(), key, true, plaintext, theirs)) << "key length " << keyLength;
        ASSERT_EQ(ours, theirs) << "key length " << keyLength << ", " << plaintext.size() << " bytes";
    }
}

TEST_F(OpenSslDifferentialTest, Md5MatchesOpenSsl) {
    std::mt19937 rng(kRandomSeed + 2);
    for (int round = 0; round < 300; ++round) {
        const std::vector<std::uint8_t> data = RandomBytes(rng, RandomLength(rng, 8192));

        Md5Digest theirs{};
        unsigned int theirsLength = 0;
        // A one-shot MD5 from the default provider, which the set-up loads explicitly.
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), theirs.data(), &theirsLength, EVP_md5(), nullptr), 1);
        // MD5 must report exactly the digest's size in bytes.
        ASSERT_EQ(theirsLength, theirs.size());

        // Our side hashes in two random pieces, so the incremental path is compared as well.
        const std::size_t split = std::uniform_int_distribution<std::size_t>(0, data.size())(rng);
        Md5 md5;
        md5.Update(std::span<const std::uint8_t>(data).first(split));
        md5.Update(std::span<const std::uint8_t>(data).subspan(split));
        ASSERT_EQ(md5.Final(), theirs)
            << "round " << round << ", " << data.size() << " bytes split at " << split;
    }
}

}  // namespace
}  // namespace qvn

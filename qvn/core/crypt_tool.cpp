/*
 * Implements CryptTool's SEED block format and RC4 stream, each call choosing its key afresh: the
 * explicit key when one is given, otherwise WorkingKey's copy of the built-in vector. Encrypt and
 * Decrypt build a SeedKeySchedule from the first 16 bytes of that key and work block by block, in
 * place, on a buffer they own, handing it to the caller only on success. Allocation failure is
 * caught and reported as false, so the noexcept calls do not throw.
 */
#include "qvn/core/crypt_tool.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>

#include "qvn/core/builtin_key.h"
#include "qvn/core/rc4.h"
#include "qvn/core/seed.h"

namespace qvn {
namespace {

// Only the first kSeedKeySize bytes are used; a longer key's remaining bytes are ignored, and a
// shorter one gives no schedule.
std::optional<SeedKeySchedule> MakeSchedule(ByteSpan workingKey) noexcept {
    if (workingKey.size() < kSeedKeySize) return std::nullopt;
    return SeedKeySchedule{workingKey.first<kSeedKeySize>()};
}

}  // namespace

CryptTool::CryptTool() : builtInKey_(kBuiltInKeyVector.begin(), kBuiltInKeyVector.end()) {}

CryptTool::~CryptTool() = default;

Bytes CryptTool::WorkingKey() const {
    Bytes key = builtInKey_;
    // The loop stops at the key's length, so a built-in vector shorter than 16 bytes is altered
    // only as far as it reaches.
    for (std::size_t i = 0; i < 16 && i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(key[i] ^ static_cast<std::uint8_t>(0x7D - i));
    }
    return key;
}

bool CryptTool::Encrypt(ByteSpan plain, Bytes& cipher, OptionalKey key) const noexcept {
    cipher.clear();
    if (plain.empty()) return false;
    try {
        // derived stays empty when an explicit key is given and otherwise lives to the end of the
        // try block, so the span built from it stays valid.
        const Bytes derived = key ? Bytes{} : WorkingKey();
        const auto schedule = MakeSchedule(key ? *key : ByteSpan{derived});
        if (!schedule) return false;

        const std::size_t wholeBlocks = plain.size() / kSeedBlockSize;
        const std::size_t tail = plain.size() % kSeedBlockSize;
        const std::size_t offset = tail != 0 ? 1 : 0;
        // Example: 20 bytes give one whole block and tail 4, so out holds 1 + 16 + 16 = 33 bytes;
        // 32 bytes give exactly 32.
        Bytes out(wholeBlocks * kSeedBlockSize + (tail != 0 ? kSeedBlockSize + 1 : 0), 0);
        if (tail != 0) out[0] = static_cast<std::uint8_t>(tail);

        std::uint8_t* blocks = out.data() + offset;
        std::memcpy(blocks, plain.data(), wholeBlocks * kSeedBlockSize);
        for (std::size_t i = 0; i < wholeBlocks; ++i) {
            schedule->EncryptBlock(blocks + i * kSeedBlockSize, blocks + i * kSeedBlockSize);
        }
        if (tail != 0) {
            std::uint8_t* last = blocks + wholeBlocks * kSeedBlockSize;
            std::memcpy(last, plain.data() + wholeBlocks * kSeedBlockSize, tail);
            schedule->EncryptBlock(last, last);
        }
        cipher = std::move(out);
        return true;
    } catch (const std::bad_alloc&) {
        cipher.clear();
        return false;
    }
}

bool CryptTool::Decrypt(ByteSpan cipher, Bytes& plain, OptionalKey key) const noexcept {
    plain.clear();
    const std::size_t length = cipher.size();
    if (length < kSeedBlockSize) return false;
    const std::size_t remainder = length % kSeedBlockSize;
    if (remainder != 0 && remainder != 1) return false;

    std::size_t plainLength = length;
    std::size_t offset = 0;
    if (remainder == 1) {
        // The tail-length byte can only be 1 to 15: any other value would claim bytes the blocks do not
        // hold, or describe a length that Encrypt never writes in this form.
        const std::size_t tail = cipher[0];
        if (tail == 0 || tail >= kSeedBlockSize) return false;
        // Example: 33 bytes with first byte 4 give (33 / 16 - 1) * 16 + 4 = 20 plaintext bytes.
        plainLength = (length / kSeedBlockSize - 1) * kSeedBlockSize + tail;
        offset = 1;
    }
    try {
        const Bytes derived = key ? Bytes{} : WorkingKey();
        const auto schedule = MakeSchedule(key ? *key : ByteSpan{derived});
        if (!schedule) return false;

        Bytes blocks(cipher.begin() + static_cast<std::ptrdiff_t>(offset), cipher.end());
        for (std::size_t i = 0; i + kSeedBlockSize <= blocks.size(); i += kSeedBlockSize) {
            schedule->DecryptBlock(blocks.data() + i, blocks.data() + i);
        }
        // Cutting to plainLength drops the zero padding of the last block.
        blocks.resize(plainLength);
        plain = std::move(blocks);
        return true;
    } catch (const std::bad_alloc&) {
        plain.clear();
        return false;
    }
}

bool CryptTool::Stream(ByteSpan in, Bytes& out, OptionalKey key) const noexcept {
    out.clear();
    if (in.empty()) return false;
    try {
        const Bytes derived = key ? Bytes{} : WorkingKey();
        const ByteSpan workingKey = key ? *key : ByteSpan{derived};
        if (workingKey.empty()) return false;
        Bytes result(in.size());
        Rc4 rc4{workingKey};
        rc4.Process(in, result);
        out = std::move(result);
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
}

}  // namespace qvn

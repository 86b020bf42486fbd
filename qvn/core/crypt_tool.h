// The product's cipher tool: SEED blocks in the product's ciphertext format, and RC4 as a stream.
#pragma once

#include "qvn/core/bytes.h"

namespace qvn {

// Ciphertext format for a plaintext of P > 0 bytes, n = P / 16 whole blocks and r = P % 16:
//   P < 16:   r, then one enciphered block holding the r bytes padded with zeros        (17 bytes)
//   r == 0:   the n enciphered blocks                                                    (16n bytes)
//   else:     r, the n enciphered blocks, then the last r bytes padded with zeros, enciphered (16n + 17)
// Every call takes an optional explicit key; without one the working key is derived from the built-in
// key vector.
class CryptTool {
  public:
    CryptTool();
    virtual ~CryptTool();

    // False for empty input, or for an explicit key shorter than the 16 bytes that SEED needs.
    [[nodiscard]] bool Encrypt(ByteSpan plain, Bytes& cipher, OptionalKey key = std::nullopt) const noexcept;

    // False for empty input, a length that fits neither form (not a multiple of 16 and not one more
    // than a multiple of 16, or shorter than 16), and a tail-length byte outside 1 to 15.
    [[nodiscard]] bool Decrypt(ByteSpan cipher, Bytes& plain, OptionalKey key = std::nullopt) const noexcept;

    // RC4 over the whole working key; the same call enciphers and deciphers. False for empty input.
    [[nodiscard]] bool Stream(ByteSpan in, Bytes& out, OptionalKey key = std::nullopt) const noexcept;

    // The working key derived from the built-in vector: its first 16 bytes are each XORed with
    // 0x7D - position. Exposed for the tools that must speak the product's formats.
    [[nodiscard]] Bytes WorkingKey() const;

  private:
    Bytes builtInKey_;
};

}  // namespace qvn

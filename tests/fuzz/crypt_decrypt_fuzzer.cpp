// Decrypt must never read past its input, whatever length or tail byte it is given; it accepts exactly
// the lengths of the ciphertext format, and what it returns enciphers and deciphers back to itself.
#include <cstdint>
#include <cstdlib>

#include "qvn/core/crypt_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const qvn::CryptTool crypt;
    const qvn::ByteSpan input{data, size};
    qvn::Bytes plain;
    const bool ok = crypt.Decrypt(input, plain);
    const bool lengthFits =
        size >= 16 && (size % 16 == 0 || (size % 16 == 1 && data[0] >= 1 && data[0] <= 15));
    if (ok != lengthFits) std::abort();
    if (!ok) {
        if (!plain.empty()) std::abort();
        return 0;
    }
    qvn::Bytes cipher, again;
    if (plain.empty() || !crypt.Encrypt(plain, cipher) || !crypt.Decrypt(cipher, again) || again != plain) {
        std::abort();
    }
    return 0;
}

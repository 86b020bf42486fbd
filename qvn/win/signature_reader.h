// Who signed a file: the Authenticode signer's name, trusted only when the signature verifies.
//
// This header is the interface the rest of the program uses; the reader behind it (the certificate tool
// with its options and result codes) is in certificate_tool.h.
#pragma once

#include <string>

namespace qvn {

// The maker's two signing companies. Product modules must carry one of them.
inline constexpr wchar_t kPrimarySigner[] = L"Vantorr Corp.";
inline constexpr wchar_t kSecondarySigner[] = L"Drumlane Corp.";

// The signer's name of the file. False (and an empty name) when the file has no signature that
// verifies, or when signature checks are not usable on this Windows.
bool GetFileSignerName(const std::wstring& path, std::wstring& signerName) noexcept;

// Case-insensitive comparison of the file's signer name with the expected name: 0 when equal, -2 when
// the file has no signer name; 0 when signature checks are not usable on this Windows.
int CompareFileSigner(const std::wstring& path, const std::wstring& expectedName) noexcept;

// The check before loading a product module: the file's signer is the primary signer or, failing that,
// the secondary one.
bool IsSignedByProductSigner(const std::wstring& path) noexcept;

// Windows' verdict on the file's Authenticode signature (WinVerifyTrust, no revocation check): 0 when
// the signature is intact and chains to a trusted root, otherwise the failure status (for example
// TRUST_E_NOSIGNATURE, TRUST_E_BAD_DIGEST, CERT_E_UNTRUSTEDROOT). A signer's name counts only after 0.
long VerifyFileSignature(const std::wstring& path) noexcept;

// Seam for tests: replaces the trust decision (Wine checks a signature's integrity but does not insist on
// a trusted root, so the untrusted-root case is presented through this). nullptr restores WinVerifyTrust.
using SignatureTrustVerifier = long (*)(const wchar_t* path);
void SetSignatureTrustSeamForTesting(SignatureTrustVerifier verifier) noexcept;

}  // namespace qvn

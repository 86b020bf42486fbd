// Who signed a file: the Authenticode signer's name, trusted only when the signature verifies.
//
// This header is the interface the rest of the program uses; the reader behind it (the certificate tool
// with its options and result codes) lives in signature_reader.cpp.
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

}  // namespace qvn

#include "qvn/win/signature_reader.h"

#include <windows.h>
#include <softpub.h>
#include <wintrust.h>

#include <atomic>
#include <cwchar>

#include "qvn/win/certificate_tool.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/windows_version.h"

namespace qvn {

namespace {

// Windows' own verdict on the file's Authenticode signature: intact, and chaining to a trusted root for
// code signing. Revocation is not checked: the machine may be offline, and an uninstaller that stalls on
// a network timeout helps no one.
long WinVerifyTrustOfFile(const wchar_t* path) noexcept {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = path;

    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;

    // Bound from the system folder's wintrust.dll (see SystemFunction); without it nothing is trusted.
    static const auto verifyTrust =
        SystemFunction<decltype(&::WinVerifyTrust)>(L"wintrust.dll", "WinVerifyTrust");
    if (verifyTrust == nullptr) return TRUST_E_SYSTEM_ERROR;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const HWND noInteractiveUser = static_cast<HWND>(INVALID_HANDLE_VALUE);
    const LONG status = verifyTrust(noInteractiveUser, &action, &data);

    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verifyTrust(noInteractiveUser, &action, &data);
    return status;
}

std::atomic<SignatureTrustVerifier> g_trustSeam{nullptr};

bool SignatureChecksUsable() noexcept { return WindowsVersion().signatureChecksUsable != 0; }

// The signer's name, read only from a signature that Windows accepts.
bool ReadVerifiedSignerName(const std::wstring& path, std::wstring& signerName) noexcept {
    signerName.clear();
    const long trust = VerifyFileSignature(path);
    if (trust != 0) {
        // A file that is not there (a module the removal has already deleted, say) has no signature to
        // distrust; say so rather than report a trust failure.
        if (trust == ERROR_FILE_NOT_FOUND || trust == ERROR_PATH_NOT_FOUND) {
            TraceLog(L"The signature of %ls cannot be checked: the file is missing", path.c_str());
        } else {
            TraceLog(L"The signature of %ls is not trusted: %lx", path.c_str(),
                     static_cast<unsigned long>(trust));
        }
        return false;
    }
    CertificateToolEx::Options options;
    options.Set(CertificateToolEx::kSignerName);
    CertificateToolEx::SignatureInformation info;
    const CertificateToolEx::FileObejct file(path.c_str());
    if (CertificateToolEx::GetSignatureInformation(&file, options, info) != CertificateToolEx::kSuccess ||
        info.signerName.empty()) {
        return false;
    }
    try {
        signerName = std::move(info.signerName);
    } catch (...) {
        return false;
    }
    return true;
}

// _wcsicmp answers any negative or positive number; folding it to -1 or 1 keeps a mismatch from ever
// reading as -2, the answer for a file without a signer.
int CompareNames(const std::wstring& signerName, const std::wstring& expectedName) noexcept {
    const int order = _wcsicmp(signerName.c_str(), expectedName.c_str());
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

}  // namespace

long VerifyFileSignature(const std::wstring& path) noexcept {
    const SignatureTrustVerifier seam = g_trustSeam.load();
    return seam != nullptr ? seam(path.c_str()) : WinVerifyTrustOfFile(path.c_str());
}

void SetSignatureTrustSeamForTesting(SignatureTrustVerifier verifier) noexcept {
    g_trustSeam.store(verifier);
}

bool GetFileSignerName(const std::wstring& path, std::wstring& signerName) noexcept {
    signerName.clear();
    if (!SignatureChecksUsable()) return false;
    return ReadVerifiedSignerName(path, signerName);
}

int CompareFileSigner(const std::wstring& path, const std::wstring& expectedName) noexcept {
    // Where signature checks are not usable, every comparison passes without opening the file.
    if (!SignatureChecksUsable()) return 0;
    std::wstring signerName;
    if (!ReadVerifiedSignerName(path, signerName)) return -2;
    return CompareNames(signerName, expectedName);
}

bool IsSignedByProductSigner(const std::wstring& path) noexcept {
    if (!SignatureChecksUsable()) return true;
    // One verification serves both comparisons.
    std::wstring signerName;
    if (!ReadVerifiedSignerName(path, signerName)) return false;
    return CompareNames(signerName, kPrimarySigner) == 0 || CompareNames(signerName, kSecondarySigner) == 0;
}

}  // namespace qvn

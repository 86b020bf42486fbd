/*
 * Reads the parts of a file's embedded Authenticode signature that the caller asks for, using
 * CryptoAPI functions bound at run time. GetSignatureInformation guards the call and catches
 * allocation failures. ReadSignature opens the signed message and its store and fetches the signer
 * information. In a fixed order it then reads the publisher information, the signer certificate's
 * names, the timestamp names and signing time, and the serial number. Buffers and certificate
 * contexts are held by small owners, so every early return gives them back. A failure returns its
 * Result code at once, except a failed signer name, which is kept as the result while reading goes
 * on.
 */
#include "qvn/win/certificate_tool.h"

#include <wintrust.h>

#include <cstdio>
#include <cwchar>
#include <new>
#include <stdexcept>

#include "qvn/core/trim_and_split.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/trace_log.h"

namespace qvn {

namespace {

// The content types CryptQueryObject may find: among them the embedded PKCS #7 signature.
constexpr DWORD kExpectedContent = 0x409;
// Both encodings, as CertFindCertificateInStore takes them when matching a signer's certificate.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Compared as exact text against each attribute's object identifier in FindAttribute.
constexpr char kOidPublisherInfo[] = "1.3.6.1.4.1.311.2.1.12";
constexpr char kOidCounterSignature[] = "1.2.840.113549.1.9.6";
constexpr char kOidSigningTime[] = "1.2.840.113549.1.9.5";

// The CryptoAPI functions, bound from the system folder's crypt32.dll (see SystemFunction) once per
// process. Without all of them no signature can be read.
struct Crypt32Functions {
    // Each member is bound when the struct is built; Complete is true only when all eight are
    // non-null.
    decltype(&::CryptQueryObject) CryptQueryObject =
        SystemFunction<decltype(&::CryptQueryObject)>(L"crypt32.dll", "CryptQueryObject");
    decltype(&::CryptMsgGetParam) CryptMsgGetParam =
        SystemFunction<decltype(&::CryptMsgGetParam)>(L"crypt32.dll", "CryptMsgGetParam");
    decltype(&::CryptMsgClose) CryptMsgClose =
        SystemFunction<decltype(&::CryptMsgClose)>(L"crypt32.dll", "CryptMsgClose");
    decltype(&::CertCloseStore) CertCloseStore =
        SystemFunction<decltype(&::CertCloseStore)>(L"crypt32.dll", "CertCloseStore");
    decltype(&::CertFindCertificateInStore) CertFindCertificateInStore =
        SystemFunction<decltype(&::CertFindCertificateInStore)>(L"crypt32.dll", "CertFindCertificateInStore");
    decltype(&::CertGetNameStringW) CertGetNameStringW =
        SystemFunction<decltype(&::CertGetNameStringW)>(L"crypt32.dll", "CertGetNameStringW");
    decltype(&::CertFreeCertificateContext) CertFreeCertificateContext =
        SystemFunction<decltype(&::CertFreeCertificateContext)>(L"crypt32.dll", "CertFreeCertificateContext");
    decltype(&::CryptDecodeObject) CryptDecodeObject =
        SystemFunction<decltype(&::CryptDecodeObject)>(L"crypt32.dll", "CryptDecodeObject");
    [[nodiscard]] bool Complete() const noexcept {
        return CryptQueryObject != nullptr && CryptMsgGetParam != nullptr && CryptMsgClose != nullptr &&
               CertCloseStore != nullptr && CertFindCertificateInStore != nullptr &&
               CertGetNameStringW != nullptr && CertFreeCertificateContext != nullptr &&
               CryptDecodeObject != nullptr;
    }
};

const Crypt32Functions& Crypto() noexcept {
    // A function-local static, so the binding happens once, on first use, and C++ makes that first
    // construction thread-safe.
    static const Crypt32Functions functions;
    return functions;
}

// Buffers the CryptoAPI fills are taken from LocalAlloc, zero-filled, and given back on every path.
class LocalBuffer {
  public:
    LocalBuffer() noexcept = default;
    LocalBuffer(const LocalBuffer&) = delete;
    LocalBuffer& operator=(const LocalBuffer&) = delete;
    ~LocalBuffer() {
        if (memory_ != nullptr) LocalFree(memory_);
    }
    // LPTR gives fixed, zero-filled memory, so the returned handle is itself the pointer that As
    // hands out.
    bool Allocate(DWORD bytes) noexcept {
        memory_ = LocalAlloc(LPTR, bytes);
        return memory_ != nullptr;
    }
    template <typename T>
    [[nodiscard]] T* As() const noexcept {
        return static_cast<T*>(memory_);
    }

  private:
    HLOCAL memory_ = nullptr;
};

struct CertificateContext {
    PCCERT_CONTEXT context = nullptr;
    CertificateContext() = default;
    CertificateContext(const CertificateContext&) = delete;
    CertificateContext& operator=(const CertificateContext&) = delete;
    ~CertificateContext() { Release(); }
    // Releasing early is allowed; the destructor then finds null and does nothing.
    void Release() noexcept {
        if (context != nullptr) Crypto().CertFreeCertificateContext(context);
        context = nullptr;
    }
};

const CRYPT_ATTRIBUTE* FindAttribute(const CRYPT_ATTRIBUTES& attributes, const char* oid) noexcept {
    for (DWORD i = 0; i < attributes.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& attribute = attributes.rgAttr[i];
        // Only an attribute with at least one value is returned, so callers may read rgValue[0]
        // without a further check; the first match wins.
        if (attribute.pszObjId != nullptr && lstrcmpA(attribute.pszObjId, oid) == 0 && attribute.cValue > 0) {
            return &attribute;
        }
    }
    return nullptr;
}

// Decodes the attribute's first value twice: once for the size, once into a zero-filled buffer.
bool DecodeAttribute(DWORD encoding, LPCSTR structType, const CRYPT_ATTRIBUTE& attribute, LocalBuffer& buffer,
                     const char* allocationFailureText) {
    // Only the first value is decoded; any further values of the attribute are ignored.
    const CRYPT_ATTR_BLOB& value = attribute.rgValue[0];
    DWORD size = 0;
    if (!Crypto().CryptDecodeObject(encoding, structType, value.pbData, value.cbData, 0, nullptr, &size)) {
        std::printf("CryptDecodeObject failed with %lx\n", GetLastError());
        return false;
    }
    // size now holds the byte count the decoded structure needs, including the data it points to.
    if (!buffer.Allocate(size)) {
        std::printf("%s", allocationFailureText);
        return false;
    }
    if (!Crypto().CryptDecodeObject(encoding, structType, value.pbData, value.cbData, 0, buffer.As<void>(),
                                    &size)) {
        std::printf("CryptDecodeObject failed with %lx\n", GetLastError());
        return false;
    }
    return true;
}

std::wstring LinkText(const SPC_LINK* link) {
    if (link == nullptr) return {};
    // Any other link choice, such as a moniker, yields empty text.
    switch (link->dwLinkChoice) {
        case SPC_URL_LINK_CHOICE:
            return link->pwszUrl != nullptr ? link->pwszUrl : L"";
        case SPC_FILE_LINK_CHOICE:
            return link->pwszFile != nullptr ? link->pwszFile : L"";
        default:
            return {};
    }
}

// One certificate name (simple display form), read once for its length and once into a zero-filled
// buffer. Each of the three failure points has its own diagnostic tag.
struct NameTags {
    const wchar_t* length;
    const wchar_t* buffer;
    const wchar_t* text;
};
constexpr NameTags kIssuerNameTags{L"{E247DD36-9E7A-4F3A-BA12-8BFF29F48723}",
                                   L"{00A52B15-259F-44F7-B763-E8D00FEE15E5}",
                                   L"{E2C5FEC0-A4F5-4F64-8766-DD3A749D88EE}"};
constexpr NameTags kSubjectNameTags{L"{9B8B8973-36CA-48BB-BBD7-E5B07220FDD0}",
                                    L"{37E922D6-DE16-406B-9D23-E7FFBF573375}",
                                    L"{B0C9A2AD-4088-429F-8A52-A272D0867F2F}"};

bool ReadCertificateName(PCCERT_CONTEXT certificate, DWORD flags, const NameTags& tags, std::wstring& name) {
    // The length includes the terminating zero; 1 means the certificate has no such name.
    const DWORD length =
        Crypto().CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
    if (length <= 1) {
        TraceLog(tags.length);
        return false;
    }
    LocalBuffer buffer;
    // The buffer holds length wide characters, the zero included, so the second call fills it
    // exactly.
    if (!buffer.Allocate(length * sizeof(wchar_t))) {
        TraceLog(tags.buffer);
        return false;
    }
    if (Crypto().CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr,
                                    buffer.As<wchar_t>(), length) <= 1) {
        TraceLog(tags.text);
        return false;
    }
    // Copies up to the zero terminator into the caller's string before the buffer is freed.
    name.assign(buffer.As<wchar_t>());
    return true;
}

PCCERT_CONTEXT FindCertificate(HCERTSTORE store, const CMSG_SIGNER_INFO& signer) noexcept {
    // Issuer and serial number together name one certificate; the lookup returns the first
    // certificate in the store whose pair matches, or null.
    CERT_INFO wanted{};
    wanted.Issuer = signer.Issuer;
    wanted.SerialNumber = signer.SerialNumber;
    return Crypto().CertFindCertificateInStore(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
}

int ReadSignature(const CertificateToolEx::ObejctInterface& object, const CertificateToolEx::Options& options,
                  CertificateToolEx::SignatureInformation& info) {
    using Tool = CertificateToolEx;

    // Without every needed function, the file is treated as having no embedded signature.
    if (!Crypto().Complete()) return Tool::kNoEmbeddedSignature;
    DWORD encoding = 0;
    HCERTSTORE rawStore = nullptr;
    HCRYPTMSG rawMessage = nullptr;
    // On success CryptQueryObject hands over the encoding, an open certificate store and an open
    // message, which Owned below closes.
    if (!Crypto().CryptQueryObject(object.ObjectType(), object.Object(), kExpectedContent,
                                   CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, nullptr, nullptr, &rawStore,
                                   &rawMessage, nullptr)) {
        return Tool::kNoEmbeddedSignature;
    }
    // Closes the message and then the store on every return after this point.
    struct Owned {
        HCERTSTORE store;
        HCRYPTMSG message;
        ~Owned() {
            if (message != nullptr) Crypto().CryptMsgClose(message);
            if (store != nullptr) Crypto().CertCloseStore(store, 0);
        }
    } owned{rawStore, rawMessage};

    // The usual two calls: first the size of the signer information, then the information itself
    // into a zero-filled buffer of that size.
    DWORD signerInfoSize = 0;
    if (!Crypto().CryptMsgGetParam(owned.message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &signerInfoSize)) {
        TraceLog(L"{3CADA513-E7C8-43CC-8831-0E6EB41B36C4} %x", GetLastError());
        return Tool::kSignerInfoSizeUnavailable;
    }
    LocalBuffer signerInfoBuffer;
    if (!signerInfoBuffer.Allocate(signerInfoSize)) {
        TraceLog(L"{E84A9072-3C12-43CF-A85C-B360948E3026}");
        return Tool::kSignerInfoMemoryUnavailable;
    }
    if (!Crypto().CryptMsgGetParam(owned.message, CMSG_SIGNER_INFO_PARAM, 0, signerInfoBuffer.As<void>(),
                                   &signerInfoSize)) {
        TraceLog(L"{22BE245B-EB8E-435E-BCF0-64E99A58A74A} %x", GetLastError());
        return Tool::kSignerInfoUnavailable;
    }
    // A view into signerInfoBuffer; its pointers stay valid only while that buffer lives, which is
    // until the function returns.
    const CMSG_SIGNER_INFO& signerInfo = *signerInfoBuffer.As<CMSG_SIGNER_INFO>();

    if (options.Test(Tool::kPublisherInfo)) {
        const CRYPT_ATTRIBUTE* attribute = FindAttribute(signerInfo.AuthAttrs, kOidPublisherInfo);
        LocalBuffer opusBuffer;
        // A missing attribute and a failed decode both give the same result code.
        if (attribute == nullptr || !DecodeAttribute(encoding, SPC_SP_OPUS_INFO_OBJID, *attribute, opusBuffer,
                                                     "Unable to allocate memory for Publisher Info.\n")) {
            TraceLog(L"{08F89208-30D2-4EB4-A98D-C7A94480E5EA} %x", GetLastError());
            return Tool::kPublisherInfoUnavailable;
        }
        const SPC_SP_OPUS_INFO& opus = *opusBuffer.As<SPC_SP_OPUS_INFO>();
        // A missing program name is stored as empty text.
        info.publisher.programName = opus.pwszProgramName != nullptr ? opus.pwszProgramName : L"";
        info.publisher.publisherLink = LinkText(opus.pPublisherInfo);
        info.publisher.moreInfoLink = LinkText(opus.pMoreInfo);
    }

    int result = Tool::kSuccess;
    // The signer's certificate is looked up once, for any of the three options that need it.
    if (options.Test(Tool::kSignerName) || options.Test(Tool::kTimestampNames) ||
        options.Test(Tool::kSignerIssuer)) {
        CertificateContext signer;
        signer.context = FindCertificate(owned.store, signerInfo);
        if (signer.context == nullptr) {
            TraceLog(L"{21E0218A-2B22-45D8-83C2-E82A55BDC051} %x\n", GetLastError());
            return Tool::kSignerCertificateNotFound;
        }

        if (options.Test(Tool::kSignerName) || options.Test(Tool::kSignerIssuer)) {
            // A failed issuer name does not stop the subject name from being read.
            bool namesRead = true;
            if (options.Test(Tool::kSignerIssuer)) {
                namesRead = ReadCertificateName(signer.context, CERT_NAME_ISSUER_FLAG, kIssuerNameTags,
                                                info.signerIssuer);
            }
            // The subject name is read whenever this block runs, so asking only for the issuer
            // fills signerName as well.
            if (!ReadCertificateName(signer.context, 0, kSubjectNameTags, info.signerName)) namesRead = false;
            // Either failure sets kSignerNamesUnavailable as the result but lets reading go on to
            // the timestamp and serial number, unless a later step returns its own code.
            if (!namesRead) {
                TraceLog(L"{25E193A5-C033-4908-B25F-D08E8E04EA17} %x\n", GetLastError());
                result = Tool::kSignerNamesUnavailable;
            }
        }

        if (options.Test(Tool::kTimestampNames)) {
            // The signer's certificate is not needed past its names, so it is freed before the
            // timestamp certificate is looked up.
            signer.Release();
            const CRYPT_ATTRIBUTE* counterAttribute =
                FindAttribute(signerInfo.UnauthAttrs, kOidCounterSignature);
            // Declared outside the condition so the decoded counter-signature survives until the
            // signing time is read from it below.
            LocalBuffer counterBuffer;
            const bool counterRead =
                counterAttribute != nullptr &&
                DecodeAttribute(encoding, PKCS7_SIGNER_INFO, *counterAttribute, counterBuffer,
                                "Unable to allocate memory for timestamp info.\n");
            CertificateContext timestamp;
            // If the counter-signature is missing or fails to decode, timestamp.context stays null
            // and the check below returns kTimestampCertificateNotFound.
            if (counterRead)
                timestamp.context = FindCertificate(owned.store, *counterBuffer.As<CMSG_SIGNER_INFO>());
            if (timestamp.context == nullptr) {
                TraceLog(L"{28AC245E-7AFA-4DBB-A551-38E3F70CBA4A} %x", GetLastError());
                return Tool::kTimestampCertificateNotFound;
            }
            // A failed timestamp name is only logged and leaves the result unchanged. Because of
            // the ||, a failed issuer name means the subject name is not read.
            if (!ReadCertificateName(timestamp.context, CERT_NAME_ISSUER_FLAG, kIssuerNameTags,
                                     info.timestampIssuer) ||
                !ReadCertificateName(timestamp.context, 0, kSubjectNameTags, info.timestampSignerName)) {
                TraceLog(L"{E16A1FD2-F215-42D6-BFC2-F40B8CB2DE31} %x", GetLastError());
            }

            if (options.Test(Tool::kSigningTime)) {
                const CMSG_SIGNER_INFO& counterSigner = *counterBuffer.As<CMSG_SIGNER_INFO>();
                const CRYPT_ATTRIBUTE* timeAttribute =
                    FindAttribute(counterSigner.AuthAttrs, kOidSigningTime);
                FILETIME utc{};
                FILETIME local{};
                // The signing time decodes straight into a FILETIME, so its size is the
                // structure's own. It is then turned into local time and then into the SYSTEMTIME
                // returned.
                DWORD size = sizeof(utc);
                if (timeAttribute == nullptr ||
                    !Crypto().CryptDecodeObject(encoding, kOidSigningTime, timeAttribute->rgValue[0].pbData,
                                                timeAttribute->rgValue[0].cbData, 0, &utc, &size) ||
                    !FileTimeToLocalFileTime(&utc, &local) ||
                    !FileTimeToSystemTime(&local, &info.signingTime)) {
                    TraceLog(L"{38517474-A8F6-49A8-913C-0B88C6A18E3D} %x", GetLastError());
                    return Tool::kSigningTimeUnavailable;
                }
            }
        }
    }
    // Asking for the signing time without the timestamp names fails here, after any names above
    // have been filled.
    if (options.Test(Tool::kSigningTime) && !options.Test(Tool::kTimestampNames)) {
        // The counter-signature is read only together with the timestamp names, so the time of signing
        // cannot be known without them.
        TraceLog(L"{38517474-A8F6-49A8-913C-0B88C6A18E3D} %x",
                 static_cast<unsigned>(CRYPT_E_ATTRIBUTES_MISSING));
        return Tool::kSigningTimeUnavailable;
    }

    if (options.Test(Tool::kSerialNumber)) {
        // Taken from the signer information itself, so it needs no certificate lookup.
        info.serialNumber = CertificateToolEx::FormatSerialNumber(signerInfo.SerialNumber.pbData,
                                                                  signerInfo.SerialNumber.cbData);
    }
    // kSuccess, or kSignerNamesUnavailable when a signer name could not be read.
    return result;
}

}  // namespace

CertificateToolEx::Options& CertificateToolEx::Options::Set(std::size_t flag, bool value) {
    if (flag >= kFlagCount) throw std::out_of_range("invalid bitset<N> position");
    bits_.set(flag, value);
    return *this;
}

bool CertificateToolEx::Options::Test(std::size_t flag) const {
    if (flag >= kFlagCount) throw std::out_of_range("invalid bitset<N> position");
    return bits_.test(flag);
}

std::wstring CertificateToolEx::FormatSerialNumber(const BYTE* bytes, DWORD count) {
    std::wstring text;
    // Walks the bytes from last to first, because CryptoAPI keeps the number least significant
    // byte first. Example: the bytes 0f 00 7c give "7c 00 0f " and, once trimmed, "7c 00 0f".
    for (DWORD i = count; i > 0; --i) {
        // Two hex digits, a blank and the terminating zero fill exactly four characters.
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02x ", static_cast<unsigned>(bytes[i - 1]));
        text += pair;
    }
    return std::wstring(Trim(text, kWhiteSpace));
}

int CertificateToolEx::GetSignatureInformation(const ObejctInterface* object, const Options& options,
                                               SignatureInformation& info) noexcept {
    // With no flag set nothing is read, and kSuccess comes back even for a null object.
    if (!options.Any()) return kSuccess;
    if (object == nullptr) return kNoObject;
    // Only allocation failures are caught; they are reported as kSignerInfoMemoryUnavailable, with
    // the same trace tag as a failed signer information buffer.
    try {
        return ReadSignature(*object, options, info);
    } catch (const std::bad_alloc&) {
        TraceLog(L"{E84A9072-3C12-43CF-A85C-B360948E3026}");
        return kSignerInfoMemoryUnavailable;
    }
}

}  // namespace qvn

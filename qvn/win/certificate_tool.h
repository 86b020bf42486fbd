// The Authenticode signature embedded in a file: signer and timestamp certificates' names, time of
// signing, the signer's serial number and the publisher information.
//
// The reader only reads: it does not decide whether the signature is intact or trusted. Callers that act
// on a signer's name go through signature_reader.h, which verifies the signature first.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <bitset>
#include <cstddef>
#include <string>

namespace qvn {

class CertificateToolEx {
  public:
    // What to examine, as CryptQueryObject takes it.
    class ObejctInterface {
      public:
        virtual ~ObejctInterface() = default;
        // The object type passed to CryptQueryObject (CERT_QUERY_OBJECT_FILE, ...).
        [[nodiscard]] virtual DWORD ObjectType() const noexcept = 0;
        // The object itself; for a file, its wide path text.
        [[nodiscard]] virtual const void* Object() const noexcept = 0;
    };

    // A file on disk, named by its path. The path text must outlive the object.
    class FileObejct : public ObejctInterface {
      public:
        explicit FileObejct(const wchar_t* path) noexcept : path_(path) {}
        [[nodiscard]] DWORD ObjectType() const noexcept override { return CERT_QUERY_OBJECT_FILE; }
        [[nodiscard]] const void* Object() const noexcept override { return path_; }

      private:
        const wchar_t* path_;
    };

    // Option flags: what the reader fills in.
    enum Flag : std::size_t {
        kSignerName = 0,      // signer certificate: subject name
        kTimestampNames = 1,  // timestamp certificate: subject and issuer names
        kSignerIssuer = 2,    // signer certificate: issuer name
        kPublisherInfo = 3,   // program name, publisher link, more-information link
        kSigningTime = 4,     // time of signing from the timestamp counter-signature (needs kTimestampNames)
        kSerialNumber = 5,    // signer's certificate serial number as text
        kFlagCount = 6,
    };

    // A fixed set of the six flags. Naming a flag number of 6 or more throws std::out_of_range with the
    // text "invalid bitset<N> position".
    class Options {
      public:
        Options() noexcept = default;
        Options& Set(std::size_t flag, bool value = true);
        [[nodiscard]] bool Test(std::size_t flag) const;
        [[nodiscard]] bool Any() const noexcept { return bits_.any(); }

      private:
        std::bitset<kFlagCount> bits_;
    };

    // Result codes of the reader.
    enum Result : int {
        kSuccess = 0,  // also when no flag was requested
        kNoObject = 87,
        kNoEmbeddedSignature = -1,
        kSignerInfoSizeUnavailable = -2,
        kSignerInfoMemoryUnavailable = -3,
        kSignerInfoUnavailable = -4,
        kPublisherInfoUnavailable = -5,
        kSignerCertificateNotFound = -6,
        kSignerNamesUnavailable = -7,  // the reading goes on after this one
        kTimestampCertificateNotFound = -8,
        kSigningTimeUnavailable = -9,
    };

    struct PublisherInformation {
        std::wstring programName;
        std::wstring publisherLink;  // only a URL or a file link is copied
        std::wstring moreInfoLink;   // likewise
    };

    // What the reader found; every text starts empty and only the requested parts are filled.
    struct SignatureInformation {
        std::wstring signerName;
        std::wstring signerIssuer;
        std::wstring timestampSignerName;
        std::wstring timestampIssuer;
        // The serial number's bytes from last to first, "%02x " each, trimmed ("a2 01").
        std::wstring serialNumber;
        PublisherInformation publisher;
        SYSTEMTIME signingTime{};  // local time
    };

    // Reads the signature of the object into info. Returns a Result code; on a failure info keeps what
    // was filled before it, and a diagnostic line is written to the trace log.
    [[nodiscard]] static int GetSignatureInformation(const ObejctInterface* object, const Options& options,
                                                     SignatureInformation& info) noexcept;

    // The serial number text of the record from a little-endian integer blob (as CryptoAPI keeps it).
    [[nodiscard]] static std::wstring FormatSerialNumber(const BYTE* bytes, DWORD count);
};

}  // namespace qvn

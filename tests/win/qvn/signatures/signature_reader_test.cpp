/*
 * Runs the signature reader and CertificateToolEx against payload DLLs built beside the test
 * program (one per signer, one unsigned) and against a copy altered after signing. The fixture
 * tests cover verification, signer names, case-insensitive comparison, the product-signer check,
 * the trust seam and the service-pack gate. The CertificateToolTest cases cover the flag-driven
 * reading of single signature fields and its result codes. The trust and version seams are
 * process-wide, so TearDown clears them after each fixture test. g_servicePack is read by
 * WindowsXpQuery only when ResetWindowsVersionForTesting makes the version facts be computed
 * again.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "qvn/win/certificate_tool.h"
#include "qvn/win/signature_reader.h"
#include "qvn/win/windows_version.h"

namespace qvn {
namespace {

// The payload DLLs are built next to this program: one per signer, one unsigned.
std::wstring Payload(const wchar_t* variant) {
    // The buffer is zeroed, so a failed or cut-off GetModuleFileNameW still leaves a terminated
    // string.
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    // Keeps the folder with its trailing backslash, e.g. C:\t\tests.exe becomes C:\t\. With no
    // backslash, npos + 1 wraps to 0 and the whole name is erased, leaving a bare file name.
    path.erase(path.find_last_of(L'\\') + 1);
    return path + L"sigpayload_" + variant + L".dll";
}

// A copy of the Vantorr-signed payload with one byte of its code changed after signing.
class TamperedCopy {
  public:
    // Every step that fails returns early and leaves ready_ false, so tests must assert ready()
    // before using the path.
    TamperedCopy() {
        wchar_t temp[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"qv_sig_tampered_" + std::to_wstring(GetCurrentProcessId()) + L".dll";
        // FALSE lets the copy replace a file left at this per-process name by an earlier run.
        if (!CopyFileW(Payload(L"vantorr").c_str(), path_.c_str(), FALSE)) return;
        HANDLE file =
            CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) return;
        // Offset 0x410 lies in the first section (the code), which the signature's digest covers.
        BYTE byte = 0;
        DWORD done = 0;
        // The byte is read and then written at the same offset, so the pointer is set again after
        // ReadFile has moved it one byte on.
        SetFilePointer(file, 0x410, nullptr, FILE_BEGIN);
        ReadFile(file, &byte, 1, &done, nullptr);
        // XOR with 0xFF flips every bit, so the written byte always differs from the signed one.
        byte ^= 0xFF;
        SetFilePointer(file, 0x410, nullptr, FILE_BEGIN);
        // ready_ needs both a successful write and exactly one byte written.
        ready_ = WriteFile(file, &byte, 1, &done, nullptr) && done == 1;
        CloseHandle(file);
    }
    // Runs even when the copy failed; DeleteFileW then just fails on the absent file.
    ~TamperedCopy() { DeleteFileW(path_.c_str()); }
    const std::wstring& path() const { return path_; }
    bool ready() const { return ready_; }

  private:
    std::wstring path_;
    bool ready_ = false;
};

// Presents Windows XP with service pack 2 or 3 to the version facts.
WORD g_servicePack = 2;
BOOL WINAPI WindowsXpQuery(LPOSVERSIONINFOW info) {
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    // wServicePackMajor is written only when the caller passed the extended structure; writing it
    // into a plain OSVERSIONINFOW would go past its end.
    if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW)) {
        reinterpret_cast<OSVERSIONINFOEXW*>(info)->wServicePackMajor = g_servicePack;
    }
    return TRUE;
}

// Reports CERT_E_UNTRUSTEDROOT for every path, whatever the file.
long UntrustedRoot(const wchar_t*) { return static_cast<long>(CERT_E_UNTRUSTEDROOT); }

class SignatureTest : public testing::Test {
  protected:
    void TearDown() override {
        // Seams and cached version facts are process-wide; without this reset a later test would
        // inherit a faked trust result or Windows version.
        SetSignatureTrustSeamForTesting(nullptr);
        SetWindowsVersionSeamsForTesting(nullptr, nullptr);
        ResetWindowsVersionForTesting();
    }
};

TEST_F(SignatureTest, SignerNameOfEachSignedFile) {
    const struct {
        const wchar_t* variant;
        const wchar_t* signer;
    } cases[] = {
        {L"vantorr", L"Vantorr Corp."},
        {L"drumlane", L"Drumlane Corp."},
        {L"foreign", L"Harrowgate Ltd."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "payload " << testing::PrintToString(std::wstring(c.variant)));
        // Zero means the signature was accepted.
        EXPECT_EQ(VerifyFileSignature(Payload(c.variant)), 0);
        // The preset text shows that a successful call overwrites the output.
        std::wstring name = L"stale";
        EXPECT_TRUE(GetFileSignerName(Payload(c.variant), name));
        EXPECT_EQ(name, c.signer);
    }
}

TEST_F(SignatureTest, NoSignerNameWithoutAnAcceptedSignature) {
    TamperedCopy tampered;
    ASSERT_TRUE(tampered.ready());
    // A digest mismatch, not a missing signature, is what marks the changed byte.
    EXPECT_EQ(VerifyFileSignature(tampered.path()), static_cast<long>(TRUST_E_BAD_DIGEST));
    EXPECT_NE(VerifyFileSignature(Payload(L"unsigned")), 0);

    for (const std::wstring& path : {Payload(L"unsigned"), tampered.path(), Payload(L"missing")}) {
        SCOPED_TRACE(testing::PrintToString(path));
        std::wstring name = L"stale";
        EXPECT_FALSE(GetFileSignerName(path, name));
        EXPECT_TRUE(name.empty());
        // -2 is the answer when no accepted signer exists, kept apart from an ordinary mismatch.
        EXPECT_EQ(CompareFileSigner(path, kPrimarySigner), -2);
    }

    // The tampered file still carries Vantorr's name: only the verification keeps it from counting.
    CertificateToolEx::Options options;
    options.Set(CertificateToolEx::kSignerName);
    CertificateToolEx::SignatureInformation info;
    const CertificateToolEx::FileObejct file(tampered.path().c_str());
    // GetSignatureInformation reads the embedded name without judging trust, which is why it still
    // succeeds here.
    EXPECT_EQ(CertificateToolEx::GetSignatureInformation(&file, options, info), 0);
    EXPECT_EQ(info.signerName, kPrimarySigner);
}

TEST_F(SignatureTest, ComparisonIgnoresLetterCase) {
    const struct {
        const wchar_t* variant;
        const wchar_t* expected;
        bool equal;
    } cases[] = {
        {L"vantorr", L"Vantorr Corp.", true},   {L"vantorr", L"VANTORR CORP.", true},
        {L"drumlane", L"drumlane corp.", true}, {L"vantorr", L"Drumlane Corp.", false},
        {L"foreign", L"Vantorr Corp.", false},  {L"vantorr", L"Vantorr Corp", false},
    };
    // The last case shows the comparison covers the whole name: a missing final dot is a mismatch,
    // not a prefix match.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.variant) + L" / " + c.expected));
        const int result = CompareFileSigner(Payload(c.variant), c.expected);
        if (c.equal) {
            EXPECT_EQ(result, 0);
        } else {
            EXPECT_NE(result, 0);
            EXPECT_NE(result, -2) << "a mismatch must not read as a missing signer";
        }
    }
}

TEST_F(SignatureTest, ProductSignerCheck) {
    TamperedCopy tampered;
    ASSERT_TRUE(tampered.ready());
    EXPECT_TRUE(IsSignedByProductSigner(Payload(L"vantorr")));
    EXPECT_TRUE(IsSignedByProductSigner(Payload(L"drumlane")));
    EXPECT_FALSE(IsSignedByProductSigner(Payload(L"foreign")));
    EXPECT_FALSE(IsSignedByProductSigner(Payload(L"unsigned")));
    EXPECT_FALSE(IsSignedByProductSigner(tampered.path()));
    EXPECT_FALSE(IsSignedByProductSigner(Payload(L"missing")));
}

// Wine accepts a chain whatever its root; Windows answers CERT_E_UNTRUSTEDROOT, presented here by the seam.
TEST_F(SignatureTest, UntrustedRootSeamRejectsTheSigner) {
    SetSignatureTrustSeamForTesting(&UntrustedRoot);
    std::wstring name;
    EXPECT_FALSE(GetFileSignerName(Payload(L"vantorr"), name));
    EXPECT_EQ(CompareFileSigner(Payload(L"vantorr"), kPrimarySigner), -2);
    EXPECT_FALSE(IsSignedByProductSigner(Payload(L"drumlane")));

    SetSignatureTrustSeamForTesting(nullptr);
    EXPECT_TRUE(IsSignedByProductSigner(Payload(L"drumlane")));
}

TEST_F(SignatureTest, SignatureChecksNotUsableOnXpBeforeServicePack3) {
    g_servicePack = 2;
    SetWindowsVersionSeamsForTesting(&WindowsXpQuery, nullptr);
    ResetWindowsVersionForTesting();
    // Service pack 2 marks the checks as unusable. The calls below then answer as if every file
    // were signed by the expected company, yet still return no signer name.
    ASSERT_EQ(WindowsVersion().signatureChecksUsable, 0u);
    std::wstring name = L"stale";
    EXPECT_FALSE(GetFileSignerName(Payload(L"vantorr"), name));
    EXPECT_TRUE(name.empty());
    EXPECT_EQ(CompareFileSigner(Payload(L"unsigned"), kPrimarySigner), 0);
    EXPECT_EQ(CompareFileSigner(Payload(L"foreign"), kSecondarySigner), 0);
    EXPECT_TRUE(IsSignedByProductSigner(Payload(L"unsigned")));

    g_servicePack = 3;
    // Needed so the version facts are computed again and WindowsXpQuery is asked for the new
    // g_servicePack.
    ResetWindowsVersionForTesting();
    ASSERT_EQ(WindowsVersion().signatureChecksUsable, 1u);
    EXPECT_EQ(CompareFileSigner(Payload(L"unsigned"), kPrimarySigner), -2);
    EXPECT_TRUE(GetFileSignerName(Payload(L"vantorr"), name));
}

using Tool = CertificateToolEx;

// Builds Options from the listed flag positions and returns the tool's result code; info keeps
// whatever the call filled in.
int Read(const std::wstring& path, std::initializer_list<std::size_t> flags,
         Tool::SignatureInformation& info) {
    Tool::Options options;
    for (std::size_t flag : flags) options.Set(flag);
    const Tool::FileObejct file(path.c_str());
    return Tool::GetSignatureInformation(&file, options, info);
}

TEST(CertificateToolTest, ReadsSignerIssuerSerialAndPublisher) {
    Tool::SignatureInformation info;
    EXPECT_EQ(Read(Payload(L"drumlane"),
                   {Tool::kSignerName, Tool::kSignerIssuer, Tool::kSerialNumber, Tool::kPublisherInfo}, info),
              Tool::kSuccess);
    EXPECT_EQ(info.signerName, L"Drumlane Corp.");
    EXPECT_EQ(info.signerIssuer, L"Qelvo Test Root CA");
    // The kit gives the signers the serial numbers 0x1001, 0x1002 and 0x1003.
    EXPECT_EQ(info.serialNumber, L"10 02");
    // osslsigncode stores the description's ASCII bytes in the BMP-string choice, so Windows reads them in
    // pairs as other characters; only that a program name arrived can be checked.
    EXPECT_FALSE(info.publisher.programName.empty());
    EXPECT_EQ(info.publisher.moreInfoLink, L"https://www.example.com/qelvo");
    EXPECT_TRUE(info.publisher.publisherLink.empty());
    EXPECT_TRUE(info.timestampSignerName.empty());

    // Without publisher information in the signature, asking for it fails and ends the reading.
    Tool::SignatureInformation plain;
    // Unlike the timestamp failure below, the signer name requested alongside is not filled in
    // here.
    EXPECT_EQ(Read(Payload(L"vantorr"), {Tool::kSignerName, Tool::kPublisherInfo}, plain),
              Tool::kPublisherInfoUnavailable);
    EXPECT_TRUE(plain.signerName.empty());
}

TEST(CertificateToolTest, ResultCodes) {
    Tool::SignatureInformation info;
    // No flag: success at once, even without an object.
    EXPECT_EQ(Tool::GetSignatureInformation(nullptr, Tool::Options(), info), Tool::kSuccess);
    Tool::Options signerName;
    signerName.Set(Tool::kSignerName);
    EXPECT_EQ(Tool::GetSignatureInformation(nullptr, signerName, info), Tool::kNoObject);
    EXPECT_EQ(Read(Payload(L"unsigned"), {Tool::kSignerName}, info), Tool::kNoEmbeddedSignature);
    // A file that cannot be opened yields the same code as an unsigned one.
    EXPECT_EQ(Read(Payload(L"missing"), {Tool::kSignerName}, info), Tool::kNoEmbeddedSignature);
    EXPECT_TRUE(info.signerName.empty());

    // The payloads carry no timestamp: the time of signing needs the counter-signature, which is read
    // only with the timestamp names.
    EXPECT_EQ(Read(Payload(L"vantorr"), {Tool::kSigningTime}, info), Tool::kSigningTimeUnavailable);
    // The signer name is read before the timestamp lookup fails, so it survives in info.
    EXPECT_EQ(Read(Payload(L"vantorr"), {Tool::kSignerName, Tool::kTimestampNames}, info),
              Tool::kTimestampCertificateNotFound);
    // What was read before the failure stays.
    EXPECT_EQ(info.signerName, kPrimarySigner);
}

TEST(CertificateToolTest, OptionsAndSerialText) {
    Tool::Options options;
    try {
        // Options range-checks positions as std::bitset does and throws std::out_of_range; the
        // expected text is the message that bitset reports.
        options.Set(6);
        ADD_FAILURE() << "flag 6 accepted";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "invalid bitset<N> position");
    }
    EXPECT_THROW((void)options.Test(Tool::kFlagCount), std::out_of_range);
    // The rejected Set left no flag behind.
    EXPECT_FALSE(options.Any());

    const BYTE twoBytes[] = {0x01, 0xA2};
    // Bytes are written in reverse order as lowercase hex pairs separated by spaces, so {0x01,
    // 0xA2} gives "a2 01". By the same rule, serial 0x1002 stored as {0x02, 0x10} reads "10 02".
    EXPECT_EQ(Tool::FormatSerialNumber(twoBytes, 2), L"a2 01");
    // A zero length gives empty text, whatever the buffer holds.
    EXPECT_EQ(Tool::FormatSerialNumber(twoBytes, 0), L"");
}

}  // namespace
}  // namespace qvn

// File security as Windows shows it for folders that only the administrators control, for tests that
// need the restart-time deletion rule to allow a deletion. Wine reports every file as owned by its own
// user (so that no path would ever count as controlled by the administrators only) and enforces no
// access list on files.
#pragma once

#include <windows.h>

#include <sddl.h>

#include "qvn/core/bytes.h"
#include "qvn/win/file_security_tool.h"

namespace qvn::testing_security {

// Owned by the administrators; the administrators and the system have full control, users may read.
inline constexpr wchar_t kAdministratorsOnly[] =
    L"O:BAG:BAD:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";

inline Bytes DescriptorBytes(const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR made = nullptr;
    ULONG size = 0;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &made, &size)) return {};
    Bytes bytes(static_cast<const std::uint8_t*>(made), static_cast<const std::uint8_t*>(made) + size);
    LocalFree(made);
    return bytes;
}

inline bool AnswerAdministratorsOnly(HANDLE, SECURITY_INFORMATION, Bytes& descriptor) {
    descriptor = DescriptorBytes(kAdministratorsOnly);
    return !descriptor.empty();
}

inline bool AcceptWrite(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) { return true; }

inline constexpr FileSecurityCalls kAdministratorsOnlyCalls{&AnswerAdministratorsOnly, &AcceptWrite};

// Presents every file as controlled by the administrators only, for the life of the object.
class AdministratorsOnlyFiles {
  public:
    AdministratorsOnlyFiles() noexcept { SetFileSecurityCallsForTesting(&kAdministratorsOnlyCalls); }
    ~AdministratorsOnlyFiles() { SetFileSecurityCallsForTesting(nullptr); }
    AdministratorsOnlyFiles(const AdministratorsOnlyFiles&) = delete;
    AdministratorsOnlyFiles& operator=(const AdministratorsOnlyFiles&) = delete;
};

}  // namespace qvn::testing_security

// Saving, opening up and restoring the security of files and folders that must be removed.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qvn/core/bytes.h"

namespace qvn {

// One saved descriptor: the path and the bytes of a self-relative security descriptor holding its
// owner, group and discretionary access list.
struct SavedFileSecurity {
    std::wstring path;
    Bytes descriptor;
};

// Owned by the caller: filled by UnlockFile, emptied by RestoreFileSecurity.
using SavedSecurityList = std::vector<SavedFileSecurity>;

// The process facts the tool decides by. The ordinary constructor reads them from the system.
struct FileSecurityFacts {
    std::uint32_t isNtPlatform = 0;
    std::uint32_t isVistaOrLater = 0;
    std::uint32_t isAdministrator = 0;
};

// The two file-system calls through which the tool reads and writes descriptors. Tests put a file
// system here that enforces access lists the way Windows does (Wine does not enforce them on files).
struct FileSecurityCalls {
    BOOL(WINAPI* getFileSecurity)
    (LPCWSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor, DWORD size,
     LPDWORD needed) = &GetFileSecurityW;
    BOOL(WINAPI* setFileSecurity)
    (LPCWSTR path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor) = &SetFileSecurityW;
};

class FileSecurityToolExW {
  public:
    // Asks whether the process runs as an administrator and, if so, enables the ownership and restore
    // privileges; then copies the Windows version facts.
    FileSecurityToolExW();
    // For tests: the given facts and calls, with no privilege changes.
    FileSecurityToolExW(const FileSecurityFacts& facts, const FileSecurityCalls& calls) noexcept;
    virtual ~FileSecurityToolExW();

    std::uint32_t SaveFileSecurity(const std::wstring& path, SavedSecurityList& saved);
    std::uint32_t GrantFullAccess(const std::wstring& path, const std::wstring& accountName);
    std::uint32_t TakeFileOwnership(const std::wstring& path);
    std::uint32_t UnlockFile(const std::wstring& path, SavedSecurityList& saved,
                             const std::wstring& accountName, std::uint32_t skipSave);
    std::uint32_t RestoreFileSecurity(SavedSecurityList& saved);

  private:
    std::uint32_t isNtPlatform_ = 0;
    std::uint32_t isVistaOrLater_ = 0;
    std::uint32_t isAdministrator_ = 0;
    FileSecurityCalls calls_{};
};

}  // namespace qvn

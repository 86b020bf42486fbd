// Saving, opening up and restoring the security of files and folders that must be removed.
//
// Every change goes through an open handle: a path given by the caller is opened without following a
// link anywhere on the way (verified_open.h) and the saved entry keeps that handle, so that the restore
// writes the saved owner and access list back on the very file they came from, even when its name has
// been swapped for a link in between.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qvn/core/bytes.h"

namespace qvn {

// One saved descriptor: the path (for the record), the bytes of a self-relative security descriptor
// holding its owner, group and discretionary access list, and the open file it was read from.
struct SavedFileSecurity {
    std::wstring path;
    Bytes descriptor;
    // The file, open with the rights to write its security back; shared by copies of the entry. Without
    // it, the restore opens the path the checked way.
    std::shared_ptr<void> handle;
};

// Owned by the caller: filled by UnlockFile, emptied by RestoreFileSecurity.
using SavedSecurityList = std::vector<SavedFileSecurity>;

// The process facts the tool decides by. The ordinary constructor reads them from the system.
struct FileSecurityFacts {
    std::uint32_t isNtPlatform = 0;
    std::uint32_t isVistaOrLater = 0;
    std::uint32_t isAdministrator = 0;
};

// The two calls through which descriptors of open files are read and written. Tests put a file system
// here that enforces access lists the way Windows does (Wine does not enforce them on files).
struct FileSecurityCalls {
    // The requested parts of the file's descriptor as self-relative bytes. Needs READ_CONTROL.
    bool (*getSecurity)(HANDLE file, SECURITY_INFORMATION parts, Bytes& descriptor) = nullptr;
    // Writes the parts of the descriptor. Needs WRITE_DAC for the access list, WRITE_OWNER for the owner.
    bool (*setSecurity)(HANDLE file, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor) = nullptr;
};

// The system's calls (GetKernelObjectSecurity and SetKernelObjectSecurity).
[[nodiscard]] const FileSecurityCalls& SystemFileSecurityCalls() noexcept;

// The calls that every tool made with the ordinary constructor uses, and the other readers of file
// security (the restart-time deletion rule, the data folders' check). Null puts the system's back; call
// only while no other thread uses them.
void SetFileSecurityCallsForTesting(const FileSecurityCalls* calls) noexcept;
[[nodiscard]] const FileSecurityCalls& CurrentFileSecurityCalls() noexcept;

class FileSecurityToolExW {
  public:
    // Asks whether the process runs as an administrator and, if so, enables the ownership and restore
    // privileges; then copies the Windows version facts.
    FileSecurityToolExW();
    // For tests: the given facts and calls, with no privilege changes.
    FileSecurityToolExW(const FileSecurityFacts& facts, const FileSecurityCalls& calls) noexcept;
    virtual ~FileSecurityToolExW();

    // By path: the path is opened the checked way; a link, anything reached through a link, and a file
    // with more than one name (a hard link shares its security with a file elsewhere) are refused.
    std::uint32_t SaveFileSecurity(const std::wstring& path, SavedSecurityList& saved);
    std::uint32_t GrantFullAccess(const std::wstring& path, const std::wstring& accountName);
    std::uint32_t TakeFileOwnership(const std::wstring& path);
    std::uint32_t UnlockFile(const std::wstring& path, SavedSecurityList& saved,
                             const std::wstring& accountName, std::uint32_t skipSave);
    std::uint32_t RestoreFileSecurity(SavedSecurityList& saved);

    // The same through a handle that the caller opened and checked (with READ_CONTROL, WRITE_DAC and
    // WRITE_OWNER); path only names the entry in the saved list and in the log.
    std::uint32_t SaveSecurityOf(HANDLE file, const std::wstring& path, SavedSecurityList& saved);
    std::uint32_t GrantFullAccessTo(HANDLE file, const std::wstring& accountName);
    std::uint32_t TakeOwnershipOf(HANDLE file);
    std::uint32_t UnlockHandle(HANDLE file, const std::wstring& path, SavedSecurityList& saved,
                               const std::wstring& accountName, std::uint32_t skipSave);

    // Makes the administrators the owner and replaces the access list by a protected one (no inherited
    // entries). False when anything fails; what was written stays written.
    bool ReplaceOwnerAndAccess(HANDLE file, PSECURITY_DESCRIPTOR accessList);

    [[nodiscard]] bool MayChangeSecurity() const noexcept {
        return isNtPlatform_ != 0 && isAdministrator_ != 0;
    }

  private:
    std::uint32_t isNtPlatform_ = 0;
    std::uint32_t isVistaOrLater_ = 0;
    std::uint32_t isAdministrator_ = 0;
    FileSecurityCalls calls_{};
};

}  // namespace qvn

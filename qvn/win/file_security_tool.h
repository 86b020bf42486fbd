// Saving, opening up and restoring the security of files and folders that must be removed.
#pragma once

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

class FileSecurityToolExW {
public:
    FileSecurityToolExW();
    virtual ~FileSecurityToolExW();

    std::uint32_t SaveFileSecurity(const std::wstring& path, SavedSecurityList& saved);
    std::uint32_t GrantFullAccess(const std::wstring& path, const std::wstring& accountName);
    std::uint32_t TakeFileOwnership(const std::wstring& path);
    std::uint32_t UnlockFile(const std::wstring& path, SavedSecurityList& saved, const std::wstring& accountName,
                             std::uint32_t skipSave);
    std::uint32_t RestoreFileSecurity(SavedSecurityList& saved);
};

}  // namespace qvn

#include "qvn/win/file_security_tool.h"

#include <aclapi.h>

#include <iterator>
#include <memory>

#include "qvn/core/path_rules.h"
#include "qvn/win/privilege_tool.h"
#include "qvn/win/security_ids.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"

namespace qvn {
namespace {

// Large enough for any descriptor a file carries: the largest access list plus owner and group.
constexpr DWORD kDescriptorBufferSize = 65556;
constexpr SECURITY_INFORMATION kSavedParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
constexpr DWORD kOfflineOrVirtual = FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_VIRTUAL;

// Long paths only reach the file system with the "\\?\" prefix.
std::wstring SystemPath(const std::wstring& path) { return WithLongPathPrefix(path); }

DWORD Attributes(const std::wstring& path) noexcept { return GetFileAttributesW(SystemPath(path).c_str()); }

// A file or folder that is really there. Placeholders of offline storage count as absent.
bool PathIsPresent(DWORD attributes) noexcept {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & kOfflineOrVirtual) == 0;
}

// Security calls on a link act on its target, which can lie anywhere on the machine: an elevated
// uninstaller never changes security through one.
bool IsLink(DWORD attributes) noexcept {
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Saved bytes come from the caller; only a complete self-relative descriptor is written back.
bool IsUsableSavedDescriptor(Bytes& bytes) noexcept {
    if (bytes.size() < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorControl(bytes.data(), &control, &revision) ||
        (control & SE_SELF_RELATIVE) == 0) {
        return false;
    }
    return IsValidSecurityDescriptor(bytes.data()) &&
           GetSecurityDescriptorLength(bytes.data()) <= bytes.size();
}

}  // namespace

FileSecurityToolExW::FileSecurityToolExW() {
    PrivilegeToolExW privileges;
    isAdministrator_ = privileges.IsAdministrator();
    if (isAdministrator_ != 0) privileges.EnableOwnershipAndRestorePrivileges();
    const WindowsVersionFacts& facts = WindowsVersion();
    isNtPlatform_ = facts.isNtPlatform;
    isVistaOrLater_ = facts.isVistaOrLater;
}

FileSecurityToolExW::FileSecurityToolExW(const FileSecurityFacts& facts,
                                         const FileSecurityCalls& calls) noexcept
    : isNtPlatform_(facts.isNtPlatform),
      isVistaOrLater_(facts.isVistaOrLater),
      isAdministrator_(facts.isAdministrator),
      calls_(calls) {}

FileSecurityToolExW::~FileSecurityToolExW() = default;

std::uint32_t FileSecurityToolExW::SaveFileSecurity(const std::wstring& path, SavedSecurityList& saved) {
    Bytes buffer(kDescriptorBufferSize);
    DWORD needed = 0;
    if (!calls_.getFileSecurity(SystemPath(path).c_str(), kSavedParts, buffer.data(), kDescriptorBufferSize,
                                &needed)) {
        return 0;
    }
    if (!IsValidSecurityDescriptor(buffer.data())) return 0;
    const DWORD length = GetSecurityDescriptorLength(buffer.data());
    if (length == 0 || length > kDescriptorBufferSize) return 0;
    buffer.resize(length);
    saved.push_back(SavedFileSecurity{path, std::move(buffer)});
    return 1;
}

std::uint32_t FileSecurityToolExW::GrantFullAccess(const std::wstring& path,
                                                   const std::wstring& accountName) {
    const DWORD attributes = Attributes(path);
    if (!PathIsPresent(attributes)) return 0;
    if (IsLink(attributes)) {
        TraceLog(L"GrantFullAccess: %ls is a link; its security is left alone", path.c_str());
        return 0;
    }
    const std::wstring systemPath = SystemPath(path);

    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return 0;
    Bytes current(kDescriptorBufferSize);
    DWORD needed = 0;
    if (!calls_.getFileSecurity(systemPath.c_str(), DACL_SECURITY_INFORMATION, current.data(),
                                kDescriptorBufferSize, &needed)) {
        return 0;
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL currentDacl = nullptr;
    if (!GetSecurityDescriptorDacl(current.data(), &present, &currentDacl, &defaulted) || !present ||
        currentDacl == nullptr) {
        return 0;
    }

    // Full control for the administrators, the system and the caller's account only. Users and Everyone
    // never get it: between this grant and the restore, any of them could otherwise replace a file that
    // privileged code loads.
    UniqueSid administrators = MakeAdministratorsSid();
    UniqueSid localSystem = MakeLocalSystemSid();
    if (!administrators || !localSystem) return 0;
    std::wstring account = accountName;
    EXPLICIT_ACCESSW entries[3]{};
    ULONG count = 0;
    auto addEntry = [&](auto build, auto trustee) {
        EXPLICIT_ACCESSW& entry = entries[count++];
        entry.grfAccessPermissions = GENERIC_ALL;
        entry.grfAccessMode = GRANT_ACCESS;
        entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        build(&entry.Trustee, trustee);
    };
    addEntry(BuildTrusteeWithSidW, administrators.get());
    addEntry(BuildTrusteeWithSidW, localSystem.get());
    if (!account.empty()) addEntry(BuildTrusteeWithNameW, account.data());

    UniqueLocalMemory merged;
    PACL mergedAcl = nullptr;
    if (SetEntriesInAclW(count, entries, currentDacl, &mergedAcl) != ERROR_SUCCESS) return 0;
    merged.Reset(mergedAcl);
    if (!SetSecurityDescriptorDacl(&descriptor, TRUE, mergedAcl, TRUE)) return 0;
    return calls_.setFileSecurity(systemPath.c_str(), DACL_SECURITY_INFORMATION, &descriptor) ? 1 : 0;
}

std::uint32_t FileSecurityToolExW::TakeFileOwnership(const std::wstring& path) {
    if (isNtPlatform_ == 0 || isAdministrator_ == 0) return 0;
    if (IsLink(Attributes(path))) {
        TraceLog(L"TakeFileOwnership: %ls is a link; its owner is left alone", path.c_str());
        return 0;
    }
    UniqueSid administrators = MakeAdministratorsSid();
    if (!administrators) return 0;
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE) ||
        !IsValidSecurityDescriptor(&descriptor)) {
        return 0;
    }
    return calls_.setFileSecurity(SystemPath(path).c_str(), OWNER_SECURITY_INFORMATION, &descriptor) ? 1 : 0;
}

std::uint32_t FileSecurityToolExW::UnlockFile(const std::wstring& path, SavedSecurityList& saved,
                                              const std::wstring& accountName, std::uint32_t skipSave) {
    if (isNtPlatform_ == 0 || isAdministrator_ == 0) return 0;
    if (skipSave == 0 && SaveFileSecurity(path, saved) == 0) return 0;
    if (GrantFullAccess(path, accountName) != 0) return 1;
    if (TakeFileOwnership(path) == 0) return 0;
    return GrantFullAccess(path, accountName);
}

std::uint32_t FileSecurityToolExW::RestoreFileSecurity(SavedSecurityList& saved) {
    SavedSecurityList entries;
    entries.swap(saved);
    if (isNtPlatform_ == 0 || isAdministrator_ == 0 || entries.empty()) return 0;

    std::uint32_t result = 0;
    // Latest first: a path saved twice (unlocked twice before one restore) then ends with the descriptor
    // it had before the first unlock, not with the opened-up one saved the second time.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!IsUsableSavedDescriptor(it->descriptor)) {
            TraceLog(L"RestoreFileSecurity: no usable saved descriptor for %ls", it->path.c_str());
            continue;
        }
        // The path may have been replaced by a link since it was saved; never write through one.
        if (IsLink(Attributes(it->path))) {
            TraceLog(L"RestoreFileSecurity: %ls is a link now; not restored", it->path.c_str());
            continue;
        }
        if (calls_.setFileSecurity(SystemPath(it->path).c_str(), kSavedParts, it->descriptor.data())) {
            result = 1;
        }
    }
    return result;
}

}  // namespace qvn

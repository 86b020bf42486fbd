/*
 * Opens files for a change of their security, then records, widens, takes over and restores their
 * owner, group and access list. Each path-based method opens through OpenForSecurity, which
 * refuses links, paths through links and files with more than one name, and passes the handle to
 * its handle-based twin. UnlockHandle saves the descriptor together with a duplicated handle,
 * grants full access, and takes ownership for the administrators only when that first grant fails.
 * RestoreFileSecurity writes the saved descriptors back, latest first. Every read and write of
 * security goes through the FileSecurityCalls table the tool was built with, which tests may
 * replace.
 */
#include "qvn/win/file_security_tool.h"

#include <aclapi.h>

#include <atomic>
#include <utility>

#include "qvn/win/privilege_tool.h"
#include "qvn/win/security_ids.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/verified_open.h"
#include "qvn/win/windows_version.h"

namespace qvn {
namespace {

// Large enough for any descriptor a file carries: the largest access list plus owner and group.
constexpr DWORD kDescriptorBufferSize = 65556;
// The parts that SaveSecurityOf reads and RestoreFileSecurity writes back; the system access list
// (SACL) is neither saved nor restored.
constexpr SECURITY_INFORMATION kSavedParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
// READ_CONTROL reads the descriptor; WRITE_DAC and WRITE_OWNER let the same handle change the
// access list and the owner without opening the file again.
constexpr ACCESS_MASK kSecurityAccess = READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES;

// Reads into a fixed buffer of kDescriptorBufferSize bytes and does not retry with a larger one.
// On failure the buffer is emptied, so callers can test for empty bytes as well as the result.
bool SystemGetSecurity(HANDLE file, SECURITY_INFORMATION parts, Bytes& descriptor) {
    descriptor.assign(kDescriptorBufferSize, 0);
    DWORD needed = 0;
    if (!GetKernelObjectSecurity(file, parts, descriptor.data(), kDescriptorBufferSize, &needed)) {
        descriptor.clear();
        return false;
    }
    return true;
}

bool SystemSetSecurity(HANDLE file, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor) {
    return SetKernelObjectSecurity(file, parts, descriptor) != FALSE;
}

// A null g_calls selects kSystemCalls. Each tool takes its table when it is built, so a later swap
// reaches only tools built after it.
constexpr FileSecurityCalls kSystemCalls{&SystemGetSecurity, &SystemSetSecurity};
std::atomic<const FileSecurityCalls*> g_calls{nullptr};

// Saved bytes come from the caller; only a complete self-relative descriptor is written back.
bool IsUsableSavedDescriptor(Bytes& bytes) noexcept {
    // Checked before GetSecurityDescriptorControl, which reads header fields that a shorter buffer
    // would not hold.
    if (bytes.size() < sizeof(SECURITY_DESCRIPTOR_RELATIVE)) return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    // An absolute descriptor holds pointers that mean nothing once stored as bytes. The length
    // check keeps the whole descriptor inside the saved buffer.
    if (!GetSecurityDescriptorControl(bytes.data(), &control, &revision) ||
        (control & SE_SELF_RELATIVE) == 0) {
        return false;
    }
    return IsValidSecurityDescriptor(bytes.data()) &&
           GetSecurityDescriptorLength(bytes.data()) <= bytes.size();
}

// Opens the path for a change of its security. A link, a path reached through a link, and a file with a
// second name are refused: the change would land on a file that is not the one the path names here.
bool OpenForSecurity(const wchar_t* operation, const std::wstring& path, VerifiedItem& item) {
    const OpenVerdict verdict = OpenPath(path, kSecurityAccess, item);
    if (verdict != OpenVerdict::kOpened) {
        if (verdict != OpenVerdict::kMissing) {
            TraceLog(L"%ls: %ls is %ls; its security is left alone", operation, path.c_str(),
                     OpenVerdictName(verdict));
        }
        return false;
    }
    // links starts at 1, so a folder passes unchecked. For a file, a failed query counts as
    // refused, as does a file with two hard links (links == 2).
    ULONG links = 1;
    if (!item.IsFolder() && (QueryLinkCount(item.handle.get(), links) < 0 || links != 1)) {
        TraceLog(L"%ls: %ls has %lu names; its security is left alone", operation, path.c_str(), links);
        return false;
    }
    return true;
}

// The copy keeps the file open after the VerifiedItem closes its handle, so a later restore
// reaches this file even if its name is changed or replaced. The copy closes when the last
// SavedFileSecurity sharing it is destroyed.
std::shared_ptr<void> SharedDuplicate(HANDLE file) {
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), file, GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return nullptr;
    return std::shared_ptr<void>(copy, [](void* handle) { CloseHandle(handle); });
}

}  // namespace

const FileSecurityCalls& SystemFileSecurityCalls() noexcept { return kSystemCalls; }

void SetFileSecurityCallsForTesting(const FileSecurityCalls* calls) noexcept { g_calls = calls; }

const FileSecurityCalls& CurrentFileSecurityCalls() noexcept {
    const FileSecurityCalls* calls = g_calls.load();
    return calls != nullptr ? *calls : kSystemCalls;
}

// The ownership and restore privileges are enabled only when the process is an administrator;
// other processes keep the privileges they already had.
FileSecurityToolExW::FileSecurityToolExW() : calls_(CurrentFileSecurityCalls()) {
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
    VerifiedItem item;
    if (!OpenForSecurity(L"SaveFileSecurity", path, item)) return 0;
    return SaveSecurityOf(item.handle.get(), path, saved);
}

// Trims the buffer to the descriptor's real length. For example, a 120-byte descriptor read into
// the 65,556-byte buffer is stored as 120 bytes. Any failed step returns 0 without adding an
// entry, and UnlockHandle then stops before it changes anything.
std::uint32_t FileSecurityToolExW::SaveSecurityOf(HANDLE file, const std::wstring& path,
                                                  SavedSecurityList& saved) {
    Bytes buffer;
    if (!calls_.getSecurity(file, kSavedParts, buffer) || buffer.empty()) return 0;
    if (!IsValidSecurityDescriptor(buffer.data())) return 0;
    const DWORD length = GetSecurityDescriptorLength(buffer.data());
    if (length == 0 || length > buffer.size() || length > kDescriptorBufferSize) return 0;
    buffer.resize(length);
    std::shared_ptr<void> handle = SharedDuplicate(file);
    if (!handle) return 0;
    saved.push_back(SavedFileSecurity{path, std::move(buffer), std::move(handle)});
    return 1;
}

std::uint32_t FileSecurityToolExW::GrantFullAccess(const std::wstring& path,
                                                   const std::wstring& accountName) {
    VerifiedItem item;
    if (!OpenForSecurity(L"GrantFullAccess", path, item)) return 0;
    return GrantFullAccessTo(item.handle.get(), accountName);
}

// Merges the new entries into the file's current access list, so existing entries stay. A file
// with no access list, or a null one, is left alone and returns 0.
std::uint32_t FileSecurityToolExW::GrantFullAccessTo(HANDLE file, const std::wstring& accountName) {
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION)) return 0;
    Bytes current;
    if (!calls_.getSecurity(file, DACL_SECURITY_INFORMATION, current) || current.empty()) return 0;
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
    // Copied because BuildTrusteeWithNameW takes a non-const pointer. An empty name leaves count
    // at 2, so the entries array never holds more than 3.
    std::wstring account = accountName;
    EXPLICIT_ACCESSW entries[3]{};
    ULONG count = 0;
    auto addEntry = [&](auto build, auto trustee) {
        EXPLICIT_ACCESSW& entry = entries[count++];
        entry.grfAccessPermissions = GENERIC_ALL;
        entry.grfAccessMode = GRANT_ACCESS;
        // On a folder the grant is inherited by new sub-folders and files as well.
        entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        build(&entry.Trustee, trustee);
    };
    addEntry(BuildTrusteeWithSidW, administrators.get());
    addEntry(BuildTrusteeWithSidW, localSystem.get());
    if (!account.empty()) addEntry(BuildTrusteeWithNameW, account.data());

    UniqueLocalMemory merged;
    PACL mergedAcl = nullptr;
    if (SetEntriesInAclW(count, entries, currentDacl, &mergedAcl) != ERROR_SUCCESS) return 0;
    // From here the merged list allocated by SetEntriesInAclW is freed on every return.
    merged.Reset(mergedAcl);
    // The built descriptor carries only the access list, and only that part is written.
    if (!SetSecurityDescriptorDacl(&descriptor, TRUE, mergedAcl, TRUE)) return 0;
    return calls_.setSecurity(file, DACL_SECURITY_INFORMATION, &descriptor) ? 1 : 0;
}

std::uint32_t FileSecurityToolExW::TakeFileOwnership(const std::wstring& path) {
    if (!MayChangeSecurity()) return 0;
    VerifiedItem item;
    if (!OpenForSecurity(L"TakeFileOwnership", path, item)) return 0;
    return TakeOwnershipOf(item.handle.get());
}

// Makes the administrators the owner and leaves the access list as it is. Owners may rewrite the
// access list, which lets UnlockHandle grant access after this.
std::uint32_t FileSecurityToolExW::TakeOwnershipOf(HANDLE file) {
    if (!MayChangeSecurity()) return 0;
    UniqueSid administrators = MakeAdministratorsSid();
    if (!administrators) return 0;
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE) ||
        !IsValidSecurityDescriptor(&descriptor)) {
        return 0;
    }
    return calls_.setSecurity(file, OWNER_SECURITY_INFORMATION, &descriptor) ? 1 : 0;
}

std::uint32_t FileSecurityToolExW::UnlockFile(const std::wstring& path, SavedSecurityList& saved,
                                              const std::wstring& accountName, std::uint32_t skipSave) {
    if (!MayChangeSecurity()) return 0;
    VerifiedItem item;
    if (!OpenForSecurity(L"UnlockFile", path, item)) return 0;
    return UnlockHandle(item.handle.get(), path, saved, accountName, skipSave);
}

// The save comes first so that RestoreFileSecurity can undo every change. A non-zero skipSave
// means the caller has already saved this file. Ownership is taken only when the first grant
// fails, and then the grant is tried once more.
std::uint32_t FileSecurityToolExW::UnlockHandle(HANDLE file, const std::wstring& path,
                                                SavedSecurityList& saved, const std::wstring& accountName,
                                                std::uint32_t skipSave) {
    if (!MayChangeSecurity()) return 0;
    if (skipSave == 0 && SaveSecurityOf(file, path, saved) == 0) return 0;
    if (GrantFullAccessTo(file, accountName) != 0) return 1;
    if (TakeOwnershipOf(file) == 0) return 0;
    return GrantFullAccessTo(file, accountName);
}

std::uint32_t FileSecurityToolExW::RestoreFileSecurity(SavedSecurityList& saved) {
    // The swap empties the caller's list even when nothing could be restored, so no entry is ever
    // restored twice.
    SavedSecurityList entries;
    entries.swap(saved);
    if (!MayChangeSecurity() || entries.empty()) return 0;

    // 1 when at least one descriptor was written back, even if others failed.
    std::uint32_t result = 0;
    // Latest first: a path saved twice (unlocked twice before one restore) then ends with the descriptor
    // it had before the first unlock, not with the opened-up one saved the second time.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (!IsUsableSavedDescriptor(it->descriptor)) {
            TraceLog(L"RestoreFileSecurity: no usable saved descriptor for %ls", it->path.c_str());
            continue;
        }
        // The saved handle is the file the descriptor came from, whatever its name leads to now.
        if (it->handle) {
            if (calls_.setSecurity(it->handle.get(), kSavedParts, it->descriptor.data())) result = 1;
            continue;
        }
        VerifiedItem item;
        if (!OpenForSecurity(L"RestoreFileSecurity", it->path, item)) continue;
        if (calls_.setSecurity(item.handle.get(), kSavedParts, it->descriptor.data())) result = 1;
    }
    return result;
}

// Makes the administrators the owner first, then writes the given access list as protected, so
// entries inherited from the parent no longer apply. Nothing is saved, so RestoreFileSecurity
// cannot undo this.
bool FileSecurityToolExW::ReplaceOwnerAndAccess(HANDLE file, PSECURITY_DESCRIPTOR accessList) {
    if (!MayChangeSecurity() || accessList == nullptr) return false;
    if (TakeOwnershipOf(file) == 0) return false;
    return calls_.setSecurity(file, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              accessList);
}

}  // namespace qvn

/*
 * Decides whether anyone outside a fixed set of accounts could change a file or folder, and
 * applies that judgment to every component of a path from its drive root down. FindForeignControl
 * checks the owner first and then the access list entry by entry, stopping at the first foreign
 * holder it finds. FindForeignControlOf reads the owner and access list of an open handle through
 * CurrentFileSecurityCalls and hands them to FindForeignControl. OnlyAdministratorsControl opens
 * the root, judges it, opens each next component from the entry opened before it, and stops at the
 * first refusal, whose text comes from DescribeForeignControl. The noexcept functions catch every
 * exception and answer unreadable or refuse.
 */
#include "qvn/win/foreign_control.h"

#include <sddl.h>

#include <cwchar>
#include <vector>

#include "qvn/core/bytes.h"
#include "qvn/win/file_security_tool.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/verified_open.h"

namespace qvn {
namespace {

// Rights that let their holder remove the entry, or give itself any right it likes on it.
constexpr ACCESS_MASK kControlRights = DELETE | WRITE_DAC | WRITE_OWNER;

// The accounts that may control what a restart-time deletion reaches: the administrators, LocalSystem,
// the Windows installer service (owner of the system's own files), and OWNER RIGHTS, which stands for
// the owner and so for one of the others once the owner has been judged.
constexpr const wchar_t* kTrustedSids[] = {
    L"S-1-5-32-544",
    L"S-1-5-18",
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
    L"S-1-3-4",
};
// CREATOR OWNER only passes its rights on to new entries; on the entry itself it grants nothing.
constexpr wchar_t kCreatorOwnerSid[] = L"S-1-3-0";

// A null SID or a failed conversion gives placeholder text that matches no trusted SID, so callers
// treat it as foreign. The text is copied into the returned string before the guard frees the
// LocalAlloc buffer, because locals are destroyed only after the return value has been built.
std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (sid == nullptr || !ConvertSidToStringSidW(sid, &text)) return L"an unreadable identifier";
    UniqueLocalMemory owner{text};
    return text;
}

// Exact, case-sensitive comparison with each text in kTrustedSids.
bool IsTrusted(const std::wstring& sid) {
    for (const wchar_t* trusted : kTrustedSids) {
        if (sid == trusted) return true;
    }
    return false;
}

// Generic bits are replaced by the file rights they map to and then removed, so the caller's mask
// test sees only specific rights. For example, GENERIC_WRITE alone becomes FILE_GENERIC_WRITE,
// which holds none of DELETE, WRITE_DAC, WRITE_OWNER or FILE_DELETE_CHILD and so counts as no
// control; GENERIC_ALL becomes FILE_ALL_ACCESS, which holds all of them.
ACCESS_MASK MappedRights(ACCESS_MASK mask) noexcept {
    // An entry may carry generic rights; they mean for files what the file mapping says.
    if ((mask & (GENERIC_ALL | MAXIMUM_ALLOWED)) != 0) mask |= FILE_ALL_ACCESS;
    if ((mask & GENERIC_WRITE) != 0) mask |= FILE_GENERIC_WRITE;
    if ((mask & GENERIC_READ) != 0) mask |= FILE_GENERIC_READ;
    if ((mask & GENERIC_EXECUTE) != 0) mask |= FILE_GENERIC_EXECUTE;
    return mask & ~(GENERIC_ALL | GENERIC_WRITE | GENERIC_READ | GENERIC_EXECUTE | MAXIMUM_ALLOWED);
}

}  // namespace

ForeignControl FindForeignControl(PSECURITY_DESCRIPTOR descriptor, bool asFolderOnTheWay) noexcept {
    ForeignControl found;
    try {
        if (descriptor == nullptr || !IsValidSecurityDescriptor(descriptor)) {
            found.kind = ForeignControlKind::kUnreadable;
            return found;
        }
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) {
            found.kind = ForeignControlKind::kUnreadable;
            return found;
        }
        const std::wstring ownerText = SidText(owner);
        // OWNER RIGHTS passes IsTrusted only so that it is accepted as an access-list entry; as
        // the owner itself it is reported like any other foreign owner. An owner whose text could
        // not be produced also lands here.
        if (!IsTrusted(ownerText) || ownerText == L"S-1-3-4") {
            found.kind = ForeignControlKind::kOwner;
            found.who = ownerText;
            return found;
        }
        BOOL present = FALSE;
        PACL dacl = nullptr;
        if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
            found.kind = ForeignControlKind::kUnreadable;
            return found;
        }
        // A missing access list and a present but null one are both reported as every file right
        // held by Everyone.
        if (!present || dacl == nullptr) {
            found.kind = ForeignControlKind::kNoAccessList;
            found.who = L"S-1-1-0";
            found.rights = FILE_ALL_ACCESS;
            return found;
        }
        // FILE_DELETE_CHILD counts only for a folder on the way, where it would let its holder
        // remove the component below it.
        const ACCESS_MASK counted = kControlRights | (asFolderOnTheWay ? FILE_DELETE_CHILD : 0);
        for (DWORD index = 0; index < dacl->AceCount; ++index) {
            void* ace = nullptr;
            if (!GetAce(dacl, index, &ace) || ace == nullptr) {
                found.kind = ForeignControlKind::kUnreadable;
                return found;
            }
            const auto* header = static_cast<const ACE_HEADER*>(ace);
            if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
            const BYTE type = header->AceType;
            // Callback entries are judged by their mask alone, like plain allowed entries; any
            // condition they carry is not evaluated here.
            if (type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
                const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
                const ACCESS_MASK rights = MappedRights(allowed->Mask) & counted;
                if (rights == 0) continue;
                const std::wstring sid = SidText(const_cast<DWORD*>(&allowed->SidStart));
                // The first untrusted holder of a counted right decides the result; entries after
                // it are not read.
                if (IsTrusted(sid) || sid == kCreatorOwnerSid) continue;
                found.kind = ForeignControlKind::kRights;
                found.who = sid;
                found.rights = rights;
                return found;
            }
            if (type == ACCESS_ALLOWED_OBJECT_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
                // Files carry no object entries; one that is there cannot be judged.
                const auto* allowed = static_cast<const ACCESS_ALLOWED_OBJECT_ACE*>(ace);
                const ACCESS_MASK rights = MappedRights(allowed->Mask) & counted;
                if (rights == 0) continue;
                found.kind = ForeignControlKind::kRights;
                found.who = L"an object entry";
                found.rights = rights;
                return found;
            }
        }
        // No foreign owner and no foreign counted right leaves the default kind, kNone.
        return found;
    } catch (...) {
        found.kind = ForeignControlKind::kUnreadable;
        return found;
    }
}

// A failed read or an empty descriptor counts as unreadable, so an entry whose security could not
// be seen never passes.
ForeignControl FindForeignControlOf(HANDLE entry, bool asFolderOnTheWay) noexcept {
    try {
        Bytes descriptor;
        if (!CurrentFileSecurityCalls().getSecurity(
                entry, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, descriptor) ||
            descriptor.empty()) {
            return ForeignControl{ForeignControlKind::kUnreadable, {}, 0};
        }
        return FindForeignControl(descriptor.data(), asFolderOnTheWay);
    } catch (...) {
        return ForeignControl{ForeignControlKind::kUnreadable, {}, 0};
    }
}

std::wstring DescribeForeignControl(const ForeignControl& control) {
    wchar_t rights[16] = {};
    // Sixteen characters hold "0x", at most eight hex digits for a 32-bit mask, and the
    // terminator.
    std::swprintf(rights, 16, L"0x%lx", static_cast<unsigned long>(control.rights));
    switch (control.kind) {
        case ForeignControlKind::kNone:
            return L"controlled by the administrators only";
        case ForeignControlKind::kOwner:
            return L"owned by " + control.who;
        case ForeignControlKind::kRights:
            return control.who + L" may delete it or change its security (rights " + rights + L")";
        case ForeignControlKind::kNoAccessList:
            return L"has no access list: everyone may change it";
        case ForeignControlKind::kUnreadable:
            break;
    }
    return L"its security cannot be read";
}

// Worked trace for "C:\a\b": the root "C:\" is opened and judged as a folder on the way; start 3
// finds the backslash at 4, so "a" is opened from the root and judged as a folder on the way;
// start 5 finds none, so "b" is opened; start then equals the size, and "b" is judged as the final
// entry, without FILE_DELETE_CHILD, before true is returned.
bool OnlyAdministratorsControl(const std::wstring& path, std::wstring* why) noexcept {
    auto refuse = [why](const std::wstring& reason) {
        if (why != nullptr) *why = reason;
        return false;
    };
    try {
        const std::optional<std::wstring> expected = ExpectedFinalPath(path);
        if (!expected) return refuse(path + L" is not a local path");
        // Only a drive-letter form passes; its first three characters, such as "C:\", are opened
        // as the root.
        if (expected->size() < 3 || (*expected)[1] != L':') return refuse(path + L" is not on a local drive");

        VerifiedItem current;
        const std::wstring root = expected->substr(0, 3);
        OpenVerdict verdict = OpenPath(root, kInspectAccess, current);
        if (verdict != OpenVerdict::kOpened) return refuse(root + L" is " + OpenVerdictName(verdict));
        std::size_t start = 3;
        for (;;) {
            const std::size_t end = expected->find(L'\\', start);
            const bool last = start >= expected->size();
            // Every component but the final one is judged as a folder on the way.
            const ForeignControl control = FindForeignControlOf(current.handle.get(), !last);
            if (!control.IsNone()) return refuse(current.path + L" " + DescribeForeignControl(control));
            if (last) return true;
            const std::wstring name =
                expected->substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
            VerifiedItem next;
            verdict = OpenChild(current, name, kInspectAccess, next);
            if (verdict != OpenVerdict::kOpened)
                return refuse(ChildPath(current.path, name) + L" is " + OpenVerdictName(verdict));
            current = std::move(next);
            // With a trailing backslash, start lands on the size, so the next pass judges the last
            // named folder as the final entry.
            start = end == std::wstring::npos ? expected->size() : end + 1;
        }
    } catch (...) {
        // The only exceptions expected from the string work are allocation failures, reported here
        // as a refusal.
        return refuse(path + L": out of memory");
    }
}

}  // namespace qvn

// Well-known security identifiers, owned like every other handle.
#pragma once

#include <windows.h>

#include <memory>

namespace qvn {

struct SidDeleter {
    void operator()(void* sid) const noexcept { FreeSid(sid); }
};
using UniqueSid = std::unique_ptr<void, SidDeleter>;

// An identifier in the NT authority with one or two sub-authorities; null when it cannot be built.
inline UniqueSid MakeNtSid(BYTE count, DWORD first, DWORD second = 0) noexcept {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID sid = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, count, first, second, 0, 0, 0, 0, 0, 0, &sid)) return nullptr;
    return UniqueSid(sid);
}

// S-1-5-32-544, the local Administrators group.
inline UniqueSid MakeAdministratorsSid() noexcept {
    return MakeNtSid(2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS);
}

// S-1-5-18, LocalSystem.
inline UniqueSid MakeLocalSystemSid() noexcept { return MakeNtSid(1, SECURITY_LOCAL_SYSTEM_RID); }

}  // namespace qvn

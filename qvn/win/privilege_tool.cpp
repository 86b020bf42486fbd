/*
 * Enables and checks privileges on the process token and tests Administrators membership. The
 * three token calls whose answers depend on the user go through g_calls, a process-wide pointer
 * that tests can redirect; everything else calls the system directly. The Enable shortcuts open
 * the process token for adjusting and querying. Most of them then enable one privilege outright;
 * the backup, ownership and restore ones first check whether the privilege is on already.
 */
#include "qvn/win/privilege_tool.h"

#include "qvn/win/security_ids.h"
#include "qvn/win/unique_handle.h"

namespace qvn {
namespace {

const PrivilegeCalls kSystemCalls{};
// Never null, because SetPrivilegeCallsForTesting turns null into the system table.
const PrivilegeCalls* g_calls = &kSystemCalls;

// Opens the current process token and enables one privilege on it; 0 when the token cannot be
// opened. The handle closes on return.
std::uint32_t WithProcessToken(const wchar_t* privilegeName) noexcept {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) return 0;
    return PrivilegeToolExW().EnableTokenPrivilege(token.get(), privilegeName);
}

}  // namespace

void SetPrivilegeCallsForTesting(const PrivilegeCalls* calls) noexcept {
    g_calls = calls != nullptr ? calls : &kSystemCalls;
}

std::uint32_t PrivilegeToolExW::EnableTokenPrivilege(HANDLE token, const wchar_t* privilegeName) noexcept {
    if (privilegeName == nullptr) return 0;
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, privilegeName, &luid)) return 0;
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Luid = luid;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    // The call succeeds even when the token does not hold the privilege; only the last error tells.
    SetLastError(ERROR_SUCCESS);
    // FALSE leaves every other privilege of the token as it is. No previous state is asked for, so
    // the last two arguments are null.
    if (!g_calls->adjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, nullptr, nullptr)) {
        return 0;
    }
    return GetLastError() == ERROR_NOT_ALL_ASSIGNED ? 0 : 1;
}

std::uint32_t PrivilegeToolExW::EnsurePrivilege(HANDLE token, const wchar_t* privilegeName) noexcept {
    if (privilegeName == nullptr) return 0;
    LUID luid{};
    if (!LookupPrivilegeValueW(nullptr, privilegeName, &luid)) return 0;
    PRIVILEGE_SET required{};
    required.PrivilegeCount = 1;
    required.Control = PRIVILEGE_SET_ALL_NECESSARY;
    required.Privilege[0].Luid = luid;
    BOOL enabled = FALSE;
    // A failed check counts as not enabled and falls through to enabling.
    if (g_calls->privilegeCheck(token, &required, &enabled) && enabled) return 1;
    return EnableTokenPrivilege(token, privilegeName);
}

std::uint32_t PrivilegeToolExW::EnableTcbPrivilege() noexcept { return WithProcessToken(L"SeTcbPrivilege"); }

std::uint32_t PrivilegeToolExW::EnableTakeOwnershipPrivilege() noexcept {
    return WithProcessToken(L"SeTakeOwnershipPrivilege");
}

std::uint32_t PrivilegeToolExW::EnableLoadDriverPrivilege() noexcept {
    return WithProcessToken(L"SeLoadDriverPrivilege");
}

std::uint32_t PrivilegeToolExW::EnableShutdownPrivilege() noexcept {
    return WithProcessToken(L"SeShutdownPrivilege");
}

std::uint32_t PrivilegeToolExW::EnableDebugPrivilege() noexcept {
    return WithProcessToken(L"SeDebugPrivilege");
}

std::uint32_t PrivilegeToolExW::EnableBackupPrivilege() noexcept {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) return 0;
    return EnsurePrivilege(token.get(), L"SeBackupPrivilege");
}

std::uint32_t PrivilegeToolExW::EnableOwnershipAndRestorePrivileges() noexcept {
    UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put())) return 0;
    std::uint32_t result = EnsurePrivilege(token.get(), L"SeTakeOwnershipPrivilege");
    // Restore is asked for only after ownership succeeded, so 0 means that either one failed.
    if (result != 0) result = EnsurePrivilege(token.get(), L"SeRestorePrivilege");
    return result;
}

std::uint32_t PrivilegeToolExW::IsAdministrator() noexcept {
    const UniqueSid administrators = MakeAdministratorsSid();
    if (!administrators) return 0;
    BOOL member = FALSE;
    // A null token makes the check use the calling thread's impersonation token, or else the
    // process token.
    const BOOL asked = g_calls->checkTokenMembership(nullptr, administrators.get(), &member);
    return asked && member ? 1 : 0;
}

}  // namespace qvn

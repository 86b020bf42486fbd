// Privileges of the process's own token and membership of the Administrators group.
#pragma once

#include <windows.h>

#include <cstdint>

namespace qvn {

// The token calls whose answers depend on who runs the process. Wine's token is always an
// administrator holding every privilege, so tests put their own answers here to present a token that
// lacks a privilege (ERROR_NOT_ALL_ASSIGNED) or a user outside the Administrators group.
struct PrivilegeCalls {
    decltype(&::AdjustTokenPrivileges) adjustTokenPrivileges = &::AdjustTokenPrivileges;
    decltype(&::PrivilegeCheck) privilegeCheck = &::PrivilegeCheck;
    decltype(&::CheckTokenMembership) checkTokenMembership = &::CheckTokenMembership;
};

// Replaces the calls for the whole process; null puts the system's back. Call only while no other
// thread uses the tool.
void SetPrivilegeCallsForTesting(const PrivilegeCalls* calls) noexcept;

// Has no state: callers make a temporary object. Every result is non-zero for success.
class PrivilegeToolExW {
  public:
    virtual ~PrivilegeToolExW() = default;

    // Enables one privilege on the token without disabling others. 0 when the name is unknown, the call
    // fails or the token does not hold the privilege.
    std::uint32_t EnableTokenPrivilege(HANDLE token, const wchar_t* privilegeName) noexcept;
    // 1 at once when the privilege is enabled already; otherwise EnableTokenPrivilege.
    std::uint32_t EnsurePrivilege(HANDLE token, const wchar_t* privilegeName) noexcept;

    // Each enables one privilege on the current process's token.
    std::uint32_t EnableTcbPrivilege() noexcept;
    std::uint32_t EnableTakeOwnershipPrivilege() noexcept;
    std::uint32_t EnableLoadDriverPrivilege() noexcept;
    std::uint32_t EnableShutdownPrivilege() noexcept;
    std::uint32_t EnableDebugPrivilege() noexcept;

    // Ensures "SeBackupPrivilege": with it, an open that declares backup intent may read and list what
    // the access lists would refuse.
    std::uint32_t EnableBackupPrivilege() noexcept;

    // Ensures "SeTakeOwnershipPrivilege" and, only when that worked, "SeRestorePrivilege".
    std::uint32_t EnableOwnershipAndRestorePrivileges() noexcept;

    // Whether the calling thread's token is a member of the Administrators group (S-1-5-32-544).
    std::uint32_t IsAdministrator() noexcept;
};

}  // namespace qvn

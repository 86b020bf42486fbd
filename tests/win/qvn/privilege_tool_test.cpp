#include "qvn/win/privilege_tool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qvn/win/unique_handle.h"

namespace qvn {
namespace {

LUID Luid(const wchar_t* name) {
    LUID luid{};
    EXPECT_TRUE(LookupPrivilegeValueW(nullptr, name, &luid));
    return luid;
}

bool SameLuid(const LUID& a, const LUID& b) { return a.LowPart == b.LowPart && a.HighPart == b.HighPart; }

bool IsEnabled(const wchar_t* name) {
    UniqueHandle token;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()));
    PRIVILEGE_SET set{};
    set.PrivilegeCount = 1;
    set.Control = PRIVILEGE_SET_ALL_NECESSARY;
    set.Privilege[0].Luid = Luid(name);
    BOOL enabled = FALSE;
    EXPECT_TRUE(PrivilegeCheck(token.get(), &set, &enabled));
    return enabled != FALSE;
}

// Real calls: Wine's token is an administrator's that holds every privilege.
TEST(PrivilegeToolTest, EnablesEachPrivilegeOnTheRealToken) {
    struct Case {
        std::uint32_t (PrivilegeToolExW::*enable)();
        const wchar_t* name;
    } cases[] = {
        {&PrivilegeToolExW::EnableTcbPrivilege, L"SeTcbPrivilege"},
        {&PrivilegeToolExW::EnableTakeOwnershipPrivilege, L"SeTakeOwnershipPrivilege"},
        {&PrivilegeToolExW::EnableLoadDriverPrivilege, L"SeLoadDriverPrivilege"},
        {&PrivilegeToolExW::EnableShutdownPrivilege, L"SeShutdownPrivilege"},
        {&PrivilegeToolExW::EnableDebugPrivilege, L"SeDebugPrivilege"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        EXPECT_EQ((PrivilegeToolExW().*c.enable)(), 1u);
        EXPECT_TRUE(IsEnabled(c.name));
    }
    EXPECT_EQ(PrivilegeToolExW().EnableOwnershipAndRestorePrivileges(), 1u);
    EXPECT_TRUE(IsEnabled(L"SeRestorePrivilege"));
    EXPECT_EQ(PrivilegeToolExW().IsAdministrator(), 1u);
}

TEST(PrivilegeToolTest, UnknownPrivilegeNameFails) {
    UniqueHandle token;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, token.Put()));
    EXPECT_EQ(PrivilegeToolExW().EnableTokenPrivilege(token.get(), L"SeNoSuchPrivilege"), 0u);
    EXPECT_EQ(PrivilegeToolExW().EnsurePrivilege(token.get(), L"SeNoSuchPrivilege"), 0u);
    EXPECT_EQ(PrivilegeToolExW().EnableTokenPrivilege(token.get(), nullptr), 0u);
}

// Seam: the token answers of an ordinary account, which Wine cannot present.
struct FakeToken {
    std::vector<LUID> held;      // privileges the token holds
    std::vector<LUID> enabled;   // privileges already enabled
    std::vector<LUID> adjusted;  // every AdjustTokenPrivileges request, in order
    bool adjustFails = false;
    bool member = true;
    bool membershipFails = false;
};
FakeToken g_token;

bool Contains(const std::vector<LUID>& list, const LUID& luid) {
    for (const LUID& l : list) {
        if (SameLuid(l, luid)) return true;
    }
    return false;
}

BOOL WINAPI FakeAdjust(HANDLE, BOOL, PTOKEN_PRIVILEGES state, DWORD, PTOKEN_PRIVILEGES, PDWORD) {
    const LUID luid = state->Privileges[0].Luid;
    g_token.adjusted.push_back(luid);
    if (g_token.adjustFails) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // As Windows does: the call succeeds and the last error says that the privilege was not there.
    SetLastError(Contains(g_token.held, luid) ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    if (Contains(g_token.held, luid)) g_token.enabled.push_back(luid);
    return TRUE;
}

BOOL WINAPI FakePrivilegeCheck(HANDLE, PPRIVILEGE_SET set, LPBOOL result) {
    *result = Contains(g_token.enabled, set->Privilege[0].Luid);
    return TRUE;
}

BOOL WINAPI FakeMembership(HANDLE token, PSID sid, PBOOL member) {
    if (g_token.membershipFails || token != nullptr) return FALSE;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &administrators);
    *member = g_token.member && EqualSid(sid, administrators);
    FreeSid(administrators);
    return TRUE;
}

class PrivilegeSeamTest : public testing::Test {
  protected:
    void SetUp() override {
        g_token = FakeToken{};
        SetPrivilegeCallsForTesting(&calls_);
    }
    void TearDown() override { SetPrivilegeCallsForTesting(nullptr); }

  private:
    PrivilegeCalls calls_{&FakeAdjust, &FakePrivilegeCheck, &FakeMembership};
};

TEST_F(PrivilegeSeamTest, PrivilegeTheTokenLacksIsReportedAsFailure) {
    g_token.held = {Luid(L"SeShutdownPrivilege")};
    EXPECT_EQ(PrivilegeToolExW().EnableTcbPrivilege(), 0u);
    EXPECT_EQ(PrivilegeToolExW().EnableShutdownPrivilege(), 1u);
    ASSERT_EQ(g_token.adjusted.size(), 2u);
    EXPECT_TRUE(SameLuid(g_token.adjusted[0], Luid(L"SeTcbPrivilege")));

    g_token.adjustFails = true;
    EXPECT_EQ(PrivilegeToolExW().EnableShutdownPrivilege(), 0u);
}

TEST_F(PrivilegeSeamTest, EnsureLeavesAnEnabledPrivilegeAlone) {
    g_token.enabled = {Luid(L"SeTakeOwnershipPrivilege"), Luid(L"SeRestorePrivilege")};
    EXPECT_EQ(PrivilegeToolExW().EnableOwnershipAndRestorePrivileges(), 1u);
    EXPECT_TRUE(g_token.adjusted.empty());
}

TEST_F(PrivilegeSeamTest, RestoreIsOnlyTriedAfterTakeOwnershipWorked) {
    // Neither held: the first refusal ends the operation.
    EXPECT_EQ(PrivilegeToolExW().EnableOwnershipAndRestorePrivileges(), 0u);
    ASSERT_EQ(g_token.adjusted.size(), 1u);
    EXPECT_TRUE(SameLuid(g_token.adjusted[0], Luid(L"SeTakeOwnershipPrivilege")));

    // Take-ownership held, restore not: both are tried and the last answer is the result.
    g_token.adjusted.clear();
    g_token.held = {Luid(L"SeTakeOwnershipPrivilege")};
    EXPECT_EQ(PrivilegeToolExW().EnableOwnershipAndRestorePrivileges(), 0u);
    ASSERT_EQ(g_token.adjusted.size(), 2u);
    EXPECT_TRUE(SameLuid(g_token.adjusted[1], Luid(L"SeRestorePrivilege")));
}

TEST_F(PrivilegeSeamTest, AdministratorMembership) {
    EXPECT_EQ(PrivilegeToolExW().IsAdministrator(), 1u);
    g_token.member = false;
    EXPECT_EQ(PrivilegeToolExW().IsAdministrator(), 0u);
    g_token.member = true;
    g_token.membershipFails = true;
    EXPECT_EQ(PrivilegeToolExW().IsAdministrator(), 0u);
}

}  // namespace
}  // namespace qvn

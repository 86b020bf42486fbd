#include "qvn/win/file_security_tool.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qvn/win/nt_file.h"
#include "qvn/win/privilege_tool.h"
#include "qvn/win/unique_handle.h"
#include "tests/support/unix_links.h"

namespace qvn {
namespace {

std::wstring ScratchPath(const std::wstring& name) {
    return L"C:\\qv_filesec_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

class ScratchFile {
  public:
    explicit ScratchFile(const std::wstring& name) : path_(ScratchPath(name)) {
        UniqueFile file{CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr)};
        EXPECT_TRUE(file.IsValid());
    }
    ~ScratchFile() { DeleteFileW(path_.c_str()); }
    const std::wstring& path() const { return path_; }

  private:
    std::wstring path_;
};

std::wstring ToSddl(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION parts) {
    LPWSTR text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, parts, &text,
                                                              nullptr)) {
        return L"<invalid>";
    }
    std::wstring result(text);
    LocalFree(text);
    return result;
}

Bytes FromSddl(const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ULONG size = 0;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &descriptor, &size));
    if (descriptor == nullptr) return {};
    const auto* begin = static_cast<const std::uint8_t*>(descriptor);
    Bytes bytes(begin, begin + size);
    LocalFree(descriptor);
    return bytes;
}

// Seam: a file system that enforces file security as Windows does (Wine's does not). Each file has an
// owner, a group and an access list kept as SDDL parts. A "locked" file refuses new access lists until
// the administrators own it, as a file whose access list shuts the administrators out does.
struct FakeFile {
    std::wstring owner = L"SY";
    std::wstring group = L"SY";
    std::wstring dacl = L"D:(A;;FA;;;SY)";
    bool locked = false;
    bool refuseOwner = false;
};

struct SetCall {
    std::wstring path;
    SECURITY_INFORMATION parts;
    std::wstring sddl;
};

std::map<std::wstring, FakeFile> g_files;
std::vector<SetCall> g_setCalls;
int g_getCalls = 0;

// The fake keeps files by the path the system gives for the open handle (the scratch paths are written
// as Wine names them).
std::wstring KeyOf(HANDLE file) {
    const std::optional<std::wstring> path = FinalPathOf(file);
    return path ? *path : L"?";
}

bool FakeGetSecurity(HANDLE file, SECURITY_INFORMATION, Bytes& descriptor) {
    ++g_getCalls;
    const auto it = g_files.find(KeyOf(file));
    if (it == g_files.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    descriptor = FromSddl(L"O:" + it->second.owner + L"G:" + it->second.group + it->second.dacl);
    return !descriptor.empty();
}

bool FakeSetSecurity(HANDLE handle, SECURITY_INFORMATION parts, PSECURITY_DESCRIPTOR descriptor) {
    const std::wstring path = KeyOf(handle);
    g_setCalls.push_back({path, parts, ToSddl(descriptor, parts)});
    const auto it = g_files.find(path);
    if (it == g_files.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    FakeFile& file = it->second;
    if ((parts & OWNER_SECURITY_INFORMATION) && file.refuseOwner) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    // Access is checked against the security the file has before the call, as when Windows opens it.
    if ((parts & DACL_SECURITY_INFORMATION) && file.locked && file.owner != L"BA") {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
    }
    const std::wstring sddl = g_setCalls.back().sddl;
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    if (parts & OWNER_SECURITY_INFORMATION) {
        GetSecurityDescriptorOwner(descriptor, &owner, &ownerDefaulted);
        LPWSTR text = nullptr;
        ConvertSidToStringSidW(owner, &text);
        file.owner = text;
        LocalFree(text);
        if (file.owner == L"S-1-5-32-544") file.owner = L"BA";
        if (file.owner == L"S-1-5-18") file.owner = L"SY";
    }
    if (parts & GROUP_SECURITY_INFORMATION) {
        const auto begin = sddl.find(L"G:") + 2;
        file.group = sddl.substr(begin, sddl.find(L"D:") - begin);
    }
    if (parts & DACL_SECURITY_INFORMATION) file.dacl = sddl.substr(sddl.find(L"D:"));
    return true;
}

constexpr FileSecurityFacts kAdministratorOnNt{1, 1, 1};
constexpr FileSecurityCalls kFakeCalls{&FakeGetSecurity, &FakeSetSecurity};

class FileSecuritySeamTest : public testing::Test {
  protected:
    void SetUp() override {
        g_files.clear();
        g_setCalls.clear();
        g_getCalls = 0;
    }
    FakeFile& Fake(const ScratchFile& file) { return g_files[file.path()]; }
};

// The SIDs of the allowed entries of an access list, in order, with their rights and inheritance.
struct AllowedEntry {
    std::wstring sid;
    ACCESS_MASK mask;
    BYTE flags;
};
std::vector<AllowedEntry> AllowedEntries(const std::wstring& daclSddl) {
    const Bytes bytes = FromSddl(daclSddl);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    std::vector<AllowedEntry> result;
    if (!GetSecurityDescriptorDacl(const_cast<std::uint8_t*>(bytes.data()), &present, &dacl, &defaulted) ||
        dacl == nullptr) {
        return result;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        GetAce(dacl, i, &ace);
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        LPWSTR text = nullptr;
        ConvertSidToStringSidW(&allowed->SidStart, &text);
        result.push_back({text, allowed->Mask, allowed->Header.AceFlags});
        LocalFree(text);
    }
    return result;
}

std::wstring CurrentUserSid() {
    UniqueHandle token;
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.Put()));
    std::vector<std::uint8_t> buffer(512);
    DWORD size = 0;
    EXPECT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer.data(), 512, &size));
    LPWSTR text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text);
    std::wstring result(text);
    LocalFree(text);
    return result;
}

std::wstring CurrentUserName() {
    wchar_t name[256];
    DWORD size = 256;
    EXPECT_TRUE(GetUserNameW(name, &size));
    return name;
}

TEST_F(FileSecuritySeamTest, GrantAddsAdministratorsSystemAndTheNamedAccountOnly) {
    ScratchFile file(L"grant.txt");
    constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    struct Case {
        std::wstring account;
        std::vector<std::wstring> sids;
    } cases[] = {
        {L"", {L"S-1-5-32-544", L"S-1-5-18"}},
        {CurrentUserName(), {L"S-1-5-32-544", L"S-1-5-18", CurrentUserSid()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "account '" << std::string(c.account.begin(), c.account.end()) << "'");
        Fake(file).dacl = L"D:";
        g_setCalls.clear();
        FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);
        ASSERT_EQ(tool.GrantFullAccess(file.path(), c.account), 1u);
        ASSERT_EQ(g_setCalls.size(), 1u);
        EXPECT_EQ(g_setCalls[0].parts, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
        const auto entries = AllowedEntries(Fake(file).dacl);
        ASSERT_EQ(entries.size(), c.sids.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].sid, c.sids[i]);
            EXPECT_EQ(entries[i].mask & (GENERIC_ALL | FILE_ALL_ACCESS), entries[i].mask);
            EXPECT_NE(entries[i].mask, 0u);
            EXPECT_EQ(entries[i].flags & kInherit, kInherit);
        }
    }
}

TEST_F(FileSecuritySeamTest, GrantKeepsExistingEntriesIncludingDenials) {
    ScratchFile file(L"keep.txt");
    Fake(file).dacl = L"D:(D;;FA;;;WD)(A;;FR;;;BU)";
    FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);
    ASSERT_EQ(tool.GrantFullAccess(file.path(), L""), 1u);
    EXPECT_NE(Fake(file).dacl.find(L"(D;;FA;;;WD)"), std::wstring::npos) << Fake(file).dacl;
    EXPECT_NE(Fake(file).dacl.find(L";;;BU)"), std::wstring::npos) << Fake(file).dacl;
}

TEST_F(FileSecuritySeamTest, GrantFailsWithoutWriting) {
    ScratchFile file(L"nogrant.txt");
    struct Case {
        const char* what;
        std::wstring path;
        std::wstring dacl;
        std::wstring account;
    } cases[] = {
        {"missing path", ScratchPath(L"does_not_exist.txt"), L"D:", L""},
        {"no access list at all", file.path(), L"", L""},
        {"unknown account", file.path(), L"D:", L"QvNoSuchAccount_4711"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_files.clear();
        g_files[c.path].dacl = c.dacl;
        g_setCalls.clear();
        FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);
        EXPECT_EQ(tool.GrantFullAccess(c.path, c.account), 0u);
        EXPECT_TRUE(g_setCalls.empty());
    }
}

TEST_F(FileSecuritySeamTest, UnlockTakesOwnershipWhenGrantIsRefusedAndRestorePutsEverythingBack) {
    ScratchFile file(L"locked.txt");
    Fake(file) = FakeFile{L"SY", L"SY", L"D:P(D;;FA;;;BA)", true, false};
    SavedSecurityList saved;
    FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);

    ASSERT_EQ(tool.UnlockFile(file.path(), saved, L"", 0), 1u);
    ASSERT_EQ(g_setCalls.size(), 3u);
    EXPECT_EQ(g_setCalls[0].parts, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
    EXPECT_EQ(g_setCalls[1].parts, static_cast<SECURITY_INFORMATION>(OWNER_SECURITY_INFORMATION));
    EXPECT_EQ(g_setCalls[1].sddl, L"O:BA");
    EXPECT_EQ(g_setCalls[2].parts, static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION));
    EXPECT_EQ(Fake(file).owner, L"BA");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].path, file.path());

    ASSERT_EQ(tool.RestoreFileSecurity(saved), 1u);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(Fake(file).owner, L"SY");
    EXPECT_EQ(Fake(file).group, L"SY");
    EXPECT_EQ(Fake(file).dacl, L"D:P(D;;FA;;;BA)");
}

TEST_F(FileSecuritySeamTest, UnlockFailsWhenOwnershipIsRefused) {
    ScratchFile file(L"refused.txt");
    Fake(file) = FakeFile{L"SY", L"SY", L"D:P(D;;FA;;;BA)", true, true};
    SavedSecurityList saved;
    FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);
    EXPECT_EQ(tool.UnlockFile(file.path(), saved, L"", 0), 0u);
    EXPECT_EQ(Fake(file).dacl, L"D:P(D;;FA;;;BA)");
    // The saved descriptor stays with the caller, who restores it as after any unlock.
    EXPECT_EQ(saved.size(), 1u);
}

TEST_F(FileSecuritySeamTest, UnlockChangesNothingOutsideAnAdministratorOnNt) {
    ScratchFile file(L"notadmin.txt");
    Fake(file);
    const FileSecurityFacts facts[] = {{1, 1, 0}, {0, 0, 1}};
    for (const FileSecurityFacts& f : facts) {
        SavedSecurityList saved(1, SavedFileSecurity{L"earlier", Bytes{1, 2}, nullptr});
        FileSecurityToolExW tool(f, kFakeCalls);
        EXPECT_EQ(tool.UnlockFile(file.path(), saved, L"", 0), 0u);
        EXPECT_EQ(tool.TakeFileOwnership(file.path()), 0u);
        EXPECT_EQ(saved.size(), 1u);
        EXPECT_EQ(g_getCalls, 0);
        EXPECT_TRUE(g_setCalls.empty());
        // Restoring is refused as well, and the list is emptied all the same.
        EXPECT_EQ(tool.RestoreFileSecurity(saved), 0u);
        EXPECT_TRUE(saved.empty());
    }
}

TEST_F(FileSecuritySeamTest, UnlockWithSkipSaveAppendsNothing) {
    ScratchFile file(L"skip.txt");
    Fake(file);
    SavedSecurityList saved;
    FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);
    EXPECT_EQ(tool.UnlockFile(file.path(), saved, L"", 1), 1u);
    EXPECT_TRUE(saved.empty());
}

TEST_F(FileSecuritySeamTest, UnlockFailsWhenTheSecurityCannotBeSaved) {
    ScratchFile file(L"unsaved.txt");  // Exists on disk but not in the fake: reading its security fails.
    SavedSecurityList saved;
    FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);
    EXPECT_EQ(tool.UnlockFile(file.path(), saved, L"", 0), 0u);
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(g_setCalls.empty());
}

TEST_F(FileSecuritySeamTest, RestoreOfAPathUnlockedTwiceEndsWithItsFirstDescriptor) {
    ScratchFile file(L"twice.txt");
    Fake(file) = FakeFile{L"SY", L"SY", L"D:(A;;FR;;;BU)", false, false};
    SavedSecurityList saved;
    FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);
    ASSERT_EQ(tool.UnlockFile(file.path(), saved, L"", 0), 1u);
    ASSERT_EQ(tool.UnlockFile(file.path(), saved, L"", 0), 1u);
    ASSERT_EQ(saved.size(), 2u);
    ASSERT_EQ(tool.RestoreFileSecurity(saved), 1u);
    EXPECT_EQ(Fake(file).dacl, L"D:(A;;FR;;;BU)");
}

TEST_F(FileSecuritySeamTest, RestoreSkipsWhatItCannotWriteAndReportsAnySuccess) {
    ScratchFile file(L"restore.txt");
    Fake(file).dacl = L"D:(A;;FA;;;BA)";
    const std::wstring gone = ScratchPath(L"gone.txt");
    FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);

    SavedSecurityList saved{
        {gone, FromSddl(L"O:BAG:BAD:(A;;FA;;;SY)"), nullptr},
        {file.path(), Bytes{}, nullptr},
        {file.path(), Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, nullptr},
        {file.path(), FromSddl(L"O:SYG:SYD:(A;;FR;;;WD)"), nullptr}};
    EXPECT_EQ(tool.RestoreFileSecurity(saved), 1u);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(Fake(file).dacl, L"D:(A;;FR;;;WD)");
    // Only the complete descriptor reached the file system; the missing path was not even opened.
    EXPECT_EQ(g_setCalls.size(), 1u);

    saved = {{gone, FromSddl(L"O:BAG:BAD:(A;;FA;;;SY)"), nullptr}};
    EXPECT_EQ(tool.RestoreFileSecurity(saved), 0u);
    EXPECT_EQ(tool.RestoreFileSecurity(saved), 0u) << "an empty list";
}

// A file with a second name shares its security with a file elsewhere, and a path through a link names
// a file elsewhere: neither has its security saved, opened up or changed.
TEST_F(FileSecuritySeamTest, FilesWithASecondNameAndPathsThroughALinkAreRefused) {
    ScratchFile file(L"named_twice.dll");
    const std::wstring second = ScratchPath(L"second_name.dll");
    ASSERT_TRUE(CreateHardLinkW(second.c_str(), file.path().c_str(), nullptr));
    Fake(file);

    const std::wstring folder = ScratchPath(L"folder");
    const std::wstring link = ScratchPath(L"link");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ScratchFile inner(L"folder\\inner.dll");
    Fake(inner);
    ASSERT_TRUE(testing_links::MakeUnixLink(folder, link));

    for (const std::wstring& path : {file.path(), second, link + L"\\inner.dll"}) {
        SCOPED_TRACE(testing::Message() << std::string(path.begin(), path.end()));
        SavedSecurityList saved;
        FileSecurityToolExW tool(kAdministratorOnNt, kFakeCalls);
        EXPECT_EQ(tool.UnlockFile(path, saved, L"", 0), 0u);
        EXPECT_EQ(tool.SaveFileSecurity(path, saved), 0u);
        EXPECT_EQ(tool.GrantFullAccess(path, L""), 0u);
        EXPECT_EQ(tool.TakeFileOwnership(path), 0u);
        EXPECT_TRUE(saved.empty());
    }
    EXPECT_EQ(g_getCalls, 0);
    EXPECT_TRUE(g_setCalls.empty());
    testing_links::RemoveUnixLink(link);
    DeleteFileW(second.c_str());
    DeleteFileW(inner.path().c_str());
    RemoveDirectoryW(folder.c_str());
}

// Real calls under Wine: descriptors are read and written for real there even though Wine does not
// enforce them on files.
TEST(FileSecurityToolTest, UnlockAndRestoreOnARealFile) {
    ScratchFile file(L"real.txt");
    Bytes before(65556);
    DWORD needed = 0;
    ASSERT_TRUE(
        GetFileSecurityW(file.path().c_str(), DACL_SECURITY_INFORMATION, before.data(), 65556, &needed));
    const std::wstring daclBefore = ToSddl(before.data(), DACL_SECURITY_INFORMATION);

    FileSecurityToolExW tool;
    SavedSecurityList saved;
    ASSERT_EQ(tool.UnlockFile(file.path(), saved, L"", 0), 1u);
    ASSERT_EQ(saved.size(), 1u);
    Bytes during(65556);
    ASSERT_TRUE(
        GetFileSecurityW(file.path().c_str(), DACL_SECURITY_INFORMATION, during.data(), 65556, &needed));
    EXPECT_NE(ToSddl(during.data(), DACL_SECURITY_INFORMATION).find(L";;;SY)"), std::wstring::npos)
        << ToSddl(during.data(), DACL_SECURITY_INFORMATION);

    ASSERT_EQ(tool.RestoreFileSecurity(saved), 1u);
    Bytes after(65556);
    ASSERT_TRUE(
        GetFileSecurityW(file.path().c_str(), DACL_SECURITY_INFORMATION, after.data(), 65556, &needed));
    EXPECT_EQ(ToSddl(after.data(), DACL_SECURITY_INFORMATION), daclBefore);
}

// Seam: a user outside the Administrators group (Wine's token is always an administrator's). The tool then
// enables no privilege and changes no file.
int g_adjustCalls = 0;
BOOL WINAPI CountingAdjust(HANDLE, BOOL, PTOKEN_PRIVILEGES, DWORD, PTOKEN_PRIVILEGES, PDWORD) {
    ++g_adjustCalls;
    return TRUE;
}
BOOL WINAPI NotAMember(HANDLE, PSID, PBOOL member) {
    *member = FALSE;
    return TRUE;
}

TEST(FileSecurityToolTest, OrdinaryUserUnlocksNothing) {
    ScratchFile file(L"ordinary.txt");
    const PrivilegeCalls ordinaryUser{&CountingAdjust, &PrivilegeCheck, &NotAMember};
    SetPrivilegeCallsForTesting(&ordinaryUser);
    g_adjustCalls = 0;
    FileSecurityToolExW tool;
    SetPrivilegeCallsForTesting(nullptr);

    EXPECT_EQ(g_adjustCalls, 0);
    SavedSecurityList saved;
    EXPECT_EQ(tool.UnlockFile(file.path(), saved, L"", 0), 0u);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(tool.TakeFileOwnership(file.path()), 0u);
}

TEST(FileSecurityToolTest, SaveFailsForAMissingPathAndAppendsNothing) {
    FileSecurityToolExW tool;
    SavedSecurityList saved;
    EXPECT_EQ(tool.SaveFileSecurity(ScratchPath(L"absent.txt"), saved), 0u);
    EXPECT_TRUE(saved.empty());
}

}  // namespace
}  // namespace qvn

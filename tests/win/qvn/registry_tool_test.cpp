#include "qvn/win/registry_tool.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"
#include "tests/support/registry_value.h"

namespace qvn {
namespace {

using namespace std::string_literals;

constexpr const wchar_t* kDenyAdministratorsAndEveryone = L"D:P(D;;KA;;;BA)(D;;KA;;;WD)";

// Each test works below its own key under HKCU\Software, removed afterwards: the tests of one run share
// one machine.
class RegistryToolTest : public testing::Test {
  protected:
    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = info->name();
        base_ = L"Software\\QvTest_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                std::wstring(name.begin(), name.end());
        RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str());
    }
    void TearDown() override {
        // The tool's own deletion copes with keys a test left protected.
        DeleteKey(L"HCU", base_, true);
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, base_.c_str(), 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
        if (key != nullptr) RegCloseKey(key);
    }

    std::wstring Key(const std::wstring& relative = L"") const {
        return relative.empty() ? base_ : base_ + L"\\" + relative;
    }

    void Create(const std::wstring& relative) {
        UniqueHKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Key(relative).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
    }

    void SetRaw(const std::wstring& relative, const wchar_t* name, DWORD type, const void* data, DWORD size) {
        UniqueHKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Key(relative).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
    }

    // Puts a descriptor (SDDL) on a key with the test's own rights, which Wine enforces on keys.
    void Protect(const std::wstring& relative, const wchar_t* sddl, SECURITY_INFORMATION parts) {
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                                         nullptr));
        UniqueLocalMemory owner(descriptor);
        UniqueHKey key;
        ASSERT_EQ(
            RegOpenKeyExW(HKEY_CURRENT_USER, Key(relative).c_str(), 0, WRITE_DAC | WRITE_OWNER, key.Put()),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetKeySecurity(key.get(), parts, descriptor), ERROR_SUCCESS);
    }

    LONG OpenStatus(const std::wstring& relative, REGSAM access) {
        UniqueHKey key;
        return RegOpenKeyExW(HKEY_CURRENT_USER, Key(relative).c_str(), 0, access, key.Put());
    }

    std::wstring DaclSddl(const std::wstring& relative) {
        UniqueHKey key;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, Key(relative).c_str(), 0, READ_CONTROL, key.Put()) !=
            ERROR_SUCCESS) {
            return L"<unreadable>";
        }
        Bytes buffer(4096);
        DWORD size = 4096;
        if (RegGetKeySecurity(key.get(), DACL_SECURITY_INFORMATION, buffer.data(), &size) != ERROR_SUCCESS) {
            return L"<unreadable>";
        }
        LPWSTR text = nullptr;
        ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer.data(), SDDL_REVISION_1,
                                                             DACL_SECURITY_INFORMATION, &text, nullptr);
        std::wstring result(text);
        LocalFree(text);
        return result;
    }

    std::wstring base_;
};

TEST_F(RegistryToolTest, RootNamesSelectTheirRoots) {
    EXPECT_EQ(RootKeyFromName(L"hcu"), HKEY_CURRENT_USER);
    EXPECT_EQ(RootKeyFromName(L"HKEY_CURRENT_USER"), HKEY_CURRENT_USER);
    EXPECT_EQ(RootKeyFromName(L"HCR"), HKEY_CLASSES_ROOT);
    EXPECT_EQ(RootKeyFromName(L"HCC"), HKEY_CURRENT_CONFIG);
    EXPECT_EQ(RootKeyFromName(L"HU"), HKEY_USERS);
    EXPECT_EQ(RootKeyFromName(L"HLM"), HKEY_LOCAL_MACHINE);
    EXPECT_EQ(RootKeyFromName(L"Nonsense"), HKEY_LOCAL_MACHINE);

    // The same key through the short and the long name.
    ASSERT_TRUE(WriteDwordValue(L"HCU", Key(L"Roots"), L"V", 7));
    DWORD value = 0;
    EXPECT_TRUE(ReadDwordValue(L"hkey_current_user", Key(L"Roots"), L"V", value));
    EXPECT_EQ(value, 7u);
}

TEST_F(RegistryToolTest, StringValuesRoundTrip) {
    struct Case {
        DWORD type;
        std::wstring text;
        std::wstring stored;  // the data as the registry keeps it
        std::wstring readBack;
    } cases[] = {
        {REG_SZ, L"C:\\Program Files\\Qelvo", L"C:\\Program Files\\Qelvo\0"s, L"C:\\Program Files\\Qelvo"},
        {REG_EXPAND_SZ, L"%ProgramFiles%\\Qelvo", L"%ProgramFiles%\\Qelvo\0"s, L"%ProgramFiles%\\Qelvo"},
        {REG_MULTI_SZ, L"autocheck autochk *\nqvboot", L"autocheck autochk *\0qvboot\0\0"s,
         L"autocheck autochk *\nqvboot"},
        {REG_MULTI_SZ, L"one\n\ntwo", L"one\0two\0\0"s, L"one\ntwo"},
    };
    // Written below a key that does not exist yet: writing creates it.
    const std::wstring key = Key(L"Missing\\Values");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_TRUE(WriteStringValue(L"HCU", key, L"Value", c.text, c.type));
        const std::optional<testsupport::RegistryValue> raw =
            testsupport::ReadRegistryValue(HKEY_CURRENT_USER, key, L"Value");
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->type, c.type);
        EXPECT_EQ(raw->Characters(), c.stored);

        std::wstring text = L"sentinel";
        DWORD readType = 0xdeadbeef;
        ASSERT_TRUE(ReadStringValue(L"HCU", key, L"Value", text, readType));
        EXPECT_EQ(text, c.readBack);
        EXPECT_EQ(readType, c.type);
    }

    DWORD value = 0;
    ASSERT_TRUE(WriteDwordValue(L"HCU", Key(L"Dword"), L"Start", 0xC0FFEE));
    ASSERT_TRUE(ReadDwordValue(L"HCU", Key(L"Dword"), L"Start", value));
    EXPECT_EQ(value, 0xC0FFEEu);
}

TEST_F(RegistryToolTest, FailedReadsLeaveTheOutputsCleared) {
    const BYTE binary[] = {1, 2, 3, 4, 5, 6};
    const DWORD number = 5;
    const wchar_t emptyString[] = L"";
    SetRaw(L"Values", L"Binary", REG_BINARY, binary, sizeof binary);
    SetRaw(L"Values", L"Dword", REG_DWORD, &number, sizeof number);
    SetRaw(L"Values", L"OnlyTerminator", REG_SZ, emptyString, 2);
    SetRaw(L"Values", L"String", REG_SZ, L"text", 10);
    SetRaw(L"Values", L"LongDword", REG_BINARY, binary, 8 > sizeof binary ? sizeof binary : 8);

    struct Case {
        std::wstring key;
        const wchar_t* value;
    } stringCases[] = {{Key(L"Values"), L"Binary"},
                       {Key(L"Values"), L"Dword"},
                       {Key(L"Values"), L"OnlyTerminator"},
                       {Key(L"Values"), L"Absent"},
                       {Key(L"NoSuchKey"), L"String"}},
      dwordCases[] = {{Key(L"Values"), L"String"},
                      {Key(L"Values"), L"Binary"},
                      {Key(L"Values"), L"Absent"},
                      {Key(L"NoSuchKey"), L"Dword"}};
    for (const Case& c : stringCases) {
        SCOPED_TRACE(std::string(c.value, c.value + wcslen(c.value)));
        std::wstring text = L"sentinel";
        DWORD type = 0xdeadbeef;
        EXPECT_FALSE(ReadStringValue(L"HCU", c.key, c.value, text, type));
        EXPECT_EQ(text, L"");
        EXPECT_EQ(type, 0u);
    }
    for (const Case& c : dwordCases) {
        SCOPED_TRACE(std::string(c.value, c.value + wcslen(c.value)));
        DWORD value = 0xdeadbeef;
        EXPECT_FALSE(ReadDwordValue(L"HCU", c.key, c.value, value));
        EXPECT_EQ(value, 0u);
    }

    // Writing a type that is not a string is refused before anything is created.
    for (const DWORD type : {DWORD{REG_DWORD}, DWORD{REG_BINARY}, DWORD{REG_NONE}}) {
        EXPECT_FALSE(WriteStringValue(L"HCU", Key(L"NotCreated"), L"V", L"1", type));
    }
    EXPECT_EQ(OpenStatus(L"NotCreated", KEY_READ), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryToolTest, ExistenceAndValueDeletion) {
    const DWORD number = 1;
    SetRaw(L"Values", L"Present", REG_DWORD, &number, sizeof number);
    EXPECT_TRUE(KeyExists(L"HCU", Key(L"Values")));
    EXPECT_FALSE(KeyExists(L"HCU", Key(L"Absent")));
    EXPECT_TRUE(ValueExists(L"HCU", Key(L"Values"), L"Present"));
    EXPECT_FALSE(ValueExists(L"HCU", Key(L"Values"), L"Absent"));
    EXPECT_FALSE(ValueExists(L"HCU", Key(L"Absent"), L"Present"));

    EXPECT_TRUE(DeleteValue(L"HCU", Key(L"Values"), L"Present"));
    EXPECT_FALSE(ValueExists(L"HCU", Key(L"Values"), L"Present"));
    // Already gone, and a key that never was: both succeed, and nothing is created.
    EXPECT_TRUE(DeleteValue(L"HCU", Key(L"Values"), L"Present"));
    EXPECT_TRUE(DeleteValue(L"HCU", Key(L"Absent"), L"Present"));
    EXPECT_FALSE(KeyExists(L"HCU", Key(L"Absent")));
}

TEST_F(RegistryToolTest, ValueNamesAreListedWholeWhateverTheirLength) {
    const DWORD number = 1;
    const std::wstring longName(300, L'n');
    for (const std::wstring& name : {std::wstring(L"First"), std::wstring(), longName})
        SetRaw(L"Names", name.c_str(), REG_DWORD, &number, sizeof number);
    std::vector<std::wstring> names = {L"stale"};
    ASSERT_TRUE(EnumerateValueNames(L"HCU", Key(L"Names"), names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::wstring>{L"", L"First", longName}));

    Create(L"NoValues");
    EXPECT_TRUE(EnumerateValueNames(L"HCU", Key(L"NoValues"), names));
    EXPECT_TRUE(names.empty());
    names = {L"stale"};
    EXPECT_FALSE(EnumerateValueNames(L"HCU", Key(L"Absent"), names));
    EXPECT_TRUE(names.empty());
}

TEST_F(RegistryToolTest, EnumerationListsParentsBeforeChildren) {
    Create(L"Tree\\A\\A1");
    Create(L"Tree\\B");
    RegistryKeyRecords records;
    records.push_back(RegistryKeyRecord{L"kept", L"kept", {}, {}, 9});
    ASSERT_TRUE(EnumerateSubKeys(L"HCU", Key(L"Tree"), records, true, RootNameForm::kLong));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].subKey, L"kept");
    EXPECT_EQ(records[1].subKey, Key(L"Tree\\A"));
    EXPECT_EQ(records[2].subKey, Key(L"Tree\\A\\A1"));
    EXPECT_EQ(records[3].subKey, Key(L"Tree\\B"));
    for (std::size_t i = 1; i < records.size(); ++i) {
        EXPECT_EQ(records[i].rootName, L"HKEY_CURRENT_USER");
        EXPECT_TRUE(records[i].text1.empty() && records[i].text2.empty());
        EXPECT_EQ(records[i].number, 0);
    }

    RegistryKeyRecords flat;
    ASSERT_TRUE(EnumerateSubKeys(L"HKEY_CURRENT_USER", Key(L"Tree"), flat, false, RootNameForm::kShort));
    ASSERT_EQ(flat.size(), 2u);
    EXPECT_EQ(flat[0].rootName, L"HCU");

    RegistryKeyRecords untouched(1);
    EXPECT_FALSE(EnumerateSubKeys(L"HCU", Key(L"Absent"), untouched, true, RootNameForm::kShort));
    EXPECT_EQ(untouched.size(), 1u);
}

TEST_F(RegistryToolTest, DeletingKeys) {
    Create(L"Tree\\A\\A1");
    Create(L"Tree\\B");
    // Without recursion a key with sub-keys stays, even after the take-over of its tree.
    EXPECT_FALSE(DeleteKey(L"HCU", Key(L"Tree"), false));
    EXPECT_EQ(OpenStatus(L"Tree\\A\\A1", KEY_READ), ERROR_SUCCESS);
    EXPECT_TRUE(DeleteKey(L"HCU", Key(L"Tree\\B"), false));
    EXPECT_EQ(OpenStatus(L"Tree\\B", KEY_READ), ERROR_FILE_NOT_FOUND);

    EXPECT_TRUE(DeleteKey(L"HCU", Key(L"Tree") + L"\\", true));
    EXPECT_EQ(OpenStatus(L"Tree", KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(OpenStatus(L"", KEY_READ), ERROR_SUCCESS);
    // Already gone.
    EXPECT_TRUE(DeleteKey(L"HCU", Key(L"Tree"), true));
    // A root is never deleted.
    EXPECT_FALSE(DeleteKey(L"HCU", L"", true));
    EXPECT_FALSE(DeleteKey(L"HCU", L"\\", false));
}

TEST_F(RegistryToolTest, ProtectedKeyIsUsedAndItsSecurityPutBack) {
    const DWORD number = 3;
    SetRaw(L"Protected", L"Number", REG_DWORD, &number, sizeof number);
    SetRaw(L"Protected", L"Text", REG_SZ, L"before", 14);
    Protect(L"Protected", kDenyAdministratorsAndEveryone, DACL_SECURITY_INFORMATION);
    ASSERT_EQ(OpenStatus(L"Protected", KEY_READ), ERROR_ACCESS_DENIED);
    const std::wstring dacl = DaclSddl(L"Protected");
    const std::wstring parentDacl = DaclSddl(L"");

    std::wstring text;
    DWORD type = 0;
    EXPECT_TRUE(ReadStringValue(L"HCU", Key(L"Protected"), L"Text", text, type));
    EXPECT_EQ(text, L"before");
    EXPECT_EQ(OpenStatus(L"Protected", KEY_READ), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DaclSddl(L"Protected"), dacl);

    EXPECT_TRUE(WriteStringValue(L"HCU", Key(L"Protected"), L"Text", L"after", REG_SZ));
    EXPECT_TRUE(DeleteValue(L"HCU", Key(L"Protected"), L"Number"));
    EXPECT_TRUE(KeyExists(L"HCU", Key(L"Protected")));
    EXPECT_EQ(OpenStatus(L"Protected", KEY_READ), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DaclSddl(L"Protected"), dacl);
    EXPECT_EQ(DaclSddl(L""), parentDacl);

    EXPECT_TRUE(ReadStringValue(L"HCU", Key(L"Protected"), L"Text", text, type));
    EXPECT_EQ(text, L"after");
    EXPECT_FALSE(ValueExists(L"HCU", Key(L"Protected"), L"Number"));

    EXPECT_TRUE(DeleteKey(L"HCU", Key(L"Protected"), false));
    EXPECT_EQ(OpenStatus(L"Protected", KEY_READ), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryToolTest, ProtectedKeyOwnedBySomeoneElseGetsItsOwnerBack) {
    Create(L"Foreign");
    // Owned by the system; the administrators may only read its security and take ownership, so the tool
    // must become the owner before it can open the key up. (Wine does not let the take-ownership
    // privilege override a DACL that also denies WRITE_OWNER, so the key grants that right itself.)
    Protect(L"Foreign", L"O:SYG:SYD:P(A;;RCWO;;;BA)",
            OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
    ASSERT_EQ(OpenStatus(L"Foreign", KEY_READ), ERROR_ACCESS_DENIED);
    ASSERT_EQ(OpenStatus(L"Foreign", WRITE_DAC), ERROR_ACCESS_DENIED);
    const std::wstring dacl = DaclSddl(L"Foreign");

    ASSERT_TRUE(WriteDwordValue(L"HCU", Key(L"Foreign"), L"V", 1));
    // Shut as before, and no longer ours to open up: the system owns it again.
    EXPECT_EQ(OpenStatus(L"Foreign", KEY_READ), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenStatus(L"Foreign", WRITE_DAC), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DaclSddl(L"Foreign"), dacl);
    DWORD value = 0;
    EXPECT_TRUE(ReadDwordValue(L"HCU", Key(L"Foreign"), L"V", value));
    EXPECT_EQ(value, 1u);
}

TEST_F(RegistryToolTest, RecursiveDeletionTakesOverAProtectedTree) {
    Create(L"Tree\\Shut\\Below");
    Create(L"Tree\\Open");
    Protect(L"Tree\\Shut\\Below", kDenyAdministratorsAndEveryone, DACL_SECURITY_INFORMATION);
    Protect(L"Tree\\Shut", kDenyAdministratorsAndEveryone, DACL_SECURITY_INFORMATION);
    EXPECT_TRUE(DeleteKey(L"HCU", Key(L"Tree"), true));
    EXPECT_EQ(OpenStatus(L"Tree", KEY_READ), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryToolTest, FailedNonRecursiveDeletionPutsTheTreeSecurityBack) {
    Create(L"Shut\\Child");
    Protect(L"Shut\\Child", kDenyAdministratorsAndEveryone, DACL_SECURITY_INFORMATION);
    Protect(L"Shut", kDenyAdministratorsAndEveryone, DACL_SECURITY_INFORMATION);
    EXPECT_FALSE(DeleteKey(L"HCU", Key(L"Shut"), false));
    EXPECT_EQ(OpenStatus(L"Shut", KEY_READ), ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenStatus(L"Shut\\Child", KEY_READ), ERROR_ACCESS_DENIED);
    EXPECT_EQ(DaclSddl(L"Shut"), DaclSddl(L"Shut\\Child"));
}

TEST_F(RegistryToolTest, TakeOverSavesOnceAndGrantsOnlyPrivilegedTrustees) {
    Create(L"Shut");
    Protect(L"Shut", L"D:P(D;;KA;;;WD)(A;;KR;;;BU)", DACL_SECURITY_INFORMATION);
    SavedKeySecurityList saved;
    ASSERT_TRUE(TakeOverKey(L"HCU", Key(L"Shut"), saved, kTrusteeAll));
    ASSERT_TRUE(TakeOverKey(L"HCU", Key(L"Shut"), saved, kTrusteeAll));
    ASSERT_EQ(saved.size(), 1u)
        << "keys the administrators can already use are left alone, each key saved once";
    EXPECT_EQ(saved[0].subKey, Key(L"Shut"));

    // Full access for the administrators and the system in front of the key's own entries; the denial
    // for everyone else stays, and Users get nothing more.
    const std::wstring during = DaclSddl(L"Shut");
    EXPECT_NE(during.find(L"(A;;KA;;;BA)(A;;KA;;;SY)(D;;KA;;;WD)(A;;KR;;;BU)"), std::wstring::npos) << during;
    EXPECT_EQ(during.find(L"KA;;;BU)"), std::wstring::npos) << during;
    EXPECT_EQ(OpenStatus(L"Shut", KEY_ALL_ACCESS), ERROR_SUCCESS);

    EXPECT_TRUE(RestoreKeySecurity(saved));
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(OpenStatus(L"Shut", KEY_READ), ERROR_ACCESS_DENIED);
}

// The owner, group and access list of a key, read through a handle opened before the key was shut.
Bytes DescriptorBytes(HKEY key) {
    Bytes buffer(4096);
    DWORD size = static_cast<DWORD>(buffer.size());
    if (RegGetKeySecurity(key,
                          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          buffer.data(), &size) != ERROR_SUCCESS) {
        return {};
    }
    buffer.resize(size);
    return buffer;
}

TEST_F(RegistryToolTest, KeysAboveTheKeyAreNeverChanged) {
    // The parent shuts the administrators out; the key below it is missing, present, or present with
    // keys of its own. The removal of a driver takes its keys over and deletes them without writing
    // any saved security back, so whatever changes above the key would stay changed.
    const struct {
        const char* what;
        std::vector<std::wstring> below;  // keys made below the parent before it is shut
    } cases[] = {
        {"key missing", {}},
        {"key present", {L"Parent\\Leaf"}},
        {"key with a tree", {L"Parent\\Leaf\\A\\A1", L"Parent\\Leaf\\B"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Create(L"Parent");
        for (const std::wstring& key : c.below) Create(key);
        UniqueHKey watch;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Key(L"Parent").c_str(), 0, READ_CONTROL, watch.Put()),
                  ERROR_SUCCESS);
        Protect(L"Parent", kDenyAdministratorsAndEveryone, DACL_SECURITY_INFORMATION);
        ASSERT_EQ(OpenStatus(L"Parent", KEY_READ), ERROR_ACCESS_DENIED);
        const Bytes before = DescriptorBytes(watch.get());
        ASSERT_FALSE(before.empty());

        SavedKeySecurityList saved;
        EXPECT_EQ(TakeOverKey(L"HCU", Key(L"Parent\\Leaf"), saved, kTrusteeAll), !c.below.empty());
        EXPECT_TRUE(saved.empty()) << "the key itself is open to the administrators already";
        EXPECT_EQ(DescriptorBytes(watch.get()), before);
        EXPECT_TRUE(DeleteKey(L"HCU", Key(L"Parent\\Leaf"), true));
        EXPECT_EQ(OpenStatus(L"Parent\\Leaf", KEY_READ), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(DescriptorBytes(watch.get()), before);
        EXPECT_FALSE(TakeOverKeyTree(L"HCU", Key(L"Parent\\Leaf"), saved, kTrusteeAll));
        EXPECT_TRUE(saved.empty());
        EXPECT_EQ(DescriptorBytes(watch.get()), before);

        watch.Reset();
        ASSERT_TRUE(DeleteKey(L"HCU", Key(L"Parent"), true));
    }
}

// The user's own part of the registry in the kernel's naming, which registry links are written in.
std::wstring CurrentUserKernelPath() {
    UniqueHandle token;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    token.Reset(raw);
    BYTE buffer[256];
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &size)) return {};
    LPWSTR sid = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &sid)) return {};
    std::wstring path = L"\\Registry\\User\\" + std::wstring(sid);
    LocalFree(sid);
    return path;
}

TEST_F(RegistryToolTest, RegistryLinksAreDeletedAsLinksAndTheirTargetsStay) {
    // A registry link in a deleted tree, next to a key that shuts the administrators out (so that the
    // tree is taken over); the link's target shuts them out too. And a link deleted by its own name.
    Create(L"Target\\TargetChild");
    Create(L"Tree\\Shut");
    Create(L"Tree\\Open\\Deeper");
    const std::wstring targetPath = CurrentUserKernelPath() + L"\\" + Key(L"Target");
    for (const wchar_t* link : {L"Tree\\Link", L"Tree\\Open\\Link", L"Named"}) {
        UniqueHKey key;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, Key(link).c_str(), 0, nullptr,
                                  REG_OPTION_CREATE_LINK | REG_OPTION_VOLATILE,
                                  KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, key.Put(), nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key.get(), L"SymbolicLinkValue", 0, REG_LINK,
                                 reinterpret_cast<const BYTE*>(targetPath.data()),
                                 static_cast<DWORD>(targetPath.size() * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    ASSERT_EQ(OpenStatus(L"Tree\\Link\\TargetChild", KEY_READ), ERROR_SUCCESS)
        << "the link leads to the target";
    UniqueHKey watch;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, Key(L"Target").c_str(), 0, READ_CONTROL, watch.Put()),
              ERROR_SUCCESS);
    Protect(L"Target", L"D:P(D;;KA;;;BA)(A;;KA;;;WD)", DACL_SECURITY_INFORMATION);
    Protect(L"Tree\\Shut", kDenyAdministratorsAndEveryone, DACL_SECURITY_INFORMATION);
    const Bytes targetSecurity = DescriptorBytes(watch.get());
    ASSERT_FALSE(targetSecurity.empty());

    EXPECT_TRUE(DeleteKey(L"HCU", Key(L"Tree"), true));
    EXPECT_EQ(OpenStatus(L"Tree", KEY_READ), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(DeleteKey(L"HCU", Key(L"Named"), false));
    UniqueHKey named;
    EXPECT_EQ(
        RegOpenKeyExW(HKEY_CURRENT_USER, Key(L"Named").c_str(), REG_OPTION_OPEN_LINK, KEY_READ, named.Put()),
        ERROR_FILE_NOT_FOUND);

    EXPECT_EQ(DescriptorBytes(watch.get()), targetSecurity);
    // Opening a key does not ask the keys above it.
    EXPECT_EQ(OpenStatus(L"Target\\TargetChild", KEY_READ), ERROR_SUCCESS);
}

// Seam: Windows 9x has no key security; the take-over stays out of the way there.
BOOL WINAPI Windows98(LPOSVERSIONINFOW info) {
    info->dwPlatformId = VER_PLATFORM_WIN32_WINDOWS;
    info->dwMajorVersion = 4;
    info->dwMinorVersion = 10;
    return TRUE;
}

TEST_F(RegistryToolTest, NoTakeOverOutsideNt) {
    SetRaw(L"Shut", L"Text", REG_SZ, L"x", 4);
    Protect(L"Shut", kDenyAdministratorsAndEveryone, DACL_SECURITY_INFORMATION);
    ResetWindowsVersionForTesting();
    SetWindowsVersionSeamsForTesting(&Windows98, nullptr);
    std::wstring text = L"sentinel";
    DWORD type = 0xdeadbeef;
    const bool read = ReadStringValue(L"HCU", Key(L"Shut"), L"Text", text, type);
    SavedKeySecurityList saved;
    const bool taken = TakeOverKey(L"HCU", Key(L"Shut"), saved, kTrusteeAll);
    SetWindowsVersionSeamsForTesting(nullptr, nullptr);
    ResetWindowsVersionForTesting();

    EXPECT_FALSE(read);
    EXPECT_EQ(text, L"");
    EXPECT_EQ(type, 0u);
    EXPECT_FALSE(taken);
    EXPECT_TRUE(saved.empty());
    EXPECT_EQ(OpenStatus(L"Shut", KEY_READ), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace qvn

#include "qvn/win/registry_tool.h"

#include <aclapi.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "qvn/core/text_encoding.h"
#include "qvn/win/security_ids.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"

namespace qvn {
namespace {

constexpr REGSAM kCreateAccess = 0x2001F;  // KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY
constexpr REGSAM kSecurityAccess = WRITE_DAC | READ_CONTROL;
constexpr std::size_t kLongestTakeOverPath = 1024;
constexpr DWORD kSubKeyNameChars = 1024;
constexpr DWORD kAccessListBufferSize = 65556;
constexpr SECURITY_INFORMATION kSavedParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// Every public operation is noexcept; running out of memory on the way fails the operation.
template <typename F>
bool Guarded(F&& work) noexcept {
    try {
        return work();
    } catch (...) {
        return false;
    }
}

bool IsMissing(LONG status) noexcept {
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

LONG OpenKey(HKEY root, const std::wstring& subKey, REGSAM access, UniqueHKey& key) noexcept {
    return RegOpenKeyExW(root, subKey.c_str(), 0, access, key.Put());
}

// The security of the keys one operation took over, written back when the operation ends.
class TakenOverKeys {
  public:
    TakenOverKeys() = default;
    TakenOverKeys(const TakenOverKeys&) = delete;
    TakenOverKeys& operator=(const TakenOverKeys&) = delete;
    ~TakenOverKeys() { RestoreKeySecurity(saved_); }
    SavedKeySecurityList& saved() noexcept { return saved_; }

  private:
    SavedKeySecurityList saved_;
};

// Reads and writing: open, and when the key's security is in the way, take it over and open once more.
LONG OpenWithRetry(const std::wstring& rootName, const std::wstring& subKey, REGSAM access, UniqueHKey& key,
                   TakenOverKeys& taken) {
    const HKEY root = RootKeyFromName(rootName);
    LONG status = OpenKey(root, subKey, access, key);
    if (status == ERROR_ACCESS_DENIED) {
        TakeOverKey(rootName, subKey, taken.saved(), kTrusteeAll);
        status = OpenKey(root, subKey, access, key);
    }
    return status;
}

// A key may be missing under a protected parent; any failure to create it is worth one take-over of the
// path (which then reaches the parent).
LONG CreateWithRetry(const std::wstring& rootName, const std::wstring& subKey, UniqueHKey& key,
                     TakenOverKeys& taken) {
    const HKEY root = RootKeyFromName(rootName);
    auto create = [&] {
        return RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, kCreateAccess,
                               nullptr, key.Put(), nullptr);
    };
    LONG status = create();
    if (status != ERROR_SUCCESS && WindowsVersion().isNtPlatform != 0) {
        TakeOverKey(rootName, subKey, taken.saved(), kTrusteeAll);
        status = create();
    }
    return status;
}

bool ReadKeySecurity(HKEY key, SECURITY_INFORMATION parts, Bytes& descriptor) {
    DWORD size = 0;
    LONG status = RegGetKeySecurity(key, parts, nullptr, &size);
    if (status != ERROR_INSUFFICIENT_BUFFER || size == 0) return false;
    Bytes buffer(size);
    status = RegGetKeySecurity(key, parts, buffer.data(), &size);
    if (status != ERROR_SUCCESS) return false;
    buffer.resize(size);
    descriptor = std::move(buffer);
    return true;
}

bool IsSaved(const SavedKeySecurityList& saved, const std::wstring& rootName, const std::wstring& subKey) {
    const RegistryRoot root = RegistryRootFromName(rootName);
    return std::any_of(saved.begin(), saved.end(), [&](const SavedKeySecurity& entry) {
        return RegistryRootFromName(entry.rootName) == root && EqualsIgnoreAsciiCase(entry.subKey, subKey);
    });
}

bool SaveKeySecurity(HKEY root, const std::wstring& rootName, const std::wstring& subKey,
                     SECURITY_INFORMATION parts, SavedKeySecurityList& saved) {
    UniqueHKey key;
    if (OpenKey(root, subKey, READ_CONTROL, key) != ERROR_SUCCESS) return false;
    Bytes descriptor;
    if (!ReadKeySecurity(key.get(), parts, descriptor)) return false;
    saved.push_back(SavedKeySecurity{rootName, subKey, parts, std::move(descriptor)});
    return true;
}

bool MakeAdministratorsOwner(HKEY root, const std::wstring& subKey) noexcept {
    UniqueHKey key;
    if (OpenKey(root, subKey, WRITE_OWNER, key) != ERROR_SUCCESS) return false;
    UniqueSid administrators = MakeAdministratorsSid();
    SECURITY_DESCRIPTOR descriptor;
    if (!administrators || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE)) {
        return false;
    }
    return RegSetKeySecurity(key.get(), OWNER_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
}

// A copy of the access list without the denials that apply to this process. Granting never outranks a
// denial, so a key that denies "Everyone" stays shut to the administrators until such entries are lifted.
// Entries for other trustees, and inherit-only entries, stay as they are.
bool WithoutOwnDenials(const ACL* dacl, Bytes& copy) {
    Bytes buffer(dacl->AclSize);
    auto* result = reinterpret_cast<ACL*>(buffer.data());
    if (!InitializeAcl(result, dacl->AclSize, dacl->AclRevision)) return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(const_cast<ACL*>(dacl), i, &ace)) return false;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        if (header->AceType == ACCESS_DENIED_ACE_TYPE && (header->AceFlags & INHERIT_ONLY_ACE) == 0) {
            auto* denied = static_cast<ACCESS_DENIED_ACE*>(ace);
            BOOL member = FALSE;
            if (CheckTokenMembership(nullptr, &denied->SidStart, &member) && member) continue;
        }
        if (!AddAce(result, dacl->AclRevision, MAXDWORD, ace, header->AceSize)) return false;
    }
    copy = std::move(buffer);
    return true;
}

bool GrantAccess(HKEY key, std::uint32_t trusteeMask) {
    Bytes current(kAccessListBufferSize);
    DWORD size = kAccessListBufferSize;
    if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, current.data(), &size) != ERROR_SUCCESS)
        return false;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(current.data(), &present, &dacl, &defaulted)) return false;
    // Without an access list the key restricts no one.
    if (!present || dacl == nullptr) return true;

    Bytes lifted;
    if (!WithoutOwnDenials(dacl, lifted)) return false;

    UniqueSid administrators = MakeAdministratorsSid();
    UniqueSid localSystem = MakeLocalSystemSid();
    if (!administrators || !localSystem) return false;
    EXPLICIT_ACCESSW entries[2]{};
    ULONG count = 0;
    auto grant = [&](PSID sid) {
        EXPLICIT_ACCESSW& entry = entries[count++];
        entry.grfAccessPermissions = KEY_ALL_ACCESS;
        entry.grfAccessMode = GRANT_ACCESS;
        entry.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
        BuildTrusteeWithSidW(&entry.Trustee, sid);
    };
    if (trusteeMask & kTrusteeAdministrators) grant(administrators.get());
    if (trusteeMask & kTrusteeLocalSystem) grant(localSystem.get());

    PACL merged = nullptr;
    if (SetEntriesInAclW(count, entries, reinterpret_cast<ACL*>(lifted.data()), &merged) != ERROR_SUCCESS) {
        return false;
    }
    UniqueLocalMemory mergedOwner(merged);
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, merged, FALSE)) {
        return false;
    }
    return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
}

enum class TakeOver { kDone, kFailed, kMissing };

// One key, its parents already handled.
TakeOver TakeOverOneKey(HKEY root, const std::wstring& rootName, const std::wstring& subKey,
                        SavedKeySecurityList& saved, std::uint32_t trusteeMask) {
    {
        // A key the administrators can already fully use keeps its security untouched.
        UniqueHKey probe;
        const LONG status = OpenKey(root, subKey, KEY_ALL_ACCESS, probe);
        if (status == ERROR_SUCCESS) return TakeOver::kDone;
        if (IsMissing(status)) return TakeOver::kMissing;
    }
    bool isSaved =
        IsSaved(saved, rootName, subKey) || SaveKeySecurity(root, rootName, subKey, kSavedParts, saved);
    UniqueHKey key;
    if (OpenKey(root, subKey, kSecurityAccess, key) != ERROR_SUCCESS) {
        if (!MakeAdministratorsOwner(root, subKey)) {
            TraceLog(L"TakeOverKey: cannot take ownership of %ls", subKey.c_str());
            return TakeOver::kFailed;
        }
        // When even the descriptor could not be read before, the group and access list can be now; the
        // previous owner is then unknown and the administrators stay the owner.
        if (!isSaved) {
            isSaved = SaveKeySecurity(root, rootName, subKey,
                                      GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, saved);
        }
        if (OpenKey(root, subKey, kSecurityAccess, key) != ERROR_SUCCESS) return TakeOver::kFailed;
    }
    if (!isSaved) TraceLog(L"TakeOverKey: the security of %ls could not be saved", subKey.c_str());
    return GrantAccess(key.get(), trusteeMask) ? TakeOver::kDone : TakeOver::kFailed;
}

bool MayTakeOver(const std::wstring& subKey) noexcept {
    return WindowsVersion().isNtPlatform != 0 && subKey.size() <= kLongestTakeOverPath;
}

std::vector<std::wstring> SubKeyNames(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[kSubKeyNameChars];
    for (DWORD index = 0;; ++index) {
        DWORD length = kSubKeyNameChars;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

void TakeOverBelow(HKEY root, const std::wstring& rootName, const std::wstring& subKey,
                   SavedKeySecurityList& saved, std::uint32_t trusteeMask) {
    std::vector<std::wstring> names;
    {
        UniqueHKey key;
        if (OpenKey(root, subKey, KEY_READ, key) != ERROR_SUCCESS) return;
        names = SubKeyNames(key.get());
    }
    for (const std::wstring& name : names) {
        const std::wstring child = JoinSubKey(subKey, name);
        if (child.size() > kLongestTakeOverPath) continue;
        if (TakeOverOneKey(root, rootName, child, saved, trusteeMask) == TakeOver::kMissing) continue;
        TakeOverBelow(root, rootName, child, saved, trusteeMask);
    }
}

void EnumerateInto(HKEY key, const std::wstring& rootName, std::wstring_view recordRoot,
                   const std::wstring& subKey, RegistryKeyRecords& records, bool recursive,
                   TakenOverKeys& taken) {
    for (const std::wstring& name : SubKeyNames(key)) {
        const std::wstring child = JoinSubKey(subKey, name);
        records.push_back(RegistryKeyRecord{std::wstring(recordRoot), child, {}, {}, 0});
        if (!recursive) continue;
        UniqueHKey childKey;
        if (OpenWithRetry(rootName, child, KEY_READ, childKey, taken) == ERROR_SUCCESS) {
            EnumerateInto(childKey.get(), rootName, recordRoot, child, records, true, taken);
        }
    }
}

}  // namespace

HKEY RootKeyFromName(const std::wstring& rootName) noexcept {
    switch (RegistryRootFromName(rootName)) {
        case RegistryRoot::kClassesRoot:
            return HKEY_CLASSES_ROOT;
        case RegistryRoot::kCurrentConfig:
            return HKEY_CURRENT_CONFIG;
        case RegistryRoot::kCurrentUser:
            return HKEY_CURRENT_USER;
        case RegistryRoot::kUsers:
            return HKEY_USERS;
        case RegistryRoot::kLocalMachine:
            break;
    }
    return HKEY_LOCAL_MACHINE;
}

bool ReadStringValue(const std::wstring& rootName, const std::wstring& subKey, const std::wstring& valueName,
                     std::wstring& text, DWORD& type) noexcept {
    // Callers read a failure as an empty text of type 0, whatever the variables held before.
    text.clear();
    type = 0;
    return Guarded([&] {
        TakenOverKeys taken;
        UniqueHKey key;
        if (OpenWithRetry(rootName, subKey, KEY_READ, key, taken) != ERROR_SUCCESS) return false;
        DWORD valueType = 0;
        DWORD size = 0;
        if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &valueType, nullptr, &size) !=
            ERROR_SUCCESS) {
            return false;
        }
        // The value may change between the two queries; a few rounds settle it.
        for (int round = 0; round < 3; ++round) {
            if (valueType != REG_SZ && valueType != REG_EXPAND_SZ && valueType != REG_MULTI_SZ) return false;
            if (size <= 2) return false;
            // Two spare zero characters: the data need not carry its own terminators.
            std::wstring data(size / sizeof(wchar_t) + 2, L'\0');
            DWORD got = size;
            const LONG status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &valueType,
                                                 reinterpret_cast<BYTE*>(data.data()), &got);
            if (status == ERROR_MORE_DATA) {
                size = got;
                continue;
            }
            if (status != ERROR_SUCCESS) return false;
            if (got <= 2 ||
                (valueType != REG_SZ && valueType != REG_EXPAND_SZ && valueType != REG_MULTI_SZ)) {
                return false;
            }
            const std::wstring_view units(data.data(), got / sizeof(wchar_t));
            text = valueType == REG_MULTI_SZ ? MultiStringDataToText(units) : StringDataToText(units);
            type = valueType;
            return true;
        }
        return false;
    });
}

bool WriteStringValue(const std::wstring& rootName, const std::wstring& subKey, const std::wstring& valueName,
                      const std::wstring& text, DWORD type) noexcept {
    return Guarded([&] {
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return false;
        std::wstring data = type == REG_MULTI_SZ ? TextToMultiStringData(text) : text + L'\0';
        if (data.size() > MAXDWORD / sizeof(wchar_t)) return false;
        TakenOverKeys taken;
        UniqueHKey key;
        if (CreateWithRetry(rootName, subKey, key, taken) != ERROR_SUCCESS) return false;
        return RegSetValueExW(key.get(), valueName.c_str(), 0, type,
                              reinterpret_cast<const BYTE*>(data.data()),
                              static_cast<DWORD>(data.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
    });
}

bool ReadDwordValue(const std::wstring& rootName, const std::wstring& subKey, const std::wstring& valueName,
                    DWORD& value) noexcept {
    value = 0;
    return Guarded([&] {
        TakenOverKeys taken;
        UniqueHKey key;
        if (OpenWithRetry(rootName, subKey, KEY_READ, key, taken) != ERROR_SUCCESS) return false;
        DWORD valueType = 0;
        DWORD data = 0;
        DWORD size = sizeof data;
        if (RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &valueType,
                             reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
            valueType != REG_DWORD || size != sizeof data) {
            return false;
        }
        value = data;
        return true;
    });
}

bool WriteDwordValue(const std::wstring& rootName, const std::wstring& subKey, const std::wstring& valueName,
                     DWORD value) noexcept {
    return Guarded([&] {
        TakenOverKeys taken;
        UniqueHKey key;
        if (CreateWithRetry(rootName, subKey, key, taken) != ERROR_SUCCESS) return false;
        return RegSetValueExW(key.get(), valueName.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value), sizeof value) == ERROR_SUCCESS;
    });
}

bool DeleteValue(const std::wstring& rootName, const std::wstring& subKey,
                 const std::wstring& valueName) noexcept {
    return Guarded([&] {
        TakenOverKeys taken;
        UniqueHKey key;
        const LONG status = OpenWithRetry(rootName, subKey, KEY_SET_VALUE, key, taken);
        if (IsMissing(status)) return true;
        if (status != ERROR_SUCCESS) return false;
        const LONG deleted = RegDeleteValueW(key.get(), valueName.c_str());
        return deleted == ERROR_SUCCESS || IsMissing(deleted);
    });
}

bool KeyExists(const std::wstring& rootName, const std::wstring& subKey) noexcept {
    return Guarded([&] {
        TakenOverKeys taken;
        UniqueHKey key;
        return OpenWithRetry(rootName, subKey, KEY_READ, key, taken) == ERROR_SUCCESS;
    });
}

bool ValueExists(const std::wstring& rootName, const std::wstring& subKey,
                 const std::wstring& valueName) noexcept {
    return Guarded([&] {
        TakenOverKeys taken;
        UniqueHKey key;
        if (OpenWithRetry(rootName, subKey, KEY_QUERY_VALUE, key, taken) != ERROR_SUCCESS) return false;
        return RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, nullptr, nullptr) ==
               ERROR_SUCCESS;
    });
}

bool DeleteKey(const std::wstring& rootName, const std::wstring& subKey, bool recursive) noexcept {
    return Guarded([&] {
        const std::vector<std::wstring> paths = SubKeyPathsFromRoot(subKey);
        // An empty path names the root: deleting "everything below HKEY_CURRENT_USER" is never meant.
        if (paths.empty()) return false;
        const std::wstring& path = paths.back();
        const HKEY root = RootKeyFromName(rootName);
        TakenOverKeys taken;

        auto attempt = [&] {
            if (recursive) {
                RegistryKeyRecords records;
                EnumerateSubKeys(rootName, path, records, true, RootNameForm::kShort);
                // Children before their parents.
                for (auto it = records.rbegin(); it != records.rend(); ++it) {
                    RegDeleteKeyW(RootKeyFromName(it->rootName), it->subKey.c_str());
                }
            }
            return RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS;
        };
        if (!attempt()) {
            TakeOverKeyTree(rootName, path, taken.saved(), kTrusteeAll);
            attempt();
        }
        // Only a key that is really gone counts; one that merely refuses to open is still there.
        UniqueHKey key;
        return IsMissing(OpenKey(root, path, KEY_READ, key));
    });
}

bool EnumerateSubKeys(const std::wstring& rootName, const std::wstring& subKey, RegistryKeyRecords& records,
                      bool recursive, RootNameForm form) noexcept {
    return Guarded([&] {
        TakenOverKeys taken;
        UniqueHKey key;
        if (OpenWithRetry(rootName, subKey, KEY_READ, key, taken) != ERROR_SUCCESS) return false;
        const std::vector<std::wstring> paths = SubKeyPathsFromRoot(subKey);
        const std::wstring base = paths.empty() ? std::wstring() : paths.back();
        RegistryKeyRecords found;
        EnumerateInto(key.get(), rootName, RegistryRootName(RegistryRootFromName(rootName), form), base,
                      found, recursive, taken);
        records.insert(records.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
        return true;
    });
}

bool TakeOverKey(const std::wstring& rootName, const std::wstring& subKey, SavedKeySecurityList& saved,
                 std::uint32_t trusteeMask) noexcept {
    return Guarded([&] {
        if (!MayTakeOver(subKey)) return false;
        const std::vector<std::wstring> paths = SubKeyPathsFromRoot(subKey);
        if (paths.empty()) return false;
        const HKEY root = RootKeyFromName(rootName);
        TakeOver result = TakeOver::kFailed;
        for (const std::wstring& path : paths) {
            result = TakeOverOneKey(root, rootName, path, saved, trusteeMask);
            if (result == TakeOver::kMissing) return false;
        }
        return result == TakeOver::kDone;
    });
}

bool TakeOverKeyTree(const std::wstring& rootName, const std::wstring& subKey, SavedKeySecurityList& saved,
                     std::uint32_t trusteeMask) noexcept {
    return Guarded([&] {
        if (!TakeOverKey(rootName, subKey, saved, trusteeMask)) return false;
        TakeOverBelow(RootKeyFromName(rootName), rootName, SubKeyPathsFromRoot(subKey).back(), saved,
                      trusteeMask);
        return true;
    });
}

bool RestoreKeySecurity(SavedKeySecurityList& saved) noexcept {
    SavedKeySecurityList entries;
    entries.swap(saved);
    bool allRestored = true;
    // Latest first, so that keys below are back before the keys above them shut the administrators out.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const HKEY root = RootKeyFromName(it->rootName);
        const REGSAM access = WRITE_DAC | ((it->parts & OWNER_SECURITY_INFORMATION) ? WRITE_OWNER : 0);
        UniqueHKey key;
        const LONG status = OpenKey(root, it->subKey, access, key);
        if (IsMissing(status)) continue;  // Deleted keys take their security with them.
        if (status == ERROR_SUCCESS &&
            RegSetKeySecurity(key.get(), it->parts, it->descriptor.data()) == ERROR_SUCCESS) {
            continue;
        }
        allRestored = false;
        // Setting a foreign owner needs the restore privilege. Without it, the group and access list still
        // go back and the administrators stay the owner.
        if (status == ERROR_SUCCESS && (it->parts & OWNER_SECURITY_INFORMATION) != 0) {
            RegSetKeySecurity(key.get(), it->parts & ~OWNER_SECURITY_INFORMATION, it->descriptor.data());
        }
        TraceLog(L"RestoreKeySecurity: the security of %ls is not fully back", it->subKey.c_str());
    }
    return allRestored;
}

}  // namespace qvn

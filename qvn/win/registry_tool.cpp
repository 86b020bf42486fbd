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

// options: 0, or REG_OPTION_OPEN_LINK to open a registry link itself rather than the key it points to.
LONG OpenKey(HKEY root, const std::wstring& subKey, REGSAM access, UniqueHKey& key,
             DWORD options = 0) noexcept {
    return RegOpenKeyExW(root, subKey.c_str(), options, access, key.Put());
}

// Deletes the key that the handle holds, whatever its name leads to by now: a link opened as itself is
// deleted as a link, and the key it points to stays. The handle needs DELETE.
LONG DeleteOpenedKey(HKEY key) noexcept {
    using NtDeleteKeyFunction = LONG(NTAPI*)(HANDLE key);
    using StatusToErrorFunction = ULONG(NTAPI*)(LONG status);
    static const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    static const auto deleteKey = reinterpret_cast<NtDeleteKeyFunction>(
        ntdll != nullptr ? reinterpret_cast<void*>(GetProcAddress(ntdll, "NtDeleteKey")) : nullptr);
    static const auto statusToError = reinterpret_cast<StatusToErrorFunction>(
        ntdll != nullptr ? reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")) : nullptr);
    if (deleteKey == nullptr) return ERROR_PROC_NOT_FOUND;
    const LONG status = deleteKey(key);
    if (status >= 0) return ERROR_SUCCESS;
    return statusToError != nullptr ? static_cast<LONG>(statusToError(status)) : ERROR_ACCESS_DENIED;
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

// Any failure to create or open the key is worth one take-over of the key. A key that is missing under a
// parent shut to the administrators stays missing: the take-over never reaches the keys above.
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

bool IsSaved(const SavedKeySecurityList& saved, const std::wstring& rootName, const std::wstring& subKey,
             DWORD options) {
    const RegistryRoot root = RegistryRootFromName(rootName);
    return std::any_of(saved.begin(), saved.end(), [&](const SavedKeySecurity& entry) {
        return RegistryRootFromName(entry.rootName) == root && entry.openOptions == options &&
               EqualsIgnoreAsciiCase(entry.subKey, subKey);
    });
}

bool SaveKeySecurity(HKEY root, const std::wstring& rootName, const std::wstring& subKey,
                     SECURITY_INFORMATION parts, SavedKeySecurityList& saved, DWORD options) {
    UniqueHKey key;
    if (OpenKey(root, subKey, READ_CONTROL, key, options) != ERROR_SUCCESS) return false;
    Bytes descriptor;
    if (!ReadKeySecurity(key.get(), parts, descriptor)) return false;
    saved.push_back(SavedKeySecurity{rootName, subKey, parts, std::move(descriptor), options});
    return true;
}

bool MakeAdministratorsOwner(HKEY root, const std::wstring& subKey, DWORD options) noexcept {
    UniqueHKey key;
    if (OpenKey(root, subKey, WRITE_OWNER, key, options) != ERROR_SUCCESS) return false;
    UniqueSid administrators = MakeAdministratorsSid();
    SECURITY_DESCRIPTOR descriptor;
    if (!administrators || !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorOwner(&descriptor, administrators.get(), FALSE)) {
        return false;
    }
    return RegSetKeySecurity(key.get(), OWNER_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
}

// Access for the trustees of the mask, placed before every entry the key already has. The entries are
// checked in order, so an allowance in front outranks a denial behind it; the denials themselves stay,
// and so the key stays shut to everyone they name (Everyone and Users hold every user, not only the
// administrators). The allowances apply to the key alone, not to keys below it.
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

    UniqueSid administrators = MakeAdministratorsSid();
    UniqueSid localSystem = MakeLocalSystemSid();
    if (!administrators || !localSystem) return false;
    std::vector<PSID> trustees;
    if (trusteeMask & kTrusteeAdministrators) trustees.push_back(administrators.get());
    if (trusteeMask & kTrusteeLocalSystem) trustees.push_back(localSystem.get());
    if (trustees.empty()) return true;

    DWORD listSize = dacl->AclSize;
    for (PSID sid : trustees) listSize += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    // An access list is at most 64 KiB long.
    if (listSize > 0xFFFC) return false;
    const DWORD revision = dacl->AclRevision > ACL_REVISION ? dacl->AclRevision : ACL_REVISION;
    Bytes buffer(listSize);
    auto* granted = reinterpret_cast<ACL*>(buffer.data());
    if (!InitializeAcl(granted, listSize, revision)) return false;
    for (PSID sid : trustees) {
        if (!AddAccessAllowedAceEx(granted, revision, 0, KEY_ALL_ACCESS, sid)) return false;
    }
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return false;
        if (!AddAce(granted, revision, MAXDWORD, ace, static_cast<const ACE_HEADER*>(ace)->AceSize))
            return false;
    }
    SECURITY_DESCRIPTOR descriptor;
    if (!InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, granted, FALSE)) {
        return false;
    }
    return RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor) == ERROR_SUCCESS;
}

enum class TakeOver { kDone, kFailed, kMissing };

// One key, and nothing above or below it. Opening a key does not ask the keys above it, and deleting
// it needs only its own DELETE right, so the keys above are never changed.
TakeOver TakeOverOneKey(HKEY root, const std::wstring& rootName, const std::wstring& subKey,
                        SavedKeySecurityList& saved, std::uint32_t trusteeMask, DWORD options) {
    {
        // A key the administrators can already fully use keeps its security untouched.
        UniqueHKey probe;
        const LONG status = OpenKey(root, subKey, KEY_ALL_ACCESS, probe, options);
        if (status == ERROR_SUCCESS) return TakeOver::kDone;
        if (IsMissing(status)) return TakeOver::kMissing;
    }
    bool isSaved = IsSaved(saved, rootName, subKey, options) ||
                   SaveKeySecurity(root, rootName, subKey, kSavedParts, saved, options);
    UniqueHKey key;
    if (OpenKey(root, subKey, kSecurityAccess, key, options) != ERROR_SUCCESS) {
        if (!MakeAdministratorsOwner(root, subKey, options)) {
            TraceLog(L"TakeOverKey: cannot take ownership of %ls", subKey.c_str());
            return TakeOver::kFailed;
        }
        // When even the descriptor could not be read before, the group and access list can be now; the
        // previous owner is then unknown and the administrators stay the owner.
        if (!isSaved) {
            isSaved = SaveKeySecurity(root, rootName, subKey,
                                      GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, saved, options);
        }
        if (OpenKey(root, subKey, kSecurityAccess, key, options) != ERROR_SUCCESS) return TakeOver::kFailed;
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

// The keys below the key (opened with the options). A registry link below it is taken over as itself,
// so that it can be deleted, and never followed: it has no keys of its own below it.
void TakeOverBelow(HKEY root, const std::wstring& rootName, const std::wstring& subKey,
                   SavedKeySecurityList& saved, std::uint32_t trusteeMask, DWORD options) {
    std::vector<std::wstring> names;
    {
        UniqueHKey key;
        if (OpenKey(root, subKey, KEY_READ, key, options) != ERROR_SUCCESS) return;
        names = SubKeyNames(key.get());
    }
    for (const std::wstring& name : names) {
        const std::wstring child = JoinSubKey(subKey, name);
        if (child.size() > kLongestTakeOverPath) continue;
        if (TakeOverOneKey(root, rootName, child, saved, trusteeMask, REG_OPTION_OPEN_LINK) ==
            TakeOver::kMissing)
            continue;
        TakeOverBelow(root, rootName, child, saved, trusteeMask, REG_OPTION_OPEN_LINK);
    }
}

// The key (opened with the options) and every key below it.
bool TakeOverTree(HKEY root, const std::wstring& rootName, const std::wstring& subKey,
                  SavedKeySecurityList& saved, std::uint32_t trusteeMask, DWORD options) {
    if (!MayTakeOver(subKey)) return false;
    if (TakeOverOneKey(root, rootName, subKey, saved, trusteeMask, options) != TakeOver::kDone) return false;
    TakeOverBelow(root, rootName, subKey, saved, trusteeMask, options);
    return true;
}

// Deletes the key below the parent, and with recursive every key below it first, through handles: each
// key is opened as itself (a registry link as the link, which has nothing below it) and deleted through
// its own handle, so that a link planted in the tree is deleted and the key it points to stays.
LONG DeleteKeyTree(HKEY parent, const std::wstring& name, bool recursive) noexcept {
    UniqueHKey key;
    const LONG status =
        OpenKey(parent, name, DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, key, REG_OPTION_OPEN_LINK);
    if (status != ERROR_SUCCESS) return status;
    if (recursive) {
        std::vector<std::wstring> names;
        try {
            names = SubKeyNames(key.get());
        } catch (...) {
            return ERROR_OUTOFMEMORY;
        }
        // A child that stays makes the key's own deletion fail, which is the result.
        for (const std::wstring& child : names) DeleteKeyTree(key.get(), child, true);
    }
    return DeleteOpenedKey(key.get());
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

bool EnumerateValueNames(const std::wstring& rootName, const std::wstring& subKey,
                         std::vector<std::wstring>& names) noexcept {
    names.clear();
    const bool read = Guarded([&] {
        TakenOverKeys taken;
        UniqueHKey key;
        if (OpenWithRetry(rootName, subKey, KEY_QUERY_VALUE, key, taken) != ERROR_SUCCESS) return false;
        DWORD longest = 0;
        if (RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &longest, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        // A value added meanwhile may have a longer name: the buffer grows and the listing starts over.
        std::wstring name(longest + 1, L'\0');
        for (DWORD index = 0;;) {
            DWORD length = static_cast<DWORD>(name.size());
            const LONG status =
                RegEnumValueW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_NO_MORE_ITEMS) return true;
            if (status == ERROR_MORE_DATA && name.size() < 32768) {
                name.assign(32768, L'\0');
                names.clear();
                index = 0;
                continue;
            }
            if (status != ERROR_SUCCESS) return false;
            names.emplace_back(name.data(), length);
            ++index;
        }
    });
    if (!read) names.clear();
    return read;
}

bool DeleteKey(const std::wstring& rootName, const std::wstring& subKey, bool recursive) noexcept {
    return Guarded([&] {
        const std::vector<std::wstring> paths = SubKeyPathsFromRoot(subKey);
        // An empty path names the root: deleting "everything below HKEY_CURRENT_USER" is never meant.
        if (paths.empty()) return false;
        const std::wstring& path = paths.back();
        const HKEY root = RootKeyFromName(rootName);
        TakenOverKeys taken;

        // A key that is not there needs nothing, least of all a take-over.
        const LONG status = DeleteKeyTree(root, path, recursive);
        if (status != ERROR_SUCCESS && !IsMissing(status)) {
            TakeOverTree(root, rootName, path, taken.saved(), kTrusteeAll, REG_OPTION_OPEN_LINK);
            DeleteKeyTree(root, path, recursive);
        }
        // Only a key that is really gone counts; one that merely refuses to open is still there.
        UniqueHKey key;
        return IsMissing(OpenKey(root, path, KEY_READ, key, REG_OPTION_OPEN_LINK));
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
        const std::vector<std::wstring> paths = SubKeyPathsFromRoot(subKey);
        if (paths.empty() || !MayTakeOver(paths.back())) return false;
        return TakeOverOneKey(RootKeyFromName(rootName), rootName, paths.back(), saved, trusteeMask, 0) ==
               TakeOver::kDone;
    });
}

bool TakeOverKeyTree(const std::wstring& rootName, const std::wstring& subKey, SavedKeySecurityList& saved,
                     std::uint32_t trusteeMask) noexcept {
    return Guarded([&] {
        const std::vector<std::wstring> paths = SubKeyPathsFromRoot(subKey);
        if (paths.empty()) return false;
        return TakeOverTree(RootKeyFromName(rootName), rootName, paths.back(), saved, trusteeMask, 0);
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
        const LONG status = OpenKey(root, it->subKey, access, key, it->openOptions);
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

// Registry access by root name and sub-key text, persistent against keys protected by their security.
//
// Every operation names a key by a root name ("HLM", "HCR", "HCU", "HCC", "HU" or the long names such as
// "HKEY_LOCAL_MACHINE", any letter case; anything else is the local machine) and a sub-key path. When a
// key cannot be used because of its security, the operation takes it over for the administrators, does
// its work and puts the previous security back before it returns. No operation asks for a 32-bit or
// 64-bit registry view: the system's redirection applies as to any program.
//
// Results are true on success. What an operation leaves in its outputs when it fails is said with it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "qvn/core/bytes.h"
#include "qvn/core/registry_text.h"

namespace qvn {

// Trustees that a take-over grants full access to a key. Only the first two are ever granted: Users
// and Everyone are accepted in a mask but get nothing, because a protected key opened to them (even for
// the length of one operation) lets any user rewrite what the system trusts, such as a service's image
// path.
constexpr std::uint32_t kTrusteeAdministrators = 0x1;
constexpr std::uint32_t kTrusteeLocalSystem = 0x2;
constexpr std::uint32_t kTrusteeUsers = 0x8;
constexpr std::uint32_t kTrusteeEveryone = 0x10;
constexpr std::uint32_t kTrusteeAll = 0xFFFF;

// The security a key had before a take-over changed it.
struct SavedKeySecurity {
    std::wstring rootName;
    std::wstring subKey;
    SECURITY_INFORMATION parts = 0;  // what the descriptor holds: owner, group and access list
    Bytes descriptor;                // self-relative
    DWORD openOptions = 0;           // REG_OPTION_OPEN_LINK when it is a registry link's own security
};
using SavedKeySecurityList = std::vector<SavedKeySecurity>;

// One key found by EnumerateSubKeys. The two texts and the number are kept empty and 0 by the
// enumeration; lists of keys built elsewhere use them.
struct RegistryKeyRecord {
    std::wstring rootName;
    std::wstring subKey;
    std::wstring text1;
    std::wstring text2;
    std::int32_t number = 0;
};
using RegistryKeyRecords = std::deque<RegistryKeyRecord>;

[[nodiscard]] HKEY RootKeyFromName(const std::wstring& rootName) noexcept;

// REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ data of more than 2 bytes. A multi-string reads as its strings
// separated by "\n". Any other type, or a value holding no more than its terminator, fails. The text
// and type are cleared first, so a failure leaves an empty text of type 0.
bool ReadStringValue(const std::wstring& rootName, const std::wstring& subKey, const std::wstring& valueName,
                     std::wstring& text, DWORD& type) noexcept;
// Only REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ (whose strings the text separates by "\n"). Creates the
// key when it is missing.
bool WriteStringValue(const std::wstring& rootName, const std::wstring& subKey, const std::wstring& valueName,
                      const std::wstring& text, DWORD type) noexcept;
// A 4-byte REG_DWORD. The value is cleared first, so a failure leaves 0.
bool ReadDwordValue(const std::wstring& rootName, const std::wstring& subKey, const std::wstring& valueName,
                    DWORD& value) noexcept;
bool WriteDwordValue(const std::wstring& rootName, const std::wstring& subKey, const std::wstring& valueName,
                     DWORD value) noexcept;
// True when afterwards the value is not there (also when it or its key never was).
bool DeleteValue(const std::wstring& rootName, const std::wstring& subKey,
                 const std::wstring& valueName) noexcept;
bool KeyExists(const std::wstring& rootName, const std::wstring& subKey) noexcept;
bool ValueExists(const std::wstring& rootName, const std::wstring& subKey,
                 const std::wstring& valueName) noexcept;
// The names of the key's values (the default value as an empty name), in the registry's order. False,
// with no names, when the key cannot be opened or read.
bool EnumerateValueNames(const std::wstring& rootName, const std::wstring& subKey,
                         std::vector<std::wstring>& names) noexcept;

// True when afterwards the key is not there (also when it never was; nothing is taken over then).
// Without recursive a key that has sub-keys stays. A root itself is never deleted. Registry links are
// never followed: a link (the key named, or one in the tree below it) is deleted as a link, and the key
// it points to stays.
bool DeleteKey(const std::wstring& rootName, const std::wstring& subKey, bool recursive) noexcept;

// Appends a record for every sub-key, parents before their children, with the root named in the given
// form. False, and nothing appended, when the key cannot be opened.
bool EnumerateSubKeys(const std::wstring& rootName, const std::wstring& subKey, RegistryKeyRecords& records,
                      bool recursive, RootNameForm form) noexcept;

// Makes the key accessible to the trustees of the mask when the administrators cannot fully use it,
// taking ownership for the administrators where needed: full access for them goes in front of the key's
// entries, and its denials stay. Only the key itself changes, never a key above it (opening a key does
// not ask them), and nothing at all when the key does not exist. The previous security of every key it
// changes is appended to the list, once per key. Acts only on Windows NT and for paths of at most 1,024
// characters. True when the key is accessible afterwards.
bool TakeOverKey(const std::wstring& rootName, const std::wstring& subKey, SavedKeySecurityList& saved,
                 std::uint32_t trusteeMask) noexcept;
// TakeOverKey on the key and on every key below it. A registry link below the key is taken over as
// itself and never followed.
bool TakeOverKeyTree(const std::wstring& rootName, const std::wstring& subKey, SavedKeySecurityList& saved,
                     std::uint32_t trusteeMask) noexcept;
// Writes the saved descriptors back to the keys that still exist, the most recently saved first, and
// empties the list. True when every key that still exists got its security back.
bool RestoreKeySecurity(SavedKeySecurityList& saved) noexcept;

}  // namespace qvn

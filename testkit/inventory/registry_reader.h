// Reading registry keys and values into inventory items, always in the 64-bit view of the machine so
// that the 32-bit and the 64-bit builds of the inventory see the same registry.
#pragma once

#include <windows.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testkit/inventory/json_text.h"

namespace inventory {

struct RegistryValue {
    std::wstring name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

// "REG_SZ", "REG_DWORD", ...
[[nodiscard]] std::wstring RegistryTypeName(DWORD type);
// The value's data as JSON: a string, a number, a list of strings or hexadecimal digits.
[[nodiscard]] std::string RegistryDataJson(const RegistryValue& value);
// The value's data as text for matching (strings joined by line feeds, numbers in decimal).
[[nodiscard]] std::wstring RegistryDataText(const RegistryValue& value);

class RegistryReader {
  public:
    explicit RegistryReader(ItemList& items) : items_(items) {}

    // Opens a key for reading. A key that does not exist gives false quietly; any other failure also
    // adds an error item.
    bool Open(HKEY root, const std::wstring& rootName, const std::wstring& path, HKEY* key);

    // The key's values, and the names of its subkeys.
    std::vector<RegistryValue> Values(HKEY key);
    std::vector<std::wstring> SubKeys(HKEY key);
    bool Value(HKEY key, const std::wstring& name, RegistryValue& value);

    // The key, then each of its values, then its subkeys the same way (when recursive). The owner of each
    // value may differ from the key's: valueOwner, when given, names it from the value's name, and an
    // empty name leaves the value out.
    void AddKeyTree(HKEY root, const std::wstring& rootName, const std::wstring& path,
                    const std::wstring& owner, bool managed = false, bool recursive = true,
                    const std::function<std::wstring(const std::wstring&)>& valueOwner = {});
    // One value when it exists.
    void AddValue(HKEY root, const std::wstring& rootName, const std::wstring& path, const std::wstring& name,
                  const std::wstring& owner, bool managed = false);
    // An item for a value already read.
    void AddValueItem(const std::wstring& keyText, const RegistryValue& value, const std::wstring& owner,
                      bool managed);

  private:
    ItemList& items_;
    std::set<std::wstring> listed_;  // keys and values already listed, lower case
};

}  // namespace inventory

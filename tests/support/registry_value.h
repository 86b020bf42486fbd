// A registry value read as the system stores it, for tests that check what product code wrote without
// going through the product's own registry tool.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;

    // The data as UTF-16 characters, every one of them: the terminating and separating nulls stay.
    std::wstring Characters() const;
};

// The value `name` of `root\subKey`, or nothing when the key or the value is missing. `view` may add
// KEY_WOW64_64KEY or KEY_WOW64_32KEY to the access. Nothing in the data is expanded or trimmed.
std::optional<RegistryValue> ReadRegistryValue(HKEY root, const std::wstring& subKey,
                                               const std::wstring& name, REGSAM view = 0);

}  // namespace testsupport

/*
 * Reads registry values as stored, for tests. ReadRegistryValue opens the key for querying in the
 * requested view, then queries the value into a buffer grown to the size the system reports, and
 * Characters reinterprets the bytes as UTF-16.
 */
#include "tests/support/registry_value.h"

#include <cstring>

#include "qvn/win/unique_handle.h"

namespace testsupport {

std::wstring RegistryValue::Characters() const {
    // Integer division drops an odd trailing byte, so 7 bytes give 3 characters.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty()) std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    return text;
}

std::optional<RegistryValue> ReadRegistryValue(HKEY root, const std::wstring& subKey,
                                               const std::wstring& name, REGSAM view) {
    qvn::UniqueHKey key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | view, key.Put()) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    RegistryValue value;
    // Another process may change the value between asking its size and reading it: ask again until the
    // buffer fits.
    for (int attempt = 0; attempt < 8; ++attempt) {
        DWORD size = static_cast<DWORD>(value.data.size());
        const LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &value.type,
                                                value.data.empty() ? nullptr : value.data.data(), &size);
        // Success counts only when a real buffer held the data. A null-buffer query also succeeds
        // but only reports the size, while a size of 0 is a value with no data.
        if (status == ERROR_SUCCESS && (size == 0 || (!value.data.empty() && size <= value.data.size()))) {
            value.data.resize(size);
            return value;
        }
        // Any error other than a buffer that was too small, such as a missing value, ends the read
        // with nothing.
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA) return std::nullopt;
        value.data.resize(size);
    }
    return std::nullopt;
}

}  // namespace testsupport

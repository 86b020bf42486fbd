/*
 * Turns registry keys and values into JSON items appended to a caller's item list. AddKeyTree
 * walks a key depth-first with an explicit stack, adding an item for each key and for each value.
 * AddValue adds a single value. Both go through Open, which turns unexpected open failures into
 * error items, and through listed_, which stops a key or value from being listed twice during the
 * reader's life, whatever its letter case. The free functions render a value's bytes by type, as
 * JSON or as text for matching, with hexadecimal for other types or wrong sizes.
 */
#include "testkit/inventory/registry_reader.h"

#include <cstdio>
#include <cstring>

#include "qvn/core/multi_string.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"

namespace inventory {
namespace {

// Deep trees (a class key with many verbs, a service's Enum subkeys) stay readable at this depth.
constexpr int kMaxDepth = 8;

// An empty path names the root itself; KeyText("HKLM", "Software\X") gives "HKLM\Software\X".
std::wstring KeyText(const std::wstring& rootName, const std::wstring& path) {
    return path.empty() ? rootName : rootName + L"\\" + path;
}

std::wstring StringData(const std::vector<BYTE>& data) {
    std::wstring text = qvn::Utf16LeToWide(qvn::ByteSpan(data.data(), data.size()));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

std::vector<std::wstring> MultiStringData(const std::vector<BYTE>& data) {
    std::vector<std::wstring> strings;
    for (const std::u16string& units : qvn::SplitMultiStringUnits(qvn::ByteSpan(data.data(), data.size()))) {
        strings.push_back(qvn::Utf16ToWide(units));
    }
    // The closing NUL of well-formed data shows as a last empty string.
    if (!strings.empty() && strings.back().empty()) strings.pop_back();
    return strings;
}

}  // namespace

std::wstring RegistryTypeName(DWORD type) {
    switch (type) {
        case REG_NONE:
            return L"REG_NONE";
        case REG_SZ:
            return L"REG_SZ";
        case REG_EXPAND_SZ:
            return L"REG_EXPAND_SZ";
        case REG_BINARY:
            return L"REG_BINARY";
        case REG_DWORD:
            return L"REG_DWORD";
        case REG_MULTI_SZ:
            return L"REG_MULTI_SZ";
        case REG_QWORD:
            return L"REG_QWORD";
        default:
            // Other types show their number in decimal, e.g. "type 8".
            return L"type " + std::to_wstring(type);
    }
}

std::string RegistryDataJson(const RegistryValue& value) {
    switch (value.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return JsonString(StringData(value.data));
        case REG_DWORD:
            // A number is shown only when the size matches exactly; a REG_DWORD holding three
            // bytes falls through to the hexadecimal form.
            if (value.data.size() == 4) {
                DWORD number = 0;
                // memcpy copies the bytes in host order without needing an aligned read.
                std::memcpy(&number, value.data.data(), 4);
                return std::to_string(number);
            }
            break;
        case REG_QWORD:
            if (value.data.size() == 8) {
                unsigned long long number = 0;
                std::memcpy(&number, value.data.data(), 8);
                return std::to_string(number);
            }
            break;
        case REG_MULTI_SZ: {
            std::string list = "[";
            const std::vector<std::wstring> strings = MultiStringData(value.data);
            for (std::size_t i = 0; i < strings.size(); ++i) {
                if (i != 0) list.push_back(',');
                list += JsonString(strings[i]);
            }
            return list + "]";
        }
        default:
            break;
    }
    // Bytes become two upper-case digits each with no separator, so 01 AB gives "01AB"; no data
    // gives an empty string.
    std::wstring hex;
    for (const BYTE byte : value.data) {
        wchar_t digits[4];
        // Four characters hold two digits and the terminating NUL.
        std::swprintf(digits, 4, L"%02X", byte);
        hex += digits;
    }
    return JsonString(hex);
}

std::wstring RegistryDataText(const RegistryValue& value) {
    switch (value.type) {
        case REG_SZ:
        case REG_EXPAND_SZ:
            return StringData(value.data);
        case REG_MULTI_SZ: {
            std::wstring text;
            // Each string ends in a line feed, so ["a", "b"] gives "a\nb\n" and an empty list
            // gives "".
            for (const std::wstring& line : MultiStringData(value.data)) text += line + L"\n";
            return text;
        }
        default: {
            const std::string json = RegistryDataJson(value);
            // Numbers come out in decimal; any other type gives its JSON form as text.
            return qvn::Utf8ToWide(json);
        }
    }
}

bool RegistryReader::Open(HKEY root, const std::wstring& rootName, const std::wstring& path, HKEY* key) {
    // On success the caller owns the opened handle in key.
    const LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key);
    if (status == ERROR_SUCCESS) return true;
    // A key that does not exist is normal and stays quiet; any other failure, such as denied
    // access, is reported with its status code.
    if (status != ERROR_FILE_NOT_FOUND && status != ERROR_PATH_NOT_FOUND) {
        items_.push_back(
            ErrorItem(L"cannot open " + KeyText(rootName, path) + L": error " + std::to_wstring(status)));
    }
    return false;
}

std::vector<RegistryValue> RegistryReader::Values(HKEY key) {
    std::vector<RegistryValue> values;
    DWORD maxName = 0;
    DWORD maxData = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &maxName,
                         &maxData, nullptr, nullptr) != ERROR_SUCCESS) {
        return values;
    }
    // RegQueryInfoKeyW reports the longest name in characters without its NUL, so the extra room
    // covers the terminator.
    std::vector<wchar_t> name(maxName + 2);
    std::vector<BYTE> data(maxData + 2);
    for (DWORD index = 0;; ++index) {
        // Both lengths are in/out, so they are reset before each call; the name's length is in
        // characters and the data's in bytes.
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = REG_NONE;
        const LSTATUS status =
            RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength);
        if (status == ERROR_MORE_DATA) {
            // Another program grew a value meanwhile: read it with room enough.
            name.resize(name.size() * 2 + 256);
            data.resize(data.size() * 2 + 1024);
            // The same index is retried after growing the buffers; at index 0 the unsigned
            // decrement wraps, and the loop's increment brings it back to 0.
            --index;
            continue;
        }
        // ERROR_NO_MORE_ITEMS ends the list normally; any other error also ends it, keeping the
        // values read so far.
        if (status != ERROR_SUCCESS) break;
        RegistryValue value;
        value.name.assign(name.data(), nameLength);
        value.type = type;
        value.data.assign(data.begin(), data.begin() + dataLength);
        values.push_back(std::move(value));
    }
    return values;
}

std::vector<std::wstring> RegistryReader::SubKeys(HKEY key) {
    std::vector<std::wstring> names;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        // 256 characters covers the registry's limit of 255 for a key name; an enumeration error
        // ends the list early.
        DWORD length = 256;
        if (RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, length);
    }
    return names;
}

bool RegistryReader::Value(HKEY key, const std::wstring& name, RegistryValue& value) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    // The first call only asks for the size. If the value grows before the second call, that call
    // fails and false is returned.
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    std::vector<BYTE> data(size + 2);
    DWORD length = size;
    if (RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &length) != ERROR_SUCCESS)
        return false;
    // Only the bytes actually returned are kept.
    data.resize(length);
    value.name = name;
    value.type = type;
    value.data = std::move(data);
    return true;
}

void RegistryReader::AddValueItem(const std::wstring& keyText, const RegistryValue& value,
                                  const std::wstring& owner, bool managed) {
    // The key text and value name are joined by a line feed and lower-cased. A value reached twice
    // is listed once, with the first owner and managed flag.
    if (!listed_.insert(qvn::AsciiLowerCase(keyText + L"\n" + value.name)).second) return;
    JsonObject item;
    item.Text("key", keyText)
        .Text("value", value.name)
        .Text("type", RegistryTypeName(value.type))
        .Raw("data", RegistryDataJson(value))
        .Text("owner", owner);
    if (managed) item.Boolean("managed", true);
    items_.push_back(item.Json());
}

void RegistryReader::AddKeyTree(HKEY root, const std::wstring& rootName, const std::wstring& path,
                                const std::wstring& owner, bool managed, bool recursive,
                                const std::function<std::wstring(const std::wstring&)>& valueOwner) {
    struct Pending {
        std::wstring path;
        int depth;
    };
    // An explicit stack of pending paths, whose depth counts from the starting path, avoids
    // recursion.
    std::vector<Pending> stack{{path, 0}};
    while (!stack.empty()) {
        const Pending current = stack.back();
        stack.pop_back();
        qvn::UniqueHKey key;
        // A key that cannot be opened is skipped together with its subtree.
        if (!Open(root, rootName, current.path, key.Put())) continue;
        const std::wstring keyText = KeyText(rootName, current.path);
        // The key's item has null value, type and data, marking it as a key. It is listed once,
        // but its values are still read on each visit and are filtered by AddValueItem.
        if (listed_.insert(qvn::AsciiLowerCase(keyText)).second) {
            JsonObject item;
            item.Text("key", keyText).Null("value").Null("type").Null("data").Text("owner", owner);
            if (managed) item.Boolean("managed", true);
            items_.push_back(item.Json());
        }
        for (const RegistryValue& value : Values(key.get())) {
            // A valueOwner returning "" leaves that value out; without valueOwner every value
            // takes the key's owner.
            const std::wstring thisOwner = valueOwner ? valueOwner(value.name) : owner;
            if (!thisOwner.empty()) AddValueItem(keyText, value, thisOwner, managed);
        }
        // Without recursion only the first key is read; at kMaxDepth a key's values are listed but
        // its subkeys are not.
        if (!recursive || current.depth >= kMaxDepth) continue;
        std::vector<std::wstring> children = SubKeys(key.get());
        // The stack takes them in reverse so that they come out in the registry's order.
        for (auto child = children.rbegin(); child != children.rend(); ++child) {
            stack.push_back({current.path + L"\\" + *child, current.depth + 1});
        }
    }
}

void RegistryReader::AddValue(HKEY root, const std::wstring& rootName, const std::wstring& path,
                              const std::wstring& name, const std::wstring& owner, bool managed) {
    qvn::UniqueHKey key;
    // A missing key or value adds nothing.
    if (!Open(root, rootName, path, key.Put())) return;
    RegistryValue value;
    if (Value(key.get(), name, value)) AddValueItem(KeyText(rootName, path), value, owner, managed);
}

}  // namespace inventory

// The NAME=VALUE data file that a stand-in module keeps beside itself to be told its answers. It is read
// at every call, so that tests can change the answers between calls.
#pragma once

#include <windows.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "qvn/win/unique_handle.h"
#include "testkit/common/name_value_lines.h"

namespace testkit {

// The file's path: the named file in the module's own folder.
inline std::wstring ModuleDataFilePath(HMODULE module, const wchar_t* fileName) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring folder(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = folder.find_last_of(L'\\');
    folder.resize(slash == std::wstring::npos ? 0 : slash + 1);
    return folder + fileName;
}

// The file's entries; nothing when there is no such file.
inline std::optional<std::map<std::wstring, std::wstring>> ReadModuleDataFile(HMODULE module,
                                                                              const wchar_t* fileName) {
    qvn::UniqueFile file{CreateFileW(ModuleDataFilePath(module, fileName).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                     nullptr)};
    if (!file) return std::nullopt;
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
    std::map<std::wstring, std::wstring> entries;
    ForEachNameValueLine(bytes, [&entries](std::wstring name, std::wstring value) {
        entries[std::move(name)] = std::move(value);
    });
    return entries;
}

}  // namespace testkit

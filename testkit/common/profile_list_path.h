// The path below each user profile that a list variable of the path table names. A list entry is either a
// plain path below the profile ("AppData\Roaming\...") or "CSIDL,PATH": the user's shell folder of that
// number, placed in every profile as this machine lays out the current user's profile ("AppData\Roaming"
// for CSIDL_APPDATA from Vista on, "Application Data" on Windows XP), with PATH below it. For the stand-in
// path module and the inventory, which must find the same folders.
#pragma once

#include <windows.h>
#include <shlobj.h>

#include <cwctype>
#include <string>

#include "qvn/core/text_encoding.h"

namespace testkit {

// The path below every profile for a list entry; empty when the entry names a shell folder that does not
// lie inside the current user's profile on this machine.
inline std::wstring ProfileListPath(const std::wstring& entry) {
    std::size_t digits = 0;
    while (digits < entry.size() && digits < 4 && std::iswdigit(entry[digits])) ++digits;
    if (digits == 0 || digits >= entry.size() || entry[digits] != L',') return entry;
    const int csidl = std::stoi(entry.substr(0, digits));
    const std::wstring below = entry.substr(digits + 1);
    wchar_t profile[MAX_PATH] = {};
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile)) ||
        FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, folder))) {
        return std::wstring();
    }
    const std::wstring profileText(profile);
    const std::wstring folderText(folder);
    if (profileText.empty() || folderText.size() <= profileText.size() + 1 ||
        folderText[profileText.size()] != L'\\' ||
        !qvn::EqualsIgnoreAsciiCase(folderText.substr(0, profileText.size()), profileText)) {
        return std::wstring();
    }
    std::wstring path = folderText.substr(profileText.size() + 1);
    if (!below.empty()) path += L"\\" + below;
    return path;
}

}  // namespace testkit

// The text side of registry access: root names, sub-key paths and multi-string data.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

enum class RegistryRoot { kClassesRoot, kLocalMachine, kCurrentConfig, kCurrentUser, kUsers };

// The short root names, as the product's code hands them to the registry tool.
inline constexpr wchar_t kClassesRootName[] = L"HCR";
inline constexpr wchar_t kMachineRootName[] = L"HLM";
inline constexpr wchar_t kCurrentConfigRootName[] = L"HCC";
inline constexpr wchar_t kUserRootName[] = L"HCU";
inline constexpr wchar_t kUsersRootName[] = L"HU";

// How a root is written in key records: "HLM" or "HKEY_LOCAL_MACHINE".
enum class RootNameForm : std::uint32_t { kShort = 0, kLong = 1 };

// Short ("HLM") or long ("HKEY_LOCAL_MACHINE") names, ASCII letters in any case. Any other name means
// the local machine.
[[nodiscard]] RegistryRoot RegistryRootFromName(std::wstring_view name) noexcept;
[[nodiscard]] std::wstring_view RegistryRootName(RegistryRoot root, RootNameForm form) noexcept;

// The keys from the root down to the key itself: "A\\B\\C" gives "A", "A\\B", "A\\B\\C". Empty
// components (leading, trailing or doubled separators) are left out, so the last path is the key in its
// plain form. An empty result means the path names the root itself.
[[nodiscard]] std::vector<std::wstring> SubKeyPathsFromRoot(std::wstring_view subKey);

// "parent\\name", or the name alone directly under the root.
[[nodiscard]] std::wstring JoinSubKey(std::wstring_view parent, std::wstring_view name);

// A string value's data as text: up to the first NUL, or all of it when it has no terminator.
[[nodiscard]] std::wstring StringDataToText(std::wstring_view data);

// Multi-string data as one text whose strings are separated by "\n". The list ends at its closing empty
// string; data that lacks its terminators is read to its end.
[[nodiscard]] std::wstring MultiStringDataToText(std::wstring_view data);

// The reverse: each "\n" separates two strings, and the data ends with the closing double NUL. Empty
// strings are left out: every reader takes the first one for the end of the list and would lose the
// strings after it.
[[nodiscard]] std::wstring TextToMultiStringData(std::wstring_view text);

}  // namespace qvn

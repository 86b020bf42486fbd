// Whether a name that the product's data gives selects something of the product's own. The uninstaller
// runs with every right and acts on these names outside the product (a registry key it deletes with
// everything below it, a service it stops and deletes, a rule name it hands to netsh), so a name that
// does not pass is refused rather than trusted.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvn {

// A product registry key lies at least one level below the maker's key "SOFTWARE\<maker>", or below its
// 32-bit twin "SOFTWARE\WOW6432Node\<maker>". Names compare ignoring ASCII case; empty components
// (doubled, leading or trailing separators) do not count, and "." or ".." components are refused.
[[nodiscard]] bool IsKeyBelowMakerKey(std::wstring_view key, std::wstring_view makerName);

// A firewall rule name that netsh takes as a name: not empty (nor only blanks), no quotation mark (it
// would end the quoting and add arguments of its own), and not "all" in any letter case, which netsh
// reads as every rule.
[[nodiscard]] bool IsNetshRuleName(std::wstring_view name);

// The product's own file extension, without its full stop, as the association uses it: it becomes the
// class key "." + extension and the names of the class keys extension + "file" and extension +
// "_auto_file", which the association deletes. Only 1 to 32 ASCII letters, digits, '_' and '-' pass (no
// separator that would reach other keys, no full stop, nothing Windows reads in another way), and never
// one of the types that Windows itself runs, scripts or opens ("exe" would take "exefile" away from every
// program), in any letter case.
[[nodiscard]] bool IsProductExtensionName(std::wstring_view extension);

// The program or driver file that a service's image path names, as one canonical full path: the text
// within leading quotation marks, or the whole text when it has none; "\SystemRoot\", "%SystemRoot%\"
// and paths relative to the Windows folder ("System32\drivers\x.sys") resolved against the Windows
// folder; "\??\" dropped. Nothing when the text names no drive or share path, or holds any other
// environment variable.
[[nodiscard]] std::optional<std::wstring> ServiceImageFile(std::wstring_view imagePath,
                                                           std::wstring_view windowsFolder);

// What the product owns among the services: the folders its programs and drivers live in, the system's
// drivers folder with the file names of the product's drivers there, and the management agent's program
// with the name of the agent's folder (which an earlier version may have kept elsewhere).
struct ProductImageRules {
    std::vector<std::wstring> folders;
    std::wstring driversFolder;
    std::vector<std::wstring> driverFileNames;
    std::wstring agentFileName;
    std::wstring agentFolderName;
};

// Whether the service's image path names a file of the product: one inside one of its folders (drive
// roots and share roots never count), one of its driver files directly in the drivers folder, or its
// agent program directly in a folder of the agent's folder name.
[[nodiscard]] bool IsProductServiceImage(std::wstring_view imagePath, std::wstring_view windowsFolder,
                                         const ProductImageRules& rules);

}  // namespace qvn

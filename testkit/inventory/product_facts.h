// What the inventory needs to know about the installed stand-in product: its names (from the script data
// and the path module's table), where it was installed, its product type and its trap folder name.
//
// The installer of the sandbox leaves copies of "script.scd" and "ptl.dat" and an "install.ini" in
// C:\ProgramData\QelvoTestkit\install\, so the facts stay known after the product itself is gone:
//
//     [Install]
//     ProductFolder=C:\Program Files\Qelvo
//     ProductType=1
//     ProductName=Qelvo
//     TrapName=$QelvoTrap
//     Drives=C:,D:,E:
//
// Every key is optional; a missing one is taken from the machine (the "RootDir" value, the product's
// configuration stores) while they are still there.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace inventory {

struct Options {
    std::wstring installFolder = L"C:\\ProgramData\\QelvoTestkit\\install";
    std::wstring scriptFile;     // --scd: overrides the install folder's copy
    std::wstring pathTableFile;  // --ptl: overrides the install folder's copy
    std::wstring journalFile;    // --journal: overrides QV_JOURNAL and the default journal
    std::wstring productFolder;  // --product-folder: overrides install.ini and the registry
};

// NAME=VALUE lines grouped by "[Section]" (blank lines and lines starting with ';' or '#' skipped).
// Names and values are trimmed of blanks; the first entry of a name wins.
using IniSections = std::map<std::wstring, std::map<std::wstring, std::wstring>>;
[[nodiscard]] IniSections ParseIniText(const std::wstring& text);

// The whole file as wide text (UTF-8, a BOM allowed); false when it cannot be read.
[[nodiscard]] bool ReadUtf8File(const std::wstring& path, std::wstring& text);

class ProductFacts {
  public:
    // Reads the install folder, the script data and the path table; problems land in Problems().
    void Load(const Options& options);

    // A script data value ("" when missing).
    [[nodiscard]] std::wstring Script(const std::wstring& section, const std::wstring& key) const;
    // Path variables as the stand-in path module resolves them ("" when unknown).
    [[nodiscard]] std::wstring WindowsFolder(const std::wstring& name) const;
    [[nodiscard]] std::wstring ProductSubfolder(const std::wstring& name) const;
    [[nodiscard]] std::wstring Subfolder(const std::wstring& base, const std::wstring& name) const;
    [[nodiscard]] std::wstring FileName(const std::wstring& name) const;
    // One folder per user profile for a list variable.
    [[nodiscard]] std::vector<std::wstring> ListFolders(const std::wstring& name) const;

    [[nodiscard]] bool HaveScript() const { return !script_.empty(); }
    [[nodiscard]] bool HavePathTable() const { return !pathTable_.empty(); }

    std::wstring productFolder;
    std::wstring productName;        // the configuration's product name: uninstall entry and Run value
    std::wstring scriptProductName;  // the script data's product name: firewall rules
    long productType = 0;
    std::wstring trapName;
    std::vector<std::wstring> extraDrives;  // "D:" ... from install.ini, added to the drives seen
    std::wstring scriptSource;              // which files the names came from
    std::wstring pathTableSource;
    std::wstring installIniSource;
    std::vector<std::wstring> problems;

  private:
    IniSections script_;
    IniSections pathTable_;
};

// Text helpers shared by the collectors.
[[nodiscard]] bool StartsWithFolder(const std::wstring& path, const std::wstring& folder);
[[nodiscard]] bool ContainsIgnoreCase(const std::wstring& text, const std::wstring& part);
[[nodiscard]] std::wstring LastComponent(const std::wstring& path);
[[nodiscard]] std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

}  // namespace inventory

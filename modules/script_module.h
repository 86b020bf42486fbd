// The product's script data: name/value pairs grouped in sections ("CommonData", "AgentSrv", "Type", ...)
// that name the product's services, drivers, registry key, mutex and module types.
//
// They come from the product's script module "script.dll" running "script.scd", in one of two styles:
// the module hands the pairs of one section back one by one ("own pairs"), or it publishes every section
// in the process's shared script data map "QVScriptDataMap_<pid>". The map is copied into the process's
// own memory at once and the copy serves every later section without loading the module again. A map
// of that name that exists before the module was asked to publish, or that another account owns, was
// made by someone else and is never used: the script data is then missing, which is logged. Keys and
// section names are found regardless of letter case.
#pragma once

#include <map>
#include <string>

class ScriptModule {
  public:
    // Loads the section. The module is taken from the given folder when useGivenFolder is set, otherwise
    // from the product folder (see the implementation). A module that is missing, not signed by the
    // maker or fails leaves the section empty.
    explicit ScriptModule(const std::wstring& section, const std::wstring& folder = std::wstring(),
                          bool useGivenFolder = false) noexcept;

    // The value of the key. False when the section has no such key; in the shared map an empty value
    // counts as absent too.
    bool GetString(const std::wstring& key, std::wstring& value) const noexcept;

    // The value read as a decimal number (text that is no number gives 0). False when GetString is.
    bool GetNumber(const std::wstring& key, unsigned long& value) const noexcept;

    [[nodiscard]] bool UsesOwnPairs() const noexcept { return usesOwnPairs_ != 0; }

  private:
    void Load(const std::wstring& section, const std::wstring& folder, bool useGivenFolder);

    int usesOwnPairs_ = 0;
    std::map<std::wstring, std::wstring> pairs_;
    std::wstring section_;
};

// The name of this process's script data map, "QVScriptDataMap_<pid>".
std::wstring ScriptDataMapName();

// Seam for tests: forgets the process-wide copy of the script data map and lets the map go, as a new
// process would start.
// Call only while no other thread uses script data.
void ReleaseScriptDataMapForTesting() noexcept;

// The connector to the product's Security Center helper module ("WSCHELPER_V140_MODULE" in "UTIL_FOLDER").
// The caller resolves the module's path and passes it.
#pragma once

#include <string>

#include "modules/connector.h"

class WscHelperConnector : public ModuleConnector {
  public:
    WscHelperConnector() noexcept;
    // Gives the module back when it is still held.
    ~WscHelperConnector();

    // 1 when the module loaded from the path (only when signed by the maker), with its 18 names bound;
    // 0 before Windows XP, where there is no Security Center, and when the module does not load. A module
    // still held from an earlier load is given back first.
    int Load(const std::wstring& path) noexcept;
    // Frees the module and clears every entry point.
    void Unload() noexcept;

    // "IsSupportedOS"(): 1 when the helper supports this Windows; 0 when the export is missing.
    int IsSupportedOS() noexcept;
    // "InstallProtectedService"(name, display name, description, program path); 0 when missing.
    int InstallProtectedService(const std::wstring& name, const std::wstring& displayName,
                                const std::wstring& description, const std::wstring& programPath) noexcept;
};

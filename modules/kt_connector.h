// The connector to the product's install and uninstall report module ("KT_MODULE" in "UTIL_FOLDER").
#pragma once

#include "modules/connector.h"

class KTConnector : public ModuleConnector {
  public:
    KTConnector() noexcept;
    // When loaded: "Uninitialize"(0) if bound, then the module is freed.
    virtual ~KTConnector();

    // 1 at once when loaded. Otherwise loads the module, binds its exports and starts it with
    // "Initialize"(module token, 0, 0); a non-zero answer marks it loaded and gives 1. A module without the
    // maker's signature is not loaded and gives 0; one that does not load, lacks "Initialize" or refuses is
    // freed again and gives 0.
    int Load() noexcept;
    // The same from a path the caller resolved; for tests.
    int LoadFromPath(const std::wstring& path) noexcept;

    // Frees the module and clears every entry point.
    void Unload() noexcept;
    // Ends a successful load: "Uninitialize"(0) if bound, unload, clear the loaded flag.
    void Finish() noexcept;

    // The report calls; each answers 0 when its export is missing.
    int SendUninstallInfo() noexcept;
    int SendInstallInfo() noexcept;

  private:
    int StartLoaded() noexcept;
};

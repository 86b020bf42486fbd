// The connector to the product's firewall control module ("FIREWALL_CONTROL_MODULE" in
// "REALTIME_WATCH_FOLDER"), used to withdraw the product's own firewall at removal.
#pragma once

#include <string>

#include "modules/connector.h"

class FirewallModuleConnector : public ModuleConnector {
  public:
    FirewallModuleConnector() noexcept;
    // Gives the module back when it is still held.
    ~FirewallModuleConnector();

    // Non-zero at once when the module is held. Otherwise resolves it, loads it (only when signed by the
    // maker) and binds its 7 names; non-zero when the module loaded.
    int Load() noexcept;
    // The same from a path the caller resolved; for tests.
    int LoadFromPath(const std::wstring& path) noexcept;
    void Unload() noexcept;

    // The removal calls, each made only when its export is bound: "UninstInitialize"(module token),
    // "UninstallFW"(), "UninstUninitialize"().
    void UninstInitialize(const std::wstring& moduleToken) noexcept;
    void UninstallFW() noexcept;
    void UninstUninitialize() noexcept;
};

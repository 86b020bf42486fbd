// The loader of the product's early-launch driver control library ("FILE_ELAM_CONTROL" in
// "REALTIME_WATCH_FOLDER"). The caller resolves the library's path and passes it.
#pragma once

#include <string>

#include "modules/connector.h"
#include "modules/elam_control_interface.h"

class ElamControlLoader : public ModuleConnector {
  public:
    ElamControlLoader() noexcept;
    // Gives the library back when it is still held.
    ~ElamControlLoader();

    // Loads the library (only when signed by the maker) and asks it for its "ElamInstance" interface.
    // Null when the path is empty, the library does not load, lacks "DrlElamControlGetInstance" or hands
    // out no interface; the library is then given back at once.
    drl::ElamControlInterface* Load(const std::wstring& path) noexcept;
    // Frees the library; the interface is gone with it.
    void Unload() noexcept;

  private:
    drl::ElamControlInterface* instance_ = nullptr;
};

#include "app/single_instance_guard.h"

#include "modules/path_module.h"

namespace app {

int AcquireSingleInstance(HANDLE& handle) noexcept {
    handle = nullptr;
    // UNFINISHED: the guard's mutex name comes from the script data's "UNINSTALL_MUTEX_NAME" and is
    // recorded in the data configuration; neither connector is built yet. Without a base name the guard
    // refuses, so no guarded mode runs until it exists.
    return 0;
}

void ReleaseSingleInstance() noexcept {
    if (!PathModule::IsReady()) PathModule::Initialize(1, std::wstring());
    // UNFINISHED: clearing "uninstallMutexName" in the data configuration needs the configuration
    // module's connector, which is not built yet.
}

}  // namespace app

#include "app/self_removal.h"

#include "engine/install_control.h"

namespace app {

void WriteAndStartSelfRemovalBatch(InstallControl& /*engine*/) noexcept {
    // UNFINISHED: the self-removal batch ("unins000.bat", its delete loop and its suspended, hidden,
    // idle-priority start) is built by its own work item. Until then nothing is written or started, and
    // the program's file stays after the run.
}

}  // namespace app

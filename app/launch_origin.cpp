// The launch-origin check: removal runs only when an allowed program started the uninstaller.
#include "engine/engine_internal.h"
#include "engine/install_control.h"

bool InstallControl::CheckLaunchOrigin() noexcept {
    engine::NoteStep(L"CheckLaunchOrigin");
    // UNFINISHED: the launch-origin check needs the process-monitor module. Without it the check fails,
    // as it does on a machine where the module is missing, and no removal runs unchecked.
    return false;
}

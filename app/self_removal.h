// The uninstaller's own removal after a finished run.
#pragma once

class InstallControl;

namespace app {

// Writes the self-removal batch beside the program and starts it hidden, so that it deletes the program
// once this process has ended.
void WriteAndStartSelfRemovalBatch(InstallControl& engine) noexcept;

}  // namespace app

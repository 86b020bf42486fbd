// Removal of what the product put on disk: the install record's folders and files, the management
// agent's folders, the decoy folders on every drive, and the data folders of the install preparation.
#include "engine/engine_internal.h"
#include "engine/install_control.h"

using engine::NoteStep;

// UNFINISHED: these steps are built by the product-files work; until then each does nothing.
void InstallControl::DeleteProductFile() noexcept { NoteStep(L"DeleteProductFile"); }
void InstallControl::DeleteAgentSrvFile() noexcept { NoteStep(L"DeleteAgentSrvFile"); }
void InstallControl::DeleteRansomwareTrap() noexcept { NoteStep(L"DeleteRansomwareTrap"); }
void InstallControl::DeleteUpdateFolder() noexcept { NoteStep(L"DeleteUpdateFolder"); }
void InstallControl::PrepareDataFolders() noexcept { NoteStep(L"PrepareDataFolders"); }

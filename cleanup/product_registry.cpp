// The product's uninstall entry, its Run value and its product registry key.
#include "engine/engine_internal.h"
#include "engine/install_control.h"

using engine::NoteStep;

// UNFINISHED: these steps are built by the registry work; until then each does nothing.
void InstallControl::ControlPanelInfo(int) noexcept { NoteStep(L"ControlPanelInfo"); }
void InstallControl::CompleteUninstallEntry() noexcept { NoteStep(L"CompleteUninstallEntry"); }
void InstallControl::ProductKeyInfo(int) noexcept { NoteStep(L"ProductKeyInfo"); }
void InstallControl::ProductRegistryInfo() noexcept { NoteStep(L"ProductRegistryInfo"); }
void InstallControl::DeleteRunInfo() noexcept { NoteStep(L"DeleteRunInfo"); }
void InstallControl::DeleteProductState() noexcept { NoteStep(L"DeleteProductState"); }

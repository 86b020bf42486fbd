// The product's services and drivers: the steps that remove them (and register them at install time),
// the boot-time native application and the files in the system folders.
#include "engine/engine_internal.h"
#include "engine/install_control.h"

using engine::NoteStep;

// UNFINISHED: these steps are built by the service and driver work; until then each does nothing.
void InstallControl::DeleteBootExecute() noexcept { NoteStep(L"DeleteBootExecute"); }
void InstallControl::UnloadRealtimeDriver() noexcept { NoteStep(L"UnloadRealtimeDriver"); }
std::uint32_t InstallControl::ServiceRemove(const std::wstring&) noexcept {
    NoteStep(L"ServiceRemove");
    return 0;
}
void InstallControl::RemoveSafeBoot(const std::wstring&) noexcept { NoteStep(L"RemoveSafeBoot"); }
void InstallControl::UninstallDriver() noexcept { NoteStep(L"UninstallDriver"); }
void InstallControl::RemoveSystem32Files(int create) noexcept {
    NoteStep(create != 0 ? L"RemoveSystem32Files(1)" : L"RemoveSystem32Files(0)");
}
void InstallControl::AdjustAgentService() noexcept { NoteStep(L"AdjustAgentService"); }
void InstallControl::RegisterProductServices() noexcept { NoteStep(L"RegisterProductServices"); }

// Stopping the product before it is removed: its programs are ended and its services are told to stop
// through the product's connection module.
#include "engine/engine_internal.h"
#include "engine/install_control.h"

using engine::NoteStep;

// UNFINISHED: these steps are built by the process-stopping work; until then each does nothing.
void InstallControl::KillAllProcess(int all) noexcept {
    NoteStep(all != 0 ? L"KillAllProcess(1)" : L"KillAllProcess(0)");
}
std::uint32_t InstallControl::StopAgentService(const std::wstring&) noexcept {
    NoteStep(L"StopAgentService");
    return 0;
}
std::uint32_t InstallControl::StopUpdateService(const std::wstring&) noexcept {
    NoteStep(L"StopUpdateService");
    return 0;
}
std::uint32_t InstallControl::StopRealTimeService(const std::wstring&) noexcept {
    NoteStep(L"StopRealTimeService");
    return 0;
}
std::uint32_t InstallControl::StopSecurityCenterHelperService(const std::wstring&) noexcept {
    NoteStep(L"StopSecurityCenterHelperService");
    return 0;
}
void InstallControl::UnloadConnectionModule() noexcept { NoteStep(L"UnloadConnectionModule"); }

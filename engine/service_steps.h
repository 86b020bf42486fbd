// The product's services and drivers: the boot-execute entry, the real-time driver, the removal of
// services and their safe-boot entries, the driver files in the system folder, and the registration of
// the services at install.
#pragma once

#include <cstdint>
#include <string>

#include "context/step_context.h"

namespace engine {

void DeleteBootExecute(StepContext& context) noexcept;
void UnloadRealtimeDriver(StepContext& context) noexcept;
std::uint32_t ServiceRemove(StepContext& context, const std::wstring& name) noexcept;
void RemoveSafeBoot(StepContext& context, const std::wstring& name) noexcept;
void UninstallDriver(StepContext& context) noexcept;
void RemoveSystem32Files(StepContext& context, int create) noexcept;
void RegisterProductServices(StepContext& context) noexcept;
void AdjustAgentService(StepContext& context) noexcept;

}  // namespace engine

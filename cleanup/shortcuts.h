// The product's shell shortcuts: 1 creates them, 0 deletes them.
#pragma once

#include "context/step_context.h"

namespace cleanup {

void DesktopIcon(engine::StepContext& context, int create) noexcept;
void StartupIcon(engine::StepContext& context, int create) noexcept;
void QuickLaunchIcon(engine::StepContext& context, int create) noexcept;
void ProgramMenu(engine::StepContext& context, int create) noexcept;

}  // namespace cleanup

// The product's version and status data, recorded by the install preparation.
#pragma once

#include "context/step_context.h"

namespace cleanup {

void LastUpdateInfo(engine::StepContext& context) noexcept;
void CurrentAccount(engine::StepContext& context) noexcept;
void VersionData(engine::StepContext& context) noexcept;
void CheckAvStatus(engine::StepContext& context) noexcept;

}  // namespace cleanup

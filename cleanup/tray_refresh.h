// The notification-area refresh: deletes the icons whose owner window is gone.
#pragma once

#include "context/step_context.h"

namespace cleanup {

void TrayRefresh(engine::StepContext& context) noexcept;

}  // namespace cleanup

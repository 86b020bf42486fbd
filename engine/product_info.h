// The first step of both sequences and the small steps around them.
#pragma once

#include "context/step_context.h"

namespace engine {

// Privileges, the configuration, the product's names and the Windows 10 flag, read into the context.
void LoadProductInfo(StepContext& context) noexcept;
// Tells the product's report module that the product is being removed (or installed). The module is
// optional: when it cannot be found, loaded or started, nothing is sent and nothing else changes.
void ReportToReportModule(StepContext& context, bool install) noexcept;
// A restart-time deletion left by an earlier removal must not take the new installation's folder.
void CancelProductScheduledDelete(StepContext& context) noexcept;
void UnloadConfig(StepContext& context) noexcept;

// The workstation's version is asked once per process; tests forget it here. Call only while no sequence
// runs.
void ResetWorkstationVersionForTesting() noexcept;

}  // namespace engine

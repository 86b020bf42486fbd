// The product's uninstall entry, its Run value and its product registry key.
#pragma once

#include "context/step_context.h"

namespace cleanup {

// 1 writes the uninstall entry, 0 deletes it.
void ControlPanelInfo(engine::StepContext& context, int create) noexcept;
void CompleteUninstallEntry(engine::StepContext& context) noexcept;
// 1 writes the product registry key's install data, 0 deletes the key.
void ProductKeyInfo(engine::StepContext& context, int create) noexcept;
void ProductRegistryInfo(engine::StepContext& context) noexcept;
void DeleteRunInfo(engine::StepContext& context) noexcept;
void DeleteProductState(engine::StepContext& context) noexcept;

}  // namespace cleanup

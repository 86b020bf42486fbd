// Which names from the product's data the steps may act on outside the product. Names from the product's
// data that select something outside the product are used only when they select the product's own; every
// refusal is logged with the use it was meant for.
#pragma once

#include <string>

#include "context/step_context.h"

namespace engine {

// The product registry key lies at least one level below the maker's key (a build setting).
bool IsProductRegistryKey(const std::wstring& key) noexcept;
// True for a non-empty product registry key; logs the refusal of any other non-empty key.
bool UseProductRegistryKey(const std::wstring& key, const wchar_t* use) noexcept;

// Whose the service or driver of the name is (see ServiceOwnership); the context's seam, when set,
// decides in place of the registry and the path module.
ServiceOwnership ProductServiceOwnership(const StepContext& context, const std::wstring& name) noexcept;
// True when the service is the product's, or when it is not registered at all and allowUnregistered is
// set (a service the product is about to register). Empty names give false silently; every other refusal
// is logged.
bool UseProductService(const StepContext& context, const std::wstring& name, const wchar_t* use,
                       bool allowUnregistered = false) noexcept;

// True for a rule name that netsh takes as a name (see qvn::IsNetshRuleName); logs a refusal.
bool UseNetshRuleName(const std::wstring& name, const wchar_t* use) noexcept;

}  // namespace engine

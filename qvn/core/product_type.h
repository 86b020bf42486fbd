// The product type: the configuration number "qelvoProductType", which tells the editions apart. What
// the uninstaller does differently for them is decided here, once, so that every step reads the same
// rule.
#pragma once

#include <cstdint>

namespace qvn {

// The free edition: it has no firewall of its own (Security Center hears only of its anti-virus part),
// it reports its Security Center status through the product key, and only it takes the automatic
// collection setting.
[[nodiscard]] constexpr bool IsFreeEdition(std::int32_t productType) noexcept { return productType == 1; }

// The managed installations: their management agent stays, with its service, files and configuration
// files, and only they carry the agent information (the administrator lock among it).
[[nodiscard]] constexpr bool IsManagedInstallation(std::int32_t productType) noexcept {
    return productType == 4 || productType == 5;
}

// The name written for the product type into the product key ("Free", "OS", "OD", "ED", "ES", or "ETC"
// for any other type).
[[nodiscard]] const wchar_t* ProductTypeName(std::int32_t productType) noexcept;

}  // namespace qvn

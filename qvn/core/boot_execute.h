// The boot-execute list: the programs the session manager runs at start-up before anything else, one
// entry a string of a multi-string value that the system and other products share with the product.
#pragma once

#include <string>

namespace qvn {

// The list (its entries separated by "\n", as the registry tool reads multi-string data) without the
// entries that name the file (ASCII letter case ignored): the other entries in their order, separated by
// line feeds. False when no entry is left.
[[nodiscard]] bool RemoveBootExecuteEntries(const std::wstring& text, const std::wstring& fileName,
                                            std::wstring& kept);

}  // namespace qvn

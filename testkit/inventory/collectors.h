// The collectors of the inventory: each looks at one kind of thing the product leaves on a machine and
// returns its items as JSON objects. Every item names, as "owner", the capability of the uninstaller that
// removes it; items that a managed installation (product types 4 and 5) keeps on purpose carry
// "managed": true. A collector never throws and never stops the others: what it cannot read becomes an
// item {"error": ...} of its own kind.
#pragma once

#include <string>

#include "testkit/inventory/json_text.h"
#include "testkit/inventory/product_facts.h"

namespace inventory {

// Which capability removes a file or folder of the product, or "" when the path is none of the product's.
struct Ownership {
    std::wstring owner;
    bool managed = false;
};
[[nodiscard]] Ownership FileOwnership(const ProductFacts& facts, const std::wstring& path);

[[nodiscard]] ItemList CollectFiles(const ProductFacts& facts);
[[nodiscard]] ItemList CollectRegistry(const ProductFacts& facts);
[[nodiscard]] ItemList CollectFirewall(const ProductFacts& facts);
[[nodiscard]] ItemList CollectServices(const ProductFacts& facts);
[[nodiscard]] ItemList CollectShortcuts(const ProductFacts& facts);
[[nodiscard]] ItemList CollectPending(const ProductFacts& facts);
[[nodiscard]] ItemList CollectProcesses(const ProductFacts& facts);
[[nodiscard]] ItemList CollectJournal(const std::wstring& journalPath);

}  // namespace inventory

// The call journal of the stand-in product, one item per line.
#include "testkit/inventory/collectors.h"
#include "testkit/journal/journal.h"

namespace inventory {

ItemList CollectJournal(const std::wstring& journalPath) {
    ItemList items;
    for (const testkit::JournalEntry& entry : testkit::ReadJournal(journalPath)) {
        items.push_back(JsonObject()
                            .Number("pid", entry.processId)
                            .Text("module", entry.module)
                            .Text("export", entry.exportName)
                            .TextList("args", entry.arguments)
                            .Json());
    }
    return items;
}

}  // namespace inventory

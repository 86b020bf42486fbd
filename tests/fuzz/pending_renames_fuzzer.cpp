// The pending-rename list comes from a registry value that any program may have written. Reading it must
// never fail on its shape, and withdrawing our deletions may only ever drop whole deletion pairs whose
// source matches: every other entry stays, in its order.
#include <cstdint>
#include <cstdlib>

#include "qvn/core/multi_string.h"
#include "qvn/core/pending_renames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const bool partial = data[0] & 1;
    const qvn::ByteSpan value{data + 1, size - 1};
    const std::vector<std::u16string> entries = qvn::PendingRenameEntries(value);
    // Search for the first entry, so that matches actually happen.
    const std::u16string source = entries.empty() ? u"\\??\\C:\\x" : entries.front();
    const qvn::PendingRenameFilterResult result = qvn::DropScheduledDeletions(entries, source, partial);
    if (result.kept.size() + 2 * result.droppedPairs != entries.size()) std::abort();

    // Walk both lists: each dropped pair is a deletion pair at an even position, everything else is kept.
    std::size_t k = 0;
    for (std::size_t i = 0; i < entries.size();) {
        const bool pairStart = i % 2 == 0 && i + 1 < entries.size();
        if (k < result.kept.size() && result.kept[k] == entries[i] &&
            (!pairStart || (k + 1 < result.kept.size() && result.kept[k + 1] == entries[i + 1]))) {
            k += pairStart ? 2 : 1;
            i += pairStart ? 2 : 1;
            continue;
        }
        if (!pairStart || !entries[i + 1].empty()) std::abort();
        i += 2;
    }
    if (k != result.kept.size()) std::abort();

    // What is written back reads back as the same entries when it holds whole pairs.
    if (!result.kept.empty() && result.kept.size() % 2 == 0 &&
        qvn::PendingRenameEntries(qvn::JoinMultiStringUnits(result.kept)) != result.kept) {
        std::abort();
    }
    return 0;
}

// The system's list of renames and deletions to carry out at the next start
// (PendingFileRenameOperations), and withdrawing our own scheduled deletions from it.
//
// The list holds pairs: a source in native form ("\??\C:\dir\file") and a destination, which is empty
// for a deletion and may begin with "!" for a rename that replaces its target. Other programs (setup
// programs, the system's own updates) keep their entries in the same list, so the filter here only
// ever drops whole deletion pairs whose source is ours, and leaves every other entry, malformed tails
// included, exactly as it found it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qvn/core/bytes.h"

namespace qvn {

// The entries of the value's data, in order. Well-formed data ends with an extra NUL that shows as a
// lone empty entry after the last pair; it is taken for the terminator only where the entry count is
// odd, so that an empty destination of data without its closing NUL is kept.
[[nodiscard]] std::vector<std::u16string> PendingRenameEntries(ByteSpan data);

// The source entry that MoveFileExW writes when it schedules the deletion of the path: "\??\" + the
// path, a "\\?\" prefix replaced and a share path ("\\server\share\...") in its "UNC\" form.
[[nodiscard]] std::u16string ScheduledDeletionSource(std::wstring_view path);

struct PendingRenameFilterResult {
    std::vector<std::u16string> kept;
    std::size_t droppedPairs = 0;
};

// Drops every deletion pair (empty destination) whose source matches: equal ignoring ASCII case, or,
// with partialMatch, equal or lying inside it (the source followed by "\"), ignoring ASCII case. Renames,
// unpaired trailing entries and destinations are never matched.
[[nodiscard]] PendingRenameFilterResult DropScheduledDeletions(const std::vector<std::u16string>& entries,
                                                               std::u16string_view source, bool partialMatch);

}  // namespace qvn

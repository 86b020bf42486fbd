// The DLL search path of the process.
#pragma once

namespace qvn {

// Takes the current directory out of the DLL search path, so that a DLL planted in whatever folder the
// program was started from is never loaded in place of a system or product one. Where the system offers
// it, the default search is also narrowed to the program's folder, the system folder and folders added
// on purpose. Called first thing at start-up, before any library is loaded. True when the current
// directory was removed.
bool RemoveCurrentDirectoryFromDllSearch() noexcept;

}  // namespace qvn

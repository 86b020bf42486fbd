#include "qvn/win/dll_search.h"

#include <windows.h>

namespace qvn {

bool RemoveCurrentDirectoryFromDllSearch() noexcept {
    // An empty string removes the current directory from the search without adding anything.
    const bool removed = SetDllDirectoryW(L"") != FALSE;

    // SetDefaultDllDirectories is missing from Windows 7 without its security update, so it is looked up
    // rather than linked.
    using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel != nullptr) {
        auto setDefault = reinterpret_cast<SetDefaultDllDirectoriesFn>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
        if (setDefault != nullptr) setDefault(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    return removed;
}

}  // namespace qvn

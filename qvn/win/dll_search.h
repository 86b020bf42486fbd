// The DLL search path of the process, and the one way the program loads a module by its path.
#pragma once

#include <windows.h>

#include <string>

namespace qvn {

// Takes the current directory out of the DLL search path, so that a DLL planted in whatever folder the
// program was started from is never loaded in place of a system or product one. Where the system offers
// it, the default search is also narrowed to the program's folder, the system folder and folders added
// on purpose. Called first thing at start-up, before any library is loaded. True when the current
// directory was removed.
bool RemoveCurrentDirectoryFromDllSearch() noexcept;

// True when the loader takes the LOAD_LIBRARY_SEARCH_* flags: SetDefaultDllDirectories is there (Windows 8
// and later, Vista and 7 with their security update). Windows XP and unpatched Vista and 7 lack both.
[[nodiscard]] bool HasRestrictedDllSearch() noexcept;

// The flags every module is loaded with. Where the system has them, only the module's own folder and the
// system folder are searched for what the module needs: not the program's folder, the current directory
// or the PATH, which others may be able to write. Elsewhere the module's own folder takes the place of
// the program's folder in the usual search.
[[nodiscard]] DWORD ModuleLoadFlags() noexcept;

// Loads a module by its full path with ModuleLoadFlags. A relative path or bare name is refused (null,
// ERROR_INVALID_PARAMETER): the search would then decide which file is loaded.
[[nodiscard]] HMODULE LoadModuleByFullPath(const std::wstring& path) noexcept;

// Loads a library of the system folder by its full path there, so that a file of the same name in the
// program's folder is never taken instead. Null when the system folder is unknown or the load fails.
[[nodiscard]] HMODULE LoadSystemLibrary(const wchar_t* fileName) noexcept;

// A function of a library of the system folder, bound at run time: for the libraries that are not among
// the few the system always takes from its own folder, an import would let a file of the same name in the
// program's folder be loaded before the program runs at all. The library is loaded by its full path and
// stays loaded for the rest of the process, so the function stays valid. Null when the library or the
// function is missing.
[[nodiscard]] FARPROC SystemFunctionAddress(const wchar_t* library, const char* name) noexcept;
template <typename Fn>
[[nodiscard]] Fn SystemFunction(const wchar_t* library, const char* name) noexcept {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(SystemFunctionAddress(library, name)));
}

// Seams for tests. The first forces the answer of HasRestrictedDllSearch (1 present, 0 absent, -1 asks
// the system again). The observer sees every load of LoadModuleByFullPath, with the flags it uses.
void SetRestrictedDllSearchForTesting(int present) noexcept;
using ModuleLoadObserver = void (*)(const wchar_t* path, DWORD flags);
void SetModuleLoadObserverForTesting(ModuleLoadObserver observer) noexcept;

}  // namespace qvn

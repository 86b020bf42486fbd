#include "qvn/win/dll_search.h"

#include <atomic>

namespace qvn {
namespace {

std::atomic<int> g_restrictedSeam{-1};
std::atomic<ModuleLoadObserver> g_loadObserver{nullptr};

using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);

// SetDefaultDllDirectories is missing from Windows 7 without its security update, so it is looked up
// rather than linked. Its presence is what tells that the loader knows the LOAD_LIBRARY_SEARCH_* flags.
SetDefaultDllDirectoriesFn FindSetDefaultDllDirectories() noexcept {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return nullptr;
    return reinterpret_cast<SetDefaultDllDirectoriesFn>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
}

// "C:\..." or "\\server\share\..." (and the "\\?\" forms): a path that names one file without a search.
bool IsFullPath(const std::wstring& path) noexcept {
    if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') {
        const wchar_t drive = path[0];
        return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
    }
    return path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\';
}

}  // namespace

bool RemoveCurrentDirectoryFromDllSearch() noexcept {
    // An empty string removes the current directory from the search without adding anything.
    const bool removed = SetDllDirectoryW(L"") != FALSE;
    if (const SetDefaultDllDirectoriesFn setDefault = FindSetDefaultDllDirectories(); setDefault != nullptr) {
        setDefault(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
    return removed;
}

bool HasRestrictedDllSearch() noexcept {
    const int seam = g_restrictedSeam.load();
    if (seam >= 0) return seam != 0;
    return FindSetDefaultDllDirectories() != nullptr;
}

DWORD ModuleLoadFlags() noexcept {
    if (HasRestrictedDllSearch()) return LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    return LOAD_WITH_ALTERED_SEARCH_PATH;
}

HMODULE LoadModuleByFullPath(const std::wstring& path) noexcept {
    if (!IsFullPath(path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const DWORD flags = ModuleLoadFlags();
    if (const ModuleLoadObserver observer = g_loadObserver.load(); observer != nullptr) {
        observer(path.c_str(), flags);
    }
    return LoadLibraryExW(path.c_str(), nullptr, flags);
}

HMODULE LoadSystemLibrary(const wchar_t* fileName) noexcept {
    try {
        wchar_t folder[MAX_PATH] = {};
        const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
        if (length == 0 || length >= MAX_PATH || fileName == nullptr || *fileName == L'\0') {
            SetLastError(ERROR_PATH_NOT_FOUND);
            return nullptr;
        }
        std::wstring path(folder, length);
        if (path.back() != L'\\') path += L'\\';
        path += fileName;
        return LoadModuleByFullPath(path);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

FARPROC SystemFunctionAddress(const wchar_t* library, const char* name) noexcept {
    // Each binding takes a reference of its own that is never given back: the function must outlive
    // every caller, and the library is one the process keeps anyway.
    const HMODULE module = LoadSystemLibrary(library);
    return module != nullptr ? GetProcAddress(module, name) : nullptr;
}

void SetRestrictedDllSearchForTesting(int present) noexcept { g_restrictedSeam = present; }

void SetModuleLoadObserverForTesting(ModuleLoadObserver observer) noexcept { g_loadObserver = observer; }

}  // namespace qvn

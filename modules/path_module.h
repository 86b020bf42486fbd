// The product's path module "ptl.qvm": finding, checking, loading and binding it, and turning path
// variables (upper-case names such as "PRODUCT_PATH") into folders and files.
//
// The entry table is process-wide; these are free functions over it.
#pragma once

#include <string>
#include <vector>

namespace PathModule {

// Builds the module path in the folder (or takes "ptl.qvm" alone, resolved to the full path the loader
// would use), checks its signer, loads it and binds the table. True when the module is ready after.
bool Load(const std::wstring& folder) noexcept;

// The full start: chooses the product folder (see the implementation), loads, builds a fresh module
// token and calls the module's "Initialize". Returns that result, or 0 when the module is not ready.
int Initialize(int mode, const std::wstring& folder) noexcept;

// The product folder for an empty folder given to Initialize: the folder recorded in the global shared
// block, but only when it is the executable's own folder (ignoring letter case and a trailing backslash);
// otherwise the executable's folder. Every process may write the shared block, so it alone never decides
// where modules are loaded from.
std::wstring ChooseProductFolder(const std::wstring& recorded, const std::wstring& executableFolder) noexcept;

// Binds every unbound entry from a "ptl.qvm" that is already in the process.
void BindIfLoaded() noexcept;

// Frees the module; clears the table when the module is gone from the process.
void Unload() noexcept;

// A module named "ptl.qvm" is in the process and its "Initialize" is bound.
bool IsReady() noexcept;

std::wstring GetPathVariable(const std::wstring& name) noexcept;
int GetPathVariableList(const std::wstring& name, std::vector<std::wstring>& list) noexcept;
bool GetFolderPath(const std::wstring& folder, std::wstring& out, int flag) noexcept;
bool GetFolderPath2(const std::wstring& base, const std::wstring& folder, std::wstring& out,
                    int flag) noexcept;
bool GetFilePath(const std::wstring& folder, const std::wstring& file, std::wstring& out, int flag) noexcept;
bool GetFilePath2(const std::wstring& base, const std::wstring& folder, const std::wstring& file,
                  std::wstring& out, int flag) noexcept;
bool GetFileName(const std::wstring& file, std::wstring& out) noexcept;

}  // namespace PathModule

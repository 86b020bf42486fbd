// What the stand-in context-menu module registers, for the module and for the tests that look for it.
#pragma once

namespace testkit {

inline constexpr wchar_t kShellExtModule[] = L"qvshellext.dll";
// The class of the stand-in context-menu handler.
inline constexpr wchar_t kShellExtClassId[] = L"{6F3C2A9E-41B7-4D05-9C8A-2E5B7D10F4A3}";
inline constexpr wchar_t kShellExtHandlerKey[] = L"*\\shellex\\ContextMenuHandlers\\Qelvo2_Free";
// Beside the module, one NAME=VALUE a line: "DllRegisterServer=fail" or "DllUnregisterServer=fail" makes
// that entry fail without touching the registry.
inline constexpr wchar_t kShellExtDataFile[] = L"qvshellext.dat";

}  // namespace testkit

// The Windows version the machine presents to every program, whatever the program's manifest declares:
// RtlGetVersion, unlike GetVersionExW, does not depend on it. For the stand-ins whose behaviour follows the
// Windows generation (the firewall, the Security Center helper) and for the inventory.
#pragma once

#include <windows.h>

namespace testkit {

// The version, or a record whose major version is 0 when it cannot be read.
inline OSVERSIONINFOW MachineVersion() noexcept {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"); ntdll != nullptr) {
        const auto query = reinterpret_cast<RtlGetVersionFunction>(
            reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
        if (query != nullptr && query(&version) == 0) return version;
    }
    return OSVERSIONINFOW{};
}

}  // namespace testkit

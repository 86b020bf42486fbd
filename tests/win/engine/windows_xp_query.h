// Windows XP (5.1) through the Windows version seam (qvn::SetWindowsVersionSeamsForTesting).
#pragma once

#include <windows.h>

inline BOOL WINAPI WindowsXp(LPOSVERSIONINFOW info) {
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    return TRUE;
}

// The module token: the 36-character text that product modules receive when they are initialised.
//
// Four upper-case hexadecimal digits of random text, then the MD5 digest (32 upper-case hexadecimal
// digits) of the system volume's serial number text followed by that random text. It is built anew for
// every initialisation and holds no stored secret.
#pragma once

#include <string>

// A fresh token for one initialisation call. Empty when the Windows folder cannot be read.
std::wstring BuildModuleToken() noexcept;

// The token made from its parts: the volume text and the two random draws, each already below 255.
std::wstring ComposeModuleToken(const std::wstring& volumeText, int firstDraw, int secondDraw) noexcept;

// The volume text: the Windows volume's serial number ("%X"), "Unknown" when the volume cannot be
// asked, or empty when the Windows folder cannot be read.
std::wstring ModuleTokenVolumeText() noexcept;

// Tests replace the C library's random generator (and its seeding) with their own draws; null restores it.
void SetModuleTokenRandomForTesting(int (*draw)()) noexcept;

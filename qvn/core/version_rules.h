// Which Windows generation a reported version belongs to. The Win32 side (qvn/win/windows_version.h)
// asks the system once per process and keeps the answer; the rules themselves live here.
#pragma once

#include <cstdint>

namespace qvn {

inline constexpr std::uint32_t kPlatformWin32Nt = 2;  // VER_PLATFORM_WIN32_NT

struct ReportedVersion {
    std::uint32_t platformId = 0;
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t servicePackMajor = 0;
};

struct WindowsVersionFlags {
    std::uint32_t isNtPlatform = 0;
    std::uint32_t isWin2000OrLater = 0;
    std::uint32_t isWinXpOrLater = 0;
    std::uint32_t isVistaOrLater = 0;
    // Signature queries are trusted everywhere except on Windows 2000 and on XP before service pack 3,
    // whose signature checking cannot be relied on.
    std::uint32_t signatureChecksUsable = 1;
};

[[nodiscard]] WindowsVersionFlags ClassifyWindowsVersion(const ReportedVersion& version) noexcept;

}  // namespace qvn

/*
 * Turns a reported platform, version and service pack into cumulative generation flags; only
 * Windows 2000 and XP before service pack 3 clear the signature flag.
 */
#include "qvn/core/version_rules.h"

namespace qvn {

WindowsVersionFlags ClassifyWindowsVersion(const ReportedVersion& version) noexcept {
    WindowsVersionFlags flags;
    // Any other platform is the Windows 9x family, for which every family flag stays 0.
    if (version.platformId != kPlatformWin32Nt) return flags;

    flags.isNtPlatform = 1;
    if (version.major >= 6) {
        flags.isWin2000OrLater = 1;
        flags.isWinXpOrLater = 1;
        flags.isVistaOrLater = 1;
    } else if (version.major == 5) {
        flags.isWin2000OrLater = 1;
        if (version.minor == 0) {
            flags.signatureChecksUsable = 0;
        } else if (version.minor == 1) {
            flags.isWinXpOrLater = 1;
            // Example: 5.1 with service pack 2 gives NT, 2000-or-later and XP-or-later, with
            // signature checks cleared.
            if (version.servicePackMajor < 3) flags.signatureChecksUsable = 0;
        } else if (version.minor == 2) {
            flags.isWinXpOrLater = 1;
        }
    }
    return flags;
}

}  // namespace qvn

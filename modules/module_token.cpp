/*
 * Builds the token that product modules receive at initialisation. BuildModuleToken seeds the C
 * generator from the clock unless a test has set its own draw, reads the Windows volume's serial
 * text and draws two numbers below 255. ComposeModuleToken then prefixes four hex digits to the
 * MD5 digest of the volume text followed by those digits. The test draw is held in an atomic, so
 * it can be set while tokens are built.
 */
#include "modules/module_token.h"

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <span>
#include <string>

#include "qvn/core/hex.h"
#include "qvn/core/md5.h"
#include "qvn/core/text_encoding.h"

namespace {

std::atomic<int (*)()> g_drawForTesting{nullptr};

int DrawBelow255() noexcept {
    int (*draw)() = g_drawForTesting.load();
    const int value = draw != nullptr ? draw() : std::rand();
    // A negative draw can only come from a test's generator; keep the remainder in range anyway.
    const int remainder = value % 255;
    // For example, a draw of -300 gives -300 % 255 = -45, and adding 255 brings it to 210.
    return remainder < 0 ? remainder + 255 : remainder;
}

}  // namespace

void SetModuleTokenRandomForTesting(int (*draw)()) noexcept { g_drawForTesting.store(draw); }

std::wstring ModuleTokenVolumeText() noexcept {
    wchar_t windowsFolder[128] = {};
    const UINT length = GetWindowsDirectoryW(windowsFolder, 128);
    // A zero length means the call failed, and 128 or more means the buffer was too small. Either
    // way the result is empty and BuildModuleToken gives up.
    if (length == 0 || length >= 128) return std::wstring();

    // Only a drive-letter root can be asked for its volume; anything else falls back to the system drive.
    wchar_t root[4] = L"C:\\";
    // "D:\Windows" gives the root "D:\"; any folder without a drive letter keeps the default
    // "C:\".
    if (windowsFolder[1] == L':' && windowsFolder[2] == L'\\') {
        root[0] = windowsFolder[0];
    }
    DWORD serial = 0;
    if (!GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
        return L"Unknown";
    }
    wchar_t text[16] = {};
    // The serial is written in upper-case hex without leading zeros, at most 8 digits, so it fits
    // the 16-character buffer.
    swprintf(text, 16, L"%X", static_cast<unsigned>(serial));
    try {
        return text;
    } catch (...) {
        return std::wstring();
    }
}

std::wstring ComposeModuleToken(const std::wstring& volumeText, int firstDraw, int secondDraw) noexcept {
    try {
        wchar_t randomText[8] = {};
        // The second draw is written first: first = 0x1A and second = 0x2B give "2B1A". The buffer
        // holds the four digits and a terminator.
        swprintf(randomText, 8, L"%02X%02X", static_cast<unsigned>(secondDraw & 0xFF),
                 static_cast<unsigned>(firstDraw & 0xFF));
        // The hash covers the ANSI bytes of the volume text followed by the random text, without
        // any terminator.
        const std::string bytes = qvn::WideToAnsi(volumeText + randomText);
        const qvn::Md5Digest digest = qvn::ComputeMd5(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        // The token is 4 random digits plus 32 digest digits, 36 characters in all.
        return std::wstring(randomText) + qvn::ToHexUpperW(digest);
    } catch (...) {
        return std::wstring();
    }
}

std::wstring BuildModuleToken() noexcept {
    if (g_drawForTesting.load() == nullptr) {
        // The generator is reseeded with the current time on every call, unless a test supplies
        // its draws.
        std::srand(static_cast<unsigned>(_time64(nullptr)));
    }
    const std::wstring volumeText = ModuleTokenVolumeText();
    // An empty volume text gives no token, while "Unknown" still yields one.
    if (volumeText.empty()) return std::wstring();
    const int first = DrawBelow255();
    const int second = DrawBelow255();
    return ComposeModuleToken(volumeText, first, second);
}

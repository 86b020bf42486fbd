/*
 * Tests how a module token is built: ComposeModuleToken puts two random bytes first as four hex
 * digits and follows them with a digest, while BuildModuleToken draws those bytes from a
 * replaceable random source and takes its volume text from ModuleTokenVolumeText. A test can swap
 * in NextDraw, which hands out chosen numbers in order, and the fixture restores the real source
 * after each test so no later test sees fixed draws.
 */
#include "modules/module_token.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cwctype>
#include <string>

namespace {

// True only when every character is a digit or an upper-case letter A to F; lower-case hex fails,
// and an empty text passes.
bool IsUpperHex(const std::wstring& text) {
    for (wchar_t c : text) {
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return false;
    }
    return true;
}

int g_draws[8];
int g_drawCount = 0;
// Hands out the table's entries in order and wraps after eight; each case resets the count so its
// first draw is g_draws[0].
int NextDraw() { return g_draws[g_drawCount++ % 8]; }

class ModuleTokenTest : public ::testing::Test {
  protected:
    void TearDown() override { SetModuleTokenRandomForTesting(nullptr); }
};

TEST_F(ModuleTokenTest, DigestCoversTheVolumeTextAndTheRandomText) {
    // MD5 of "1234ABCD" + "FE01": the second draw comes first in the random text.
    EXPECT_EQ(ComposeModuleToken(L"1234ABCD", 0x01, 0xFE), L"FE01B10188FB2329C1CFE050F495630680CA");
}

TEST_F(ModuleTokenTest, VolumeTextIsTheWindowsVolumeSerial) {
    wchar_t windowsFolder[MAX_PATH] = {};
    // More than two characters are needed so that the first one is the drive letter and a root
    // such as "C:\" can be built from it.
    ASSERT_GT(GetWindowsDirectoryW(windowsFolder, MAX_PATH), 2u);
    const wchar_t root[] = {windowsFolder[0], L':', L'\\', 0};
    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    wchar_t expected[16] = {};
    // The serial is formatted as upper-case hex without leading zeros, which is what the volume
    // text must match.
    swprintf(expected, 16, L"%X", static_cast<unsigned>(serial));
    EXPECT_EQ(ModuleTokenVolumeText(), expected);
}

// Every draw is taken modulo 255, so a random byte is 00 to FE and never FF.
TEST_F(ModuleTokenTest, RandomBytesStayBelowFF) {
    struct Case {
        int first, second;
        const wchar_t* randomText;
    };
    // Traced: {254, 255} gives 254 and 0, written second-first as "00FE"; 255 * 7 + 254 = 1039
    // also leaves 254; 0x7FFF % 255 = 127 (7F) and 509 % 255 = 254 (FE), so "FE7F".
    const Case cases[] = {
        {254, 255, L"00FE"},
        {255 * 7 + 254, 0, L"00FE"},
        {0x7FFF, 509, L"FE7F"},
        {1, 2, L"0201"},
    };
    const std::wstring volumeText = ModuleTokenVolumeText();
    for (const Case& c : cases) {
        g_draws[0] = c.first;
        g_draws[1] = c.second;
        g_drawCount = 0;
        SetModuleTokenRandomForTesting(&NextDraw);
        const std::wstring token = BuildModuleToken();
        ASSERT_EQ(token.size(), 36u);
        EXPECT_TRUE(IsUpperHex(token));
        EXPECT_EQ(token.substr(0, 4), c.randomText);
        EXPECT_EQ(token, ComposeModuleToken(volumeText, c.first % 255, c.second % 255));
    }
}

TEST_F(ModuleTokenTest, RealTokensAreWellFormed) {
    for (int i = 0; i < 3; ++i) {
        const std::wstring token = BuildModuleToken();
        ASSERT_EQ(token.size(), 36u);
        EXPECT_TRUE(IsUpperHex(token));
        EXPECT_NE(token.substr(0, 2), L"FF");
        EXPECT_NE(token.substr(2, 2), L"FF");
    }
}

}  // namespace

/*
 * Checks the helpers that turn a disk serial into a machine identifier. The identifier is 32 hex
 * digits of digest followed by the serial's length as 4 hex digits. Trimming keeps CR and LF. Two
 * raw sources are parsed. Identify data holds 20 serial bytes at byte 20, swapped in pairs. A
 * device descriptor answer gives, at byte 24, a little-endian 32-bit offset to a NUL-terminated
 * text.
 */
#include "qvn/core/machine_identity.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qvn {
namespace {

TEST(MachineIdentityTest, IdentifierIsDigestThenCharacterCount) {
    // The last four digits are the serial's character count: "1A2B3C4D" has 8 (0008), the next
    // serial has 15 (000F), and "Unknown" has 7 (0007).
    EXPECT_EQ(MachineIdentifier(L"1A2B3C4D"), L"C1A9E1F51872130CB1E6763EEF58C9290008");
    EXPECT_EQ(MachineIdentifier(L"WD-WCC4E1234567"), L"D275B184C32475BCC8CD37A69B12E78C000F");
    EXPECT_EQ(MachineIdentifier(L"Unknown"), L"88183B946CC5F0E8C96B2E66E1C74A7E0007");
    EXPECT_EQ(MachineIdentifier(L"1A2B3C4D").size(), 36u);
}

TEST(MachineIdentityTest, SerialTrimmingKeepsLineBreaks) {
    EXPECT_EQ(TrimSerial("  \tWD-123 \v\f"), "WD-123");
    // CR and LF are not trimmed, even at either end.
    EXPECT_EQ(TrimSerial("\r\nWD-123\n"), "\r\nWD-123\n");
    EXPECT_EQ(TrimSerial("    "), "");
}

TEST(MachineIdentityTest, PlaceholderSerials) {
    for (const char* serial :
         {"CP-5723_Port_0_1_0_J", "01415926535897932384", "00000000000000000001", "00000000000000"}) {
        EXPECT_TRUE(IsPlaceholderDiskSerial(serial)) << serial;
    }
    // A serial that differs by one digit from a placeholder is a real serial.
    EXPECT_FALSE(IsPlaceholderDiskSerial("00000000000000000002"));
    EXPECT_FALSE(IsPlaceholderDiskSerial(""));
}

TEST(MachineIdentityTest, IdentifyDataSerialRunsHighByteFirst) {
    Bytes identify(512, 0);
    const char* serial = "  WD-WCC4E1234567   ";  // 20 characters, as drives pad them
    for (int i = 0; i < 20; i += 2) {
        // Within each pair the second character is stored first, as the drive reports it, so the
        // reader must swap the pairs back.
        identify[20 + i] = static_cast<std::uint8_t>(serial[i + 1]);
        identify[20 + i + 1] = static_cast<std::uint8_t>(serial[i]);
    }
    EXPECT_EQ(SerialFromIdentifyData(identify), "WD-WCC4E1234567");
    // The serial spans bytes 20 to 39, which is 40 bytes, so a 39-byte buffer yields an empty
    // serial.
    EXPECT_EQ(SerialFromIdentifyData(ByteSpan{identify}.first(39)), "");
}

TEST(MachineIdentityTest, DeviceDescriptorSerialIsBoundedByTheAnswer) {
    Bytes answer(100, 0);
    const char text[] = " S3Z9NB0K ";
    std::memcpy(answer.data() + 60, text, sizeof text);
    // The offset field at byte 24 points to byte 60, where the space-padded text lies. The result
    // comes back trimmed.
    WriteLe32(answer.data() + 24, 60);
    EXPECT_EQ(SerialFromDeviceDescriptor(answer), std::optional<std::string>("S3Z9NB0K"));

    struct Case {
        const char* name;
        std::uint32_t offset;
    };
    // An offset of 0 means no serial. Offsets at or beyond the answer's 100 bytes, even close to
    // the 32-bit limit, must also give nothing.
    for (const Case c : {Case{"no serial", 0}, Case{"past the answer", 100}, Case{"far past", 0xFFFFFFF0}}) {
        WriteLe32(answer.data() + 24, c.offset);
        EXPECT_FALSE(SerialFromDeviceDescriptor(answer)) << c.name;
    }
    // A text without its terminator inside the answer was cut off.
    Bytes unterminated(70, 'A');
    // Bytes 60 to 69 are all 'A' with no NUL before the answer ends.
    WriteLe32(unterminated.data() + 24, 60);
    EXPECT_FALSE(SerialFromDeviceDescriptor(unterminated));
    // A 27-byte answer cannot hold the 4-byte offset at byte 24, which needs 28.
    EXPECT_FALSE(SerialFromDeviceDescriptor(Bytes(27, 0)));
}

}  // namespace
}  // namespace qvn

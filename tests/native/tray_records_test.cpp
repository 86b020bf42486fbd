/*
 * TrayLayout gives the sizes and field offsets of a button and a tray icon record for a 32-bit and
 * a 64-bit shell. TrayRecordAddress reads the pointer-wide item data from a button, and
 * DecodeTrayIconRecord reads owner, id, callback message and icon from a record. Both refuse bytes
 * shorter than the layout's size, and both refuse any layout TrayLayoutFits rejects.
 */
#include "qvn/core/tray_records.h"

#include <gtest/gtest.h>

namespace qvn {
namespace {

// Writes the low width bytes of value, low byte first, over the bytes already there.
void Put(Bytes& bytes, std::size_t offset, std::uint64_t value, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

TEST(TrayRecordsTest, BothShellLayoutsDecodeTheirOwnFieldsOnly) {
    struct Case {
        const char* shell;
        TrayLayout layout;
    };
    for (const Case& c : {Case{"32-bit", kTray32BitShell}, Case{"64-bit", kTray64BitShell}}) {
        SCOPED_TRACE(c.shell);
        const TrayLayout& layout = c.layout;
        // Distinct bytes that fill the pointer width, so a read of the wrong width or offset gives
        // a different value.
        const std::uint64_t wide = layout.pointerSize == 8 ? 0x1122334455667788ull : 0x55667788ull;
        // Bytes around every field that must not leak into it.
        Bytes button(layout.buttonSize, 0xEE);
        // 0xEE fills the button around the field.
        Put(button, layout.itemDataOffset, wide, layout.pointerSize);
        EXPECT_EQ(TrayRecordAddress(button, layout), wide);
        // One byte short of the button size gives nothing.
        EXPECT_FALSE(TrayRecordAddress(ByteSpan(button).first(layout.buttonSize - 1), layout));

        Bytes record(layout.recordSize, 0xEE);
        // The owner sits at offset 0 with the pointer width; id and callback are four bytes wide.
        Put(record, 0, wide, layout.pointerSize);
        Put(record, layout.idOffset, 7, 4);
        Put(record, layout.callbackOffset, 0x8001, 4);
        // The icon value differs from the owner, so a swap of the two would show.
        Put(record, layout.iconOffset, wide + 1, layout.pointerSize);
        const auto fields = DecodeTrayIconRecord(record, layout);
        ASSERT_TRUE(fields);
        EXPECT_EQ(fields->owner, wide);
        EXPECT_EQ(fields->id, 7u);
        EXPECT_EQ(fields->callbackMessage, 0x8001u);
        EXPECT_EQ(fields->icon, wide + 1);
        // One byte short of the record size is refused.
        EXPECT_FALSE(DecodeTrayIconRecord(ByteSpan(record).first(layout.recordSize - 1), layout));
    }
}

// A layout whose fields reach past its button or record is refused whole, rather than read past the bytes.
TEST(TrayRecordsTest, LayoutsWhoseFieldsDoNotFitReadNothing) {
    struct Case {
        const char* name;
        TrayLayout layout;
    };
    const Case cases[] = {
        {"item data past the button", {20, 17, 4, 24, 4, 8, 20}},
        {"icon handle past the record", {32, 16, 8, 32, 8, 12, 28}},
        {"callback past the record", {20, 12, 4, 24, 4, 22, 16}},
        {"neither 4 nor 8 bytes wide", {20, 12, 2, 24, 4, 8, 20}},
        {"a record larger than any shell's", {20, 12, 4, 40, 4, 8, 20}},
    };
    // 64 bytes are more than any size in these cases, so only the layout itself can make the
    // readers refuse.
    const Bytes bytes(64, 0x11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readers refuse such a layout, as TrayLayoutFits does, even when given enough bytes.
        EXPECT_FALSE(TrayLayoutFits(c.layout));
        EXPECT_FALSE(TrayRecordAddress(bytes, c.layout));
        EXPECT_FALSE(DecodeTrayIconRecord(bytes, c.layout));
    }
}

}  // namespace
}  // namespace qvn

/*
 * Reads the shell's tray button and icon record out of bytes copied from another process. Each
 * read is allowed only after TrayLayoutFits accepts the layout and the bytes are at least as long
 * as the layout's button or record.
 */
#include "qvn/core/tray_records.h"

namespace qvn {
namespace {

// A little-endian value of `width` bytes (4 or 8) at `offset`.
std::uint64_t ReadField(ByteSpan bytes, std::size_t offset, std::size_t width) noexcept {
    // The caller must have bounded offset + width; only widths 4 and 8 are read, and any other
    // width is read as 4.
    std::uint64_t value = ReadLe32(bytes.data() + offset);
    if (width == 8) value |= static_cast<std::uint64_t>(ReadLe32(bytes.data() + offset + 4)) << 32;
    return value;
}

}  // namespace

std::optional<std::uint64_t> TrayRecordAddress(ByteSpan button, const TrayLayout& layout) noexcept {
    if (!TrayLayoutFits(layout) || button.size() < layout.buttonSize) return std::nullopt;
    // With the 64-bit layout this reads bytes 16 to 23 of a 32-byte button.
    return ReadField(button, layout.itemDataOffset, layout.pointerSize);
}

std::optional<TrayIconRecord> DecodeTrayIconRecord(ByteSpan record, const TrayLayout& layout) noexcept {
    if (!TrayLayoutFits(layout) || record.size() < layout.recordSize) return std::nullopt;
    TrayIconRecord fields;
    fields.owner = ReadField(record, 0, layout.pointerSize);
    // The id and the callback message are 32-bit in both layouts; only the owner and the icon
    // follow the pointer width.
    fields.id = static_cast<std::uint32_t>(ReadField(record, layout.idOffset, 4));
    fields.callbackMessage = static_cast<std::uint32_t>(ReadField(record, layout.callbackOffset, 4));
    fields.icon = ReadField(record, layout.iconOffset, layout.pointerSize);
    return fields;
}

}  // namespace qvn

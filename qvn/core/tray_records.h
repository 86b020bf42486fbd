// The notification area's records as the shell process keeps them: a toolbar button (TBBUTTON) holds, as
// its item data, the address of the shell's record of one icon; the record starts with the owner window,
// the icon id and the callback message and keeps the icon handle further on. The shell writes both with
// its own pointer width, which need not be the reader's: a 32-bit program reads a 64-bit shell on 64-bit
// Windows. The bytes come out of another process, so every read stays inside what was read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "qvn/core/bytes.h"

namespace qvn {

struct TrayLayout {
    std::size_t buttonSize;
    std::size_t itemDataOffset;
    std::size_t pointerSize;  // the width of the item data and of the record's handles
    std::size_t recordSize;
    std::size_t idOffset;
    std::size_t callbackOffset;
    std::size_t iconOffset;
};

// A 32-bit shell: the 20-byte button with its item data at byte 12, and the 24-byte icon record (owner
// window, icon id, callback message, two words the refresh does not use, icon handle).
inline constexpr TrayLayout kTray32BitShell{20, 12, 4, 24, 4, 8, 20};
// A 64-bit shell: the 32-byte button with its item data at byte 16. The 64-bit shell's icon record is not
// documented; it is taken to be the same record with pointer-sized handles, as a 64-bit compiler lays it
// out: the owner window in 8 bytes at 0, the icon id at 8, the callback message at 12, the two unused
// words at 16, and the icon handle in 8 bytes at 24.
inline constexpr TrayLayout kTray64BitShell{32, 16, 8, 32, 8, 12, 24};

inline constexpr std::size_t kLargestTrayButton = 32;
inline constexpr std::size_t kLargestTrayRecord = 32;

// Whether every field of the layout lies inside its button or record, both no larger than the largest.
constexpr bool TrayLayoutFits(const TrayLayout& layout) noexcept {
    const std::size_t width = layout.pointerSize;
    return (width == 4 || width == 8) && layout.buttonSize <= kLargestTrayButton &&
           layout.recordSize <= kLargestTrayRecord && layout.itemDataOffset + width <= layout.buttonSize &&
           width <= layout.recordSize && layout.idOffset + 4 <= layout.recordSize &&
           layout.callbackOffset + 4 <= layout.recordSize && layout.iconOffset + width <= layout.recordSize;
}
static_assert(TrayLayoutFits(kTray32BitShell) && TrayLayoutFits(kTray64BitShell));

// The address of the icon record that the button's item data holds; nothing when the bytes are shorter
// than the layout's button or the layout does not fit.
[[nodiscard]] std::optional<std::uint64_t> TrayRecordAddress(ByteSpan button,
                                                             const TrayLayout& layout) noexcept;

// One icon record's fields, each as wide as the layout stores it.
struct TrayIconRecord {
    std::uint64_t owner = 0;
    std::uint32_t id = 0;
    std::uint32_t callbackMessage = 0;
    std::uint64_t icon = 0;
};

// The record's fields; nothing when the bytes are shorter than the layout's record or the layout does not
// fit.
[[nodiscard]] std::optional<TrayIconRecord> DecodeTrayIconRecord(ByteSpan record,
                                                                 const TrayLayout& layout) noexcept;

}  // namespace qvn

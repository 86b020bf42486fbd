// The facts that identify a machine: disk serial numbers as the drive reports them, and the machine
// identifier derived from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qvn/core/bytes.h"

namespace qvn {

// Trims both ends of white space other than carriage return and line feed.
[[nodiscard]] std::string TrimSerial(std::string_view serial);

// Serials that virtual and some RAID disks report for every unit; they identify nothing.
[[nodiscard]] bool IsPlaceholderDiskSerial(std::string_view serial) noexcept;

// The serial-number field of ATA identify data (words 10 to 19, each word's high byte first), trimmed.
// Empty when the data is shorter than the field.
[[nodiscard]] std::string SerialFromIdentifyData(ByteSpan identify);

// The serial of a storage device descriptor: the NUL-terminated text at the offset held in the 32-bit
// field at byte 24, trimmed. nullopt when the offset is 0 or the text does not lie inside the answer.
[[nodiscard]] std::optional<std::string> SerialFromDeviceDescriptor(ByteSpan answer);

// The machine identifier: MD5 over the source text's ANSI bytes (as many bytes as the text has
// characters, and never more than there are) as 32 upper-case hex digits, then the number of characters
// as four upper-case hex digits.
[[nodiscard]] std::wstring MachineIdentifier(std::wstring_view source);

}  // namespace qvn

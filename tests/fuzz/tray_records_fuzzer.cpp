// The notification area's buttons and icon records are read out of the shell's process. Whatever bytes
// come back, decoding reads only inside them and only when they hold a whole button or record; a 32-bit
// shell's values never exceed 32 bits; and a record written back from its fields decodes to the same.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "qvn/core/tray_records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const qvn::TrayLayout& layout = (data[0] & 1) ? qvn::kTray64BitShell : qvn::kTray32BitShell;
    const std::uint64_t limit = layout.pointerSize == 8 ? ~0ull : 0xFFFFFFFFull;
    // The button comes first, the record after it; exact-size copies, so that the sanitizer sees any read
    // past their ends.
    const std::size_t buttonBytes = (size - 1) < layout.buttonSize ? size - 1 : layout.buttonSize;
    const std::vector<std::uint8_t> button(data + 1, data + 1 + buttonBytes);
    const std::vector<std::uint8_t> record(data + 1 + buttonBytes, data + size);

    const auto address = qvn::TrayRecordAddress(button, layout);
    if (address.has_value() != (button.size() == layout.buttonSize)) std::abort();
    if (address && *address > limit) std::abort();

    const auto fields = qvn::DecodeTrayIconRecord(record, layout);
    if (fields.has_value() != (record.size() >= layout.recordSize)) std::abort();
    if (!fields) return 0;
    if (fields->owner > limit || fields->icon > limit) std::abort();
    std::vector<std::uint8_t> again(layout.recordSize, 0);
    const auto put = [&](std::size_t offset, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            again[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, fields->owner, layout.pointerSize);
    put(layout.idOffset, fields->id, 4);
    put(layout.callbackOffset, fields->callbackMessage, 4);
    put(layout.iconOffset, fields->icon, layout.pointerSize);
    const auto decoded = qvn::DecodeTrayIconRecord(again, layout);
    if (!decoded || decoded->owner != fields->owner || decoded->id != fields->id ||
        decoded->callbackMessage != fields->callbackMessage || decoded->icon != fields->icon) {
        std::abort();
    }
    return 0;
}

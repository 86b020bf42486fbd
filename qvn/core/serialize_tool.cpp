/*
 * Turns a list of typed, keyed items into a versioned, checksummed message and back. SetValue and
 * SetEmpty append to the item list, GetInt reads from it, and Serialize packs it into the body
 * layout, runs it through ProcessBody in the chosen mode and prefixes the header. Deserialize
 * walks the same path in reverse: header checks, CRC over the stored bytes, deciphering, then a
 * bounded field-by-field parse that replaces the items only once every item has been read.
 */
#include "qvn/core/serialize_tool.h"

#include <new>

#include "qvn/core/crc32.h"
#include "qvn/core/crypt_tool.h"
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

// Deserialize rejects any other value, so a change here makes older messages unreadable.
constexpr std::uint32_t kMessageVersion = 2;
constexpr std::size_t kHeaderSize = 16;

// Linear scan that returns the first match. SetValue uses it to refuse duplicates and GetInt uses
// it to look values up.
const SerializeItem* FindItem(const std::vector<SerializeItem>& items, std::wstring_view key) noexcept {
    for (const SerializeItem& item : items) {
        if (EqualsIgnoreAsciiCase(item.key, key)) return &item;
    }
    return nullptr;
}

// Processes the body by the mode: enciphers when encipher is true, deciphers otherwise.
bool ProcessBody(ByteSpan in, Bytes& out, int mode, OptionalKey key, bool encipher) noexcept {
    // One CryptTool is made per call, so no cipher state carries over between messages.
    const CryptTool crypt;
    switch (mode) {
        case kSerializePlain:
            try {
                out.assign(in.begin(), in.end());
                return true;
            } catch (const std::bad_alloc&) {
                return false;
            }
        case kSerializeStream:
            // The same call serves both directions, because an RC4 keystream applied twice gives
            // back the input.
            return crypt.Stream(in, out, key);
        case kSerializeBlock:
            return encipher ? crypt.Encrypt(in, out, key) : crypt.Decrypt(in, out, key);
        default:
            // Serialize then returns false and Deserialize reports kSerializeDecipherFailed.
            return false;
    }
}

}  // namespace

bool SerializeToolEx::SetValue(const void* data, std::uint32_t length, std::uint32_t type,
                               std::wstring_view key) noexcept {
    if (type >= kSerializeTypeLimit || data == nullptr) return false;
    // An empty key skips the duplicate check, so several unnamed items can coexist; lookups by an
    // empty key see only the first.
    if (!key.empty() && FindItem(items_, key) != nullptr) return false;
    try {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // Copies length bytes from data; the caller must make that many bytes readable.
        items_.push_back(SerializeItem{type, Bytes(bytes, bytes + length), std::wstring(key)});
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool SerializeToolEx::SetEmpty(std::wstring_view key) noexcept {
    // A static array, so the pointer is non-null and passes SetValue's null check.
    static constexpr std::uint8_t kZeros[4] = {};
    return SetValue(kZeros, sizeof kZeros, kSerializeEmpty, key);
}

bool SerializeToolEx::GetInt(std::int32_t& value, std::wstring_view key) const noexcept {
    const SerializeItem* item = FindItem(items_, key);
    // The size check keeps ReadLe32 within the item's data.
    if (item == nullptr || item->type != kSerializeInt32 || item->data.size() != 4) return false;
    value = static_cast<std::int32_t>(ReadLe32(item->data.data()));
    return true;
}

// Each item costs 12 header bytes plus key and data. For example, key L"ab" with a 4-byte integer
// adds 12 + 4 + 4 = 20 bytes to the body.
bool SerializeToolEx::Serialize(Bytes& out, int mode, OptionalKey key) const noexcept {
    out.clear();
    if (items_.empty()) return false;
    try {
        Bytes body;
        for (const SerializeItem& item : items_) {
            const Bytes keyBytes = WideToUtf16Le(item.key);
            AppendLe32(body, item.type);
            AppendLe32(body, static_cast<std::uint32_t>(item.data.size()));
            // Counts UTF-16 code units, not characters, so a surrogate pair counts as two.
            AppendLe32(body, static_cast<std::uint32_t>(keyBytes.size() / 2));
            body.insert(body.end(), keyBytes.begin(), keyBytes.end());
            body.insert(body.end(), item.data.begin(), item.data.end());
        }
        Bytes processed;
        if (!ProcessBody(body, processed, mode, key, true)) return false;

        Bytes message;
        message.reserve(kHeaderSize + processed.size());
        AppendLe32(message, kMessageVersion);
        AppendLe32(message, static_cast<std::uint32_t>(items_.size()));
        AppendLe32(message, static_cast<std::uint32_t>(processed.size()));
        // The CRC covers the processed bytes, so Deserialize can verify them before deciphering.
        AppendLe32(message, ComputeCrc32(processed));
        message.insert(message.end(), processed.begin(), processed.end());
        out = std::move(message);
        return true;
    } catch (const std::bad_alloc&) {
        out.clear();
        return false;
    }
}

std::uint32_t SerializeToolEx::Deserialize(ByteSpan in, int mode, OptionalKey key) noexcept {
    // At least one body byte must follow the 16-byte header, matching the bodyLength == 0
    // rejection below.
    if (in.size() < kHeaderSize + 1) return kSerializeTooShort;
    const std::uint32_t version = ReadLe32(in.data());
    const std::uint32_t count = ReadLe32(in.data() + 4);
    const std::uint32_t bodyLength = ReadLe32(in.data() + 8);
    const std::uint32_t checksum = ReadLe32(in.data() + 12);
    // The body must lie inside the input behind the header, not merely be shorter than the whole input.
    if (version != kMessageVersion || bodyLength == 0 || bodyLength > in.size() - kHeaderSize) {
        return kSerializeBadHeader;
    }
    const ByteSpan stored = in.subspan(kHeaderSize, bodyLength);
    // Only corruption of the stored bytes is caught here; a wrong key surfaces later as a decipher
    // or parse failure.
    if (ComputeCrc32(stored) != checksum) return kSerializeBadChecksum;

    try {
        Bytes body;
        if (!ProcessBody(stored, body, mode, key, false)) return kSerializeDecipherFailed;

        std::vector<SerializeItem> items;
        std::size_t pos = 0;
        // pos only advances after a bounds check, so this subtraction never wraps.
        const auto remaining = [&] { return body.size() - pos; };
        for (std::uint32_t i = 0; i < count; ++i) {
            if (remaining() < 12) return kSerializeTruncated;
            SerializeItem item;
            item.type = ReadLe32(body.data() + pos);
            const std::uint32_t dataLength = ReadLe32(body.data() + pos + 4);
            // Widened to 64 bits so the doubling cannot wrap. A count of 0x80000000 becomes
            // 0x100000000 bytes and fails the check below.
            const std::uint64_t keyBytes = std::uint64_t{ReadLe32(body.data() + pos + 8)} * 2;
            pos += 12;
            // Types 10 and above are never written; such an item means the message is not ours.
            if (item.type >= kSerializeTypeLimit) return kSerializeTruncated;
            if (keyBytes > remaining()) return kSerializeTruncated;
            item.key = Utf16LeToWide(ByteSpan{body}.subspan(pos, static_cast<std::size_t>(keyBytes)));
            pos += static_cast<std::size_t>(keyBytes);
            // Comparing against the remainder rather than computing pos + dataLength avoids
            // overflow.
            if (dataLength > remaining()) return kSerializeTruncated;
            item.data.assign(body.begin() + static_cast<std::ptrdiff_t>(pos),
                             body.begin() + static_cast<std::ptrdiff_t>(pos + dataLength));
            pos += dataLength;
            items.push_back(std::move(item));
        }
        // The old items are replaced only after all count items parsed; bytes left after them are
        // ignored.
        items_ = std::move(items);
        return kSerializeOk;
    } catch (const std::bad_alloc&) {
        // Allocation failure is reported with the same code as a malformed body.
        return kSerializeTruncated;
    }
}

}  // namespace qvn

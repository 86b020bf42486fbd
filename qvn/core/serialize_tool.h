// The product's typed key/value message, exchanged with its connection module.
//
// Message form (little-endian):
//   0  version (always 2)      4  item count      8  body length      12  CRC-32 of the body as stored
//   16 body: per item type, data length, key length in UTF-16 units, key (UTF-16LE), data;
//      then the whole body processed by the mode: 0 as is, 1 RC4, 2 SEED in CryptTool's format.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qvn/core/bytes.h"

namespace qvn {

enum SerializeItemType : std::uint32_t {
    kSerializeText = 2,   // UTF-16LE text without terminator
    kSerializeInt32 = 8,  // signed 32-bit integer, little-endian
    kSerializeEmpty = 9,  // four zero bytes
};
inline constexpr std::uint32_t kSerializeTypeLimit = 10;

enum SerializeMode : int {
    kSerializePlain = 0,
    kSerializeStream = 1,  // RC4
    kSerializeBlock = 2,   // SEED
};

// Results of Deserialize. Callers test for zero; the values are the product's own.
inline constexpr std::uint32_t kSerializeOk = 0;
inline constexpr std::uint32_t kSerializeTooShort = 0x89004005;   // fewer than 17 bytes
inline constexpr std::uint32_t kSerializeBadHeader = 0x88004005;  // version, empty or oversized body
inline constexpr std::uint32_t kSerializeTruncated = 0x83004005;  // a field runs past the body
inline constexpr std::uint32_t kSerializeDecipherFailed = 0x86004005;
inline constexpr std::uint32_t kSerializeBadChecksum = 0x87004005;

struct SerializeItem {
    std::uint32_t type = 0;
    Bytes data;
    std::wstring key;
};

class SerializeToolEx {
  public:
    virtual ~SerializeToolEx() = default;

    // Appends an item. False when the type is 10 or more, data is null, or an item with the same
    // non-empty key (ignoring ASCII case) exists.
    virtual bool SetValue(const void* data, std::uint32_t length, std::uint32_t type,
                          std::wstring_view key) noexcept;

    // An item of type 9 holding four zero bytes.
    virtual bool SetEmpty(std::wstring_view key) noexcept;

    // The first item with the key (ignoring ASCII case); true only for type 8 with 4 bytes of data.
    // value is untouched on failure.
    virtual bool GetInt(std::int32_t& value, std::wstring_view key) const noexcept;

    // False when there are no items, the mode is unknown or the processing fails; out is then empty.
    virtual bool Serialize(Bytes& out, int mode, OptionalKey key = std::nullopt) const noexcept;

    // 0 on success, when the items replace the previous ones; otherwise one of the codes above and the
    // items stay as they were. Every field is bounded by the body: a message never makes it read past
    // its input.
    virtual std::uint32_t Deserialize(ByteSpan in, int mode, OptionalKey key = std::nullopt) noexcept;

    [[nodiscard]] const std::vector<SerializeItem>& Items() const noexcept { return items_; }
    [[nodiscard]] std::uint32_t Count() const noexcept { return static_cast<std::uint32_t>(items_.size()); }
    void Clear() noexcept { items_.clear(); }

  private:
    std::vector<SerializeItem> items_;
};

}  // namespace qvn

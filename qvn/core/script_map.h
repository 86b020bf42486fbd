// The script data map: the product's script data (name/value pairs grouped in sections) as one block that
// the product's script module publishes in shared memory for the calling process.
//
// Layout, little-endian:
//   0      total size of the map in bytes (4)
//   4      number of sections N (4)
//   8      N section entries: entry count (4), section hash (4), offset of the section's entries (4)
//   ...    each section's entries back to back: key hash (4), value length L (4), L enciphered bytes
//
// A value is a NUL-terminated UTF-16 text enciphered with the product's block cipher. Names are found by
// the hash of their lower-cased text, so lookups ignore letter case.
//
// The map comes from another module and sits in memory that other code can write, so the reader trusts
// none of its numbers: every offset, count and length is checked against the bytes it was given, and a
// map that points outside them simply has nothing to find.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qvn/core/bytes.h"

namespace qvn {

// The product's text hash, over the text as given: over its UTF-16 code units, h = 5381, then
// h = h * 33 + unit for each unit (32-bit, wrapping). The empty text hashes to 0.
[[nodiscard]] std::uint32_t TextHash(std::wstring_view text) noexcept;

// The hash of a section or key name: the text hash of the ASCII-lower-cased name, so that lookups ignore
// letter case.
[[nodiscard]] std::uint32_t ScriptNameHash(std::wstring_view name) noexcept;

// One value of the map, still enciphered, with the hashes that locate it.
struct ScriptMapEntry {
    std::uint32_t sectionHash = 0;
    std::uint32_t keyHash = 0;
    ByteSpan cipher;
};

class ScriptMapReader {
  public:
    // The map's bytes; they must stay valid while the reader is used. The map counts as no longer than
    // its own total size field says, and never longer than these bytes; a map whose section table does not
    // fit holds nothing.
    explicit ScriptMapReader(ByteSpan map) noexcept;

    // The text of the key in the section: the first section with the name's hash, in it the first entry
    // with the key's hash. False when either is absent, the value's length is 0, the value does not
    // decipher, or the map points outside itself on the way.
    [[nodiscard]] bool GetString(std::wstring_view section, std::wstring_view key,
                                 std::wstring& value) const noexcept;

    // The same by hashes, giving the enciphered bytes (possibly empty).
    [[nodiscard]] bool FindEntry(std::uint32_t sectionHash, std::uint32_t keyHash,
                                 ByteSpan& cipher) const noexcept;

    // Every entry that lies inside the map, section by section in table order; a section whose entries
    // run outside the map contributes those before the fault.
    [[nodiscard]] std::vector<ScriptMapEntry> Entries() const;

  private:
    ByteSpan map_;
};

// Deciphers a value's bytes into its text (up to the first NUL). False for bytes that do not decipher.
[[nodiscard]] bool DecipherScriptValue(ByteSpan cipher, std::wstring& value) noexcept;

// Script data in source order, as a script run produces it.
struct ScriptSection {
    std::wstring name;
    std::vector<std::pair<std::wstring, std::wstring>> values;
};

// The map of the sections, in their order and with their entries in order. An empty value is written with
// length 0 (which readers of the shared map treat as absent); every other value is enciphered with its
// terminating NUL. Names are hashed, so two with the same hash both stay in the map and the first wins.
[[nodiscard]] Bytes BuildScriptMap(const std::vector<ScriptSection>& sections);

// The human-readable script source our test script module and qvtool read (UTF-8, optional BOM):
//
//     # comment (also ';'), blank lines ignored
//     [CommonData]
//     PRODUCT_NAME = Qelvo Anti-Malware
//
// A value is the rest of its line after the first '=', without surrounding blanks; a key or a value
// of more than 511 characters, a pair before any section, a line that is neither and an empty name are
// errors. A section named twice gets a second section entry (the first wins in lookups).
// False with the 1-based line number of the first error.
[[nodiscard]] bool ParseScriptSource(std::string_view text, std::vector<ScriptSection>& sections,
                                     std::size_t& errorLine);

// The longest key or value, in characters, that the script module's one-by-one interface can hand over.
inline constexpr std::size_t kScriptTextMaxChars = 511;

}  // namespace qvn

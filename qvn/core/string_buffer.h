// The string buffer: the product's texts in the user's language, as the product's string module publishes
// them in named shared memory for the calling process, and the human-readable skin string table from which
// the testkit's string module builds one.
//
// Layout, little-endian:
//   0        size of the data that follows this field, in bytes (4)
//   4        not used by readers (12)
//   16       entry count N (4)
//   20       N entries: kind (4; texts are kind 0), identifier hash (4), offset of the record from the start
//            of the record area (4)
//   20+12N   the record area; each record: a field not used by readers (4), value length L (4), L bytes
//            of UTF-16LE text, NUL terminated, enciphered with the product's stream cipher (RC4 with the
//            built-in working key)
//
// Identifiers ("IDS_...") are found by the text hash of the identifier in its own letter case, so lookups
// are case-sensitive.
//
// The buffer comes from another module and sits in memory that other processes can write, so the reader
// trusts none of its numbers: a table that does not fit makes the buffer hold nothing, and an entry whose
// record lies outside the buffer makes its lookup fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qvn/core/bytes.h"

namespace qvn {

// The bytes before the entry table, and the kind of the entries that hold texts.
inline constexpr std::size_t kStringBufferHeaderBytes = 20;
inline constexpr std::uint32_t kStringEntryKind = 0;

// The hash under which a text's identifier is stored: the text hash of the identifier as written.
[[nodiscard]] std::uint32_t StringIdHash(std::wstring_view identifier) noexcept;

class StringBufferReader {
  public:
    // The buffer's bytes; they must stay valid while the reader is used. The buffer counts as no longer
    // than its size field says (plus the field itself), and never longer than these bytes.
    explicit StringBufferReader(ByteSpan buffer) noexcept;

    // The number of entries, or 0 when the buffer's header or entry table does not fit in it.
    [[nodiscard]] std::uint32_t EntryCount() const noexcept { return count_; }

    // The stored text of the identifier (up to its first NUL, escapes as stored): the first kind-0 entry
    // with the identifier's hash decides. False when there is no such entry, its record is empty or lies
    // outside the buffer, or the text does not decipher.
    [[nodiscard]] bool GetText(std::wstring_view identifier, std::wstring& text) const noexcept;

  private:
    ByteSpan buffer_;
    std::uint32_t count_ = 0;
};

// Stored texts write line breaks as two characters: every backslash followed by 'n' becomes a line feed,
// every backslash followed by 'r' a carriage return; everything else stays as it is.
[[nodiscard]] std::wstring ExpandLineBreakEscapes(std::wstring_view text);

// One text of a skin string table.
struct SkinString {
    std::wstring identifier;
    std::wstring text;
};

// The buffer of the texts, in their order. An empty text gets a record of length 0, which readers treat as
// absent; an identifier given twice stays twice (the first wins in lookups).
[[nodiscard]] Bytes BuildStringBuffer(const std::vector<SkinString>& strings);

// The testkit's skin string table (UTF-8, optional BOM), one text a line:
//
//     # comment (also ';'), blank lines ignored
//     IDS_UNINSTALL_TITLE = Uninstall Qelvo
//
// The identifier is the text before the first '=', the text everything after it, both without surrounding
// blanks; backslash escapes such as "\n" are stored as written. A line without '=' or with an empty
// identifier is an error. False with the 1-based line number of the first error.
[[nodiscard]] bool ParseSkinStrings(std::string_view source, std::vector<SkinString>& strings,
                                    std::size_t& errorLine);

}  // namespace qvn

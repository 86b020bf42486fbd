/*
 * Reads and writes the string buffer. BuildStringBuffer lays out the header, the entry table and
 * the enciphered records, and ParseSkinStrings turns a skin string table into the list the builder
 * takes. StringBufferReader checks the header and the table size once, in its constructor, so
 * GetText only has to bound each record it reaches. Both directions use the same stream cipher and
 * the same identifier hash, so a buffer built here reads back through the reader.
 */
#include "qvn/core/string_buffer.h"

#include <algorithm>

#include "qvn/core/crypt_tool.h"
#include "qvn/core/script_map.h"
#include "qvn/core/source_lines.h"
#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvn {

namespace {

// The size field at offset 0 does not count its own four bytes.
constexpr std::uint64_t kSizeFieldBytes = 4;
constexpr std::uint64_t kCountOffset = 16;
// Each entry is three 32-bit words: kind, identifier hash and record offset.
constexpr std::uint64_t kEntryBytes = 12;
// Each record starts with an unused word and a length word, ahead of the cipher bytes.
constexpr std::uint64_t kRecordHeaderBytes = 8;

}  // namespace

std::uint32_t StringIdHash(std::wstring_view identifier) noexcept { return TextHash(identifier); }

StringBufferReader::StringBufferReader(ByteSpan buffer) noexcept {
    if (buffer.size() < kStringBufferHeaderBytes) return;
    // A stored size of 100 means a buffer of 104 bytes; the sum is 64-bit, so a stored 0xFFFFFFFF
    // cannot wrap.
    const std::uint64_t declared = kSizeFieldBytes + ReadLe32(buffer.data());
    // Clamping to the bytes handed in means a size field that claims too much cannot carry later
    // reads past them.
    const std::uint64_t size = std::min<std::uint64_t>(declared, buffer.size());
    // A buffer too short for its own header leaves count_ at 0, so every lookup fails.
    if (size < kStringBufferHeaderBytes) return;
    // 64-bit arithmetic keeps a huge count from wrapping back inside the buffer.
    const std::uint64_t count = ReadLe32(buffer.data() + kCountOffset);
    // For example, a count of 3 needs 20 + 36 = 56 bytes; a table that does not fit leaves the
    // reader empty rather than partly usable.
    if (kStringBufferHeaderBytes + kEntryBytes * count > size) return;
    buffer_ = buffer.first(static_cast<std::size_t>(size));
    count_ = static_cast<std::uint32_t>(count);
}

bool StringBufferReader::GetText(std::wstring_view identifier, std::wstring& text) const noexcept {
    // This covers both an empty table and a buffer the constructor rejected, since buffer_ is then
    // empty too.
    if (count_ == 0) return false;
    const std::uint32_t hash = StringIdHash(identifier);
    // Record offsets are counted from the end of the entry table, not from the start of the
    // buffer.
    const std::uint64_t recordArea = kStringBufferHeaderBytes + kEntryBytes * count_;
    for (std::uint64_t i = 0; i < count_; ++i) {
        const std::uint8_t* entry = buffer_.data() + kStringBufferHeaderBytes + kEntryBytes * i;
        if (ReadLe32(entry) != kStringEntryKind || ReadLe32(entry + 4) != hash) continue;
        // The first entry with the hash decides, even when its record turns out to be unusable.
        const std::uint64_t record = recordArea + ReadLe32(entry + 8);
        // The offset is unchecked until here, so the record's eight-byte header must be bounded
        // before its length word is read.
        if (record + kRecordHeaderBytes > buffer_.size()) return false;
        const std::uint64_t length = ReadLe32(buffer_.data() + record + 4);
        // A zero length is how the builder writes an empty text, so it counts as absent.
        if (length == 0 || record + kRecordHeaderBytes + length > buffer_.size()) return false;
        // The function is noexcept, so a failed allocation while deciphering or converting is
        // turned into false here.
        try {
            Bytes plain;
            if (!CryptTool().Stream(buffer_.subspan(static_cast<std::size_t>(record + kRecordHeaderBytes),
                                                    static_cast<std::size_t>(length)),
                                    plain)) {
                return false;
            }
            // A trailing odd byte is dropped, and the text ends at the first zero unit aligned on
            // two bytes; if none is found, the whole plaintext is kept.
            std::size_t units = plain.size() / 2;
            for (std::size_t unit = 0; unit < units; ++unit) {
                if (plain[2 * unit] == 0 && plain[2 * unit + 1] == 0) {
                    units = unit;
                    break;
                }
            }
            text = Utf16LeToWide(ByteSpan(plain.data(), units * 2));
            return true;
        } catch (...) {
            return false;
        }
    }
    return false;
}

// Backslash pairs are matched from left to right, so a doubled backslash followed by 'n' becomes
// one backslash and a line feed, and a lone trailing backslash stays.
std::wstring ExpandLineBreakEscapes(std::wstring_view text) {
    std::wstring expanded;
    expanded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'\\' && i + 1 < text.size() && (text[i + 1] == L'n' || text[i + 1] == L'r')) {
            expanded += text[i + 1] == L'n' ? L'\n' : L'\r';
            ++i;
        } else {
            expanded += text[i];
        }
    }
    return expanded;
}

// The table and the records are built apart because each record's offset is only known as the
// record area grows; the header is written last, once the total is known.
Bytes BuildStringBuffer(const std::vector<SkinString>& strings) {
    const CryptTool crypt;
    Bytes table;
    Bytes records;
    for (const SkinString& item : strings) {
        Bytes cipher;
        if (!item.text.empty()) {
            Bytes plain = WideToUtf16Le(item.text);
            // The two zero bytes are the NUL terminator at which the reader's scan ends the text.
            plain.push_back(0);
            plain.push_back(0);
            // A text that fails to encipher gets a zero-length record, which the reader treats as
            // absent.
            if (!crypt.Stream(plain, cipher)) cipher.clear();
        }
        AppendLe32(table, kStringEntryKind);
        AppendLe32(table, StringIdHash(item.identifier));
        // The offset is the record area's size before this record is added.
        AppendLe32(table, static_cast<std::uint32_t>(records.size()));
        AppendLe32(records, 0);
        AppendLe32(records, static_cast<std::uint32_t>(cipher.size()));
        records.insert(records.end(), cipher.begin(), cipher.end());
    }
    Bytes buffer;
    const std::size_t total = kStringBufferHeaderBytes + table.size() + records.size();
    // The size field stores the total minus its own four bytes, matching the reader's addition.
    AppendLe32(buffer, static_cast<std::uint32_t>(total - kSizeFieldBytes));
    // Bytes 4 to 15 are zero-filled.
    buffer.resize(kCountOffset, 0);
    AppendLe32(buffer, static_cast<std::uint32_t>(strings.size()));
    buffer.insert(buffer.end(), table.begin(), table.end());
    buffer.insert(buffer.end(), records.begin(), records.end());
    return buffer;
}

bool ParseSkinStrings(std::string_view source, std::vector<SkinString>& strings, std::size_t& errorLine) {
    strings.clear();
    errorLine = 0;
    const bool parsed = ForEachSourceLine(source, [&](std::size_t lineNumber, const std::wstring& line) {
        const std::size_t equals = line.find(L'=');
        // A line without '=' yields an empty identifier, so it takes the same error path as a line
        // such as "= text".
        std::wstring identifier = equals == std::wstring::npos
                                      ? std::wstring()
                                      : std::wstring(Trim(line.substr(0, equals), kSourceLineBlanks));
        if (identifier.empty()) {
            errorLine = lineNumber;
            return false;
        }
        strings.push_back(
            {std::move(identifier),
             std::wstring(Trim(std::wstring_view(line).substr(equals + 1), kSourceLineBlanks))});
        return true;
    });
    // On an error no partial list is left behind, only the error line.
    if (!parsed) strings.clear();
    return parsed;
}

}  // namespace qvn

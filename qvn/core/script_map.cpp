/*
 * Builds, reads and parses a binary map of encrypted script values, found by hashed section and
 * key names. All fields are little-endian 32-bit. An 8-byte header (total size, section count)
 * comes first, then a 12-byte entry per section (value count, name hash, offset from the map's
 * start). Each value then has an 8-byte header (key hash, cipher length) followed by the cipher.
 * ParseScriptSource reads the source into sections, BuildScriptMap writes them out, and
 * ScriptMapReader bounds the map once before lookups.
 */
#include "qvn/core/script_map.h"

#include <algorithm>

#include "qvn/core/crypt_tool.h"
#include "qvn/core/source_lines.h"
#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvn {

namespace {

constexpr std::uint64_t kHeaderSize = 8;
constexpr std::uint64_t kSectionEntrySize = 12;
constexpr std::uint64_t kValueHeaderSize = 8;

struct SectionEntry {
    std::uint32_t count = 0;
    std::uint32_t hash = 0;
    std::uint32_t offset = 0;
};

// The part of the bytes that belongs to the map: no longer than its own size field says. Empty when
// the header or the section table does not fit.
ByteSpan MapBytes(ByteSpan map) noexcept {
    if (map.size() < kHeaderSize) return {};
    const std::uint64_t declared = ReadLe32(map.data());
    // The declared size is capped at the bytes present: a declared 100 with 60 bytes gives 60.
    const std::uint64_t size = std::min<std::uint64_t>(declared, map.size());
    if (size < kHeaderSize) return {};
    // A section table that does not fit says the map is not what it claims: nothing in it is trusted.
    const std::uint64_t sectionCount = ReadLe32(map.data() + 4);
    // In 64 bits, the count times 12 cannot wrap, even for a count near 2^32.
    if (kHeaderSize + kSectionEntrySize * sectionCount > size) return {};
    return map.first(static_cast<std::size_t>(size));
}

// The section table entry at the index, or false when it lies outside the map. 64-bit arithmetic keeps a
// huge index from wrapping back inside.
bool ReadSection(ByteSpan map, std::uint64_t index, SectionEntry& entry) noexcept {
    const std::uint64_t position = kHeaderSize + kSectionEntrySize * index;
    if (position + kSectionEntrySize > map.size()) return false;
    const std::uint8_t* p = map.data() + position;
    entry.count = ReadLe32(p);
    entry.hash = ReadLe32(p + 4);
    entry.offset = ReadLe32(p + 8);
    return true;
}

// Calls visit(keyHash, cipher) for each of the section's entries that lies inside the map, until visit
// returns true (then true) or an entry runs outside (then false). Each entry takes at least 8 bytes, so
// a huge count ends at the map's end.
template <typename Visit>
bool WalkSection(ByteSpan map, const SectionEntry& section, Visit&& visit) noexcept {
    std::uint64_t position = section.offset;
    for (std::uint64_t i = 0; i < section.count; ++i) {
        if (position + kValueHeaderSize > map.size()) return false;
        const std::uint8_t* p = map.data() + position;
        const std::uint32_t keyHash = ReadLe32(p);
        const std::uint64_t length = ReadLe32(p + 4);
        // The length comes from 32 bits, so the sum cannot wrap in 64 bits; a cipher running past
        // the map ends the walk.
        if (position + kValueHeaderSize + length > map.size()) return false;
        if (visit(keyHash, map.subspan(static_cast<std::size_t>(position + kValueHeaderSize),
                                       static_cast<std::size_t>(length)))) {
            return true;
        }
        position += kValueHeaderSize + length;
    }
    return false;
}

// Length in UTF-16 code units, the measure of the module's 512-unit buffers.
std::size_t Utf16Length(std::wstring_view text) { return WideToUtf16(text).size(); }

}  // namespace

std::uint32_t TextHash(std::wstring_view text) noexcept {
    // An empty text hashes to 0, the same value a failed conversion returns.
    if (text.empty()) return 0;
    std::uint32_t hash = 5381;
    try {
        // Each UTF-16 unit goes in as hash * 33 + unit, wrapping modulo 2^32: "a" gives 5381 * 33
        // + 97 = 177670.
        for (char16_t unit : WideToUtf16(text)) hash = hash * 33u + unit;
    } catch (...) {
        return 0;
    }
    return hash;
}

std::uint32_t ScriptNameHash(std::wstring_view name) noexcept {
    try {
        // ASCII letters are lowered first, so "Setup" and "SETUP" hash alike.
        return TextHash(AsciiLowerCase(name));
    } catch (...) {
        return 0;
    }
}

// Only the bounded bytes are kept. When the map fails its checks they are empty, and every lookup
// fails.
ScriptMapReader::ScriptMapReader(ByteSpan map) noexcept : map_(MapBytes(map)) {}

bool ScriptMapReader::FindEntry(std::uint32_t sectionHash, std::uint32_t keyHash,
                                ByteSpan& cipher) const noexcept {
    if (map_.empty()) return false;
    // A non-empty map_ holds at least the 8-byte header, so this read stays inside it.
    const std::uint64_t sectionCount = ReadLe32(map_.data() + 4);
    SectionEntry section;
    bool found = false;
    // The first section with the hash wins; a later one with the same hash is never searched.
    for (std::uint64_t i = 0; i < sectionCount && ReadSection(map_, i, section); ++i) {
        if (section.hash == sectionHash) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    return WalkSection(map_, section, [&](std::uint32_t hash, ByteSpan bytes) {
        if (hash != keyHash) return false;
        cipher = bytes;
        return true;
    });
}

bool ScriptMapReader::GetString(std::wstring_view section, std::wstring_view key,
                                std::wstring& value) const noexcept {
    ByteSpan cipher;
    // An empty cipher, which BuildScriptMap writes for an empty text or when encryption fails,
    // reads as no value.
    if (!FindEntry(ScriptNameHash(section), ScriptNameHash(key), cipher) || cipher.empty()) return false;
    return DecipherScriptValue(cipher, value);
}

std::vector<ScriptMapEntry> ScriptMapReader::Entries() const {
    std::vector<ScriptMapEntry> entries;
    if (map_.empty()) return entries;
    const std::uint64_t sectionCount = ReadLe32(map_.data() + 4);
    SectionEntry section;
    for (std::uint64_t i = 0; i < sectionCount && ReadSection(map_, i, section); ++i) {
        WalkSection(map_, section, [&](std::uint32_t hash, ByteSpan bytes) {
            entries.push_back({section.hash, hash, bytes});
            // Returning false keeps the walk going to the section's end, so every entry is listed
            // in map order.
            return false;
        });
    }
    return entries;
}

bool DecipherScriptValue(ByteSpan cipher, std::wstring& value) noexcept {
    try {
        Bytes plain;
        if (!CryptTool().Decrypt(cipher, plain)) return false;
        std::size_t units = plain.size() / 2;
        for (std::size_t i = 0; i < units; ++i) {
            // The text ends at the first zero UTF-16 unit or at the last whole unit: bytes
            // "h",0,"i",0,0,0 give "hi", and an odd last byte is ignored.
            if (plain[2 * i] == 0 && plain[2 * i + 1] == 0) {
                units = i;
                break;
            }
        }
        value = Utf16LeToWide(ByteSpan(plain.data(), units * 2));
        return true;
    } catch (...) {
        return false;
    }
}

Bytes BuildScriptMap(const std::vector<ScriptSection>& sections) {
    Bytes body;
    std::vector<std::uint32_t> offsets;
    // Offsets count from the map's start: with 2 sections, the first value begins at 8 + 2 * 12 =
    // 32.
    const std::uint64_t tableEnd = kHeaderSize + kSectionEntrySize * sections.size();
    const CryptTool crypt;
    for (const ScriptSection& section : sections) {
        // The offset is recorded before the values, so a section with no values still gets a valid
        // offset.
        offsets.push_back(static_cast<std::uint32_t>(tableEnd + body.size()));
        for (const auto& [key, text] : section.values) {
            Bytes cipher;
            if (!text.empty()) {
                Bytes plain = WideToUtf16Le(text);
                plain.push_back(0);
                plain.push_back(0);
                if (!crypt.Encrypt(plain, cipher)) cipher.clear();
            }
            AppendLe32(body, ScriptNameHash(key));
            AppendLe32(body, static_cast<std::uint32_t>(cipher.size()));
            body.insert(body.end(), cipher.begin(), cipher.end());
        }
    }
    Bytes map;
    AppendLe32(map, static_cast<std::uint32_t>(tableEnd + body.size()));
    AppendLe32(map, static_cast<std::uint32_t>(sections.size()));
    for (std::size_t i = 0; i < sections.size(); ++i) {
        AppendLe32(map, static_cast<std::uint32_t>(sections[i].values.size()));
        AppendLe32(map, ScriptNameHash(sections[i].name));
        AppendLe32(map, offsets[i]);
    }
    map.insert(map.end(), body.begin(), body.end());
    return map;
}

bool ParseScriptSource(std::string_view text, std::vector<ScriptSection>& sections, std::size_t& errorLine) {
    sections.clear();
    errorLine = 0;
    return ForEachSourceLine(text, [&](std::size_t lineNumber, const std::wstring& line) {
        // A header line needs its closing "]" and a name left after trimming; "[ ]" or "[name" is
        // an error.
        if (line.front() == L'[') {
            const std::wstring name =
                line.back() == L']' ? std::wstring(Trim(std::wstring_view(line).substr(1, line.size() - 2),
                                                        kSourceLineBlanks))
                                    : L"";
            if (name.empty() || Utf16Length(name) > kScriptTextMaxChars) {
                errorLine = lineNumber;
                return false;
            }
            sections.push_back({name, {}});
            return true;
        }
        const std::size_t equals = line.find(L'=');
        // A value line needs an "=" and a section before it.
        if (equals == std::wstring::npos || sections.empty()) {
            errorLine = lineNumber;
            return false;
        }
        // The line splits at the first "=", so "a = b=c" gives key "a" and value "b=c".
        std::wstring key(Trim(std::wstring_view(line).substr(0, equals), kSourceLineBlanks));
        std::wstring value(Trim(std::wstring_view(line).substr(equals + 1), kSourceLineBlanks));
        // An empty value is allowed and ends up stored as an empty cipher.
        if (key.empty() || Utf16Length(key) > kScriptTextMaxChars ||
            Utf16Length(value) > kScriptTextMaxChars) {
            errorLine = lineNumber;
            return false;
        }
        // Repeated keys are all kept in order, but a lookup finds only the first.
        sections.back().values.emplace_back(std::move(key), std::move(value));
        return true;
    });
}

}  // namespace qvn

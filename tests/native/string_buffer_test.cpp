/*
 * A string buffer starts with a size field counting the bytes after it, then 12 further bytes,
 * then an entry count at offset 16. After that come 12-byte entries of kind, identifier hash and
 * record offset, then the records. Each record holds a four-byte field, a declared length and that
 * many bytes of UTF-16LE text with its zero unit, enciphered by CryptTool::Stream.
 * BuildStringBuffer writes this layout and StringBufferReader looks texts up by StringIdHash.
 * HandMadeBuffer writes the same layout independently and can lie in any field, so the reader's
 * bounds checks meet bytes BuildStringBuffer would never produce; ExpandLineBreakEscapes and
 * ParseSkinStrings cover how texts are shown and read from UTF-8 sources.
 */
#include "qvn/core/string_buffer.h"

#include <gtest/gtest.h>

#include "qvn/core/crypt_tool.h"
#include "qvn/core/script_map.h"
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

// A buffer written field by field, independently of BuildStringBuffer, so that both are held to the layout.
class HandMadeBuffer {
  public:
    // Kind 0 is what lookups match; entries of any other kind are passed over even with the right
    // hash.
    struct Entry {
        std::uint32_t kind;
        std::uint32_t hash;
        std::uint32_t offset;
    };

    // A record holding the text enciphered with its NUL; returns its offset in the record area.
    std::uint32_t AddRecord(const std::wstring& text) {
        // Adds a two-byte zero unit after the text and enciphers both; the stream cipher keeps the
        // length, so "good" gives 10 bytes and an 18-byte record with the two fields before it.
        Bytes plain = WideToUtf16Le(text);
        plain.insert(plain.end(), {0, 0});
        Bytes cipher;
        EXPECT_TRUE(CryptTool().Stream(plain, cipher));
        return AddRawRecord(cipher, static_cast<std::uint32_t>(cipher.size()));
    }
    std::uint32_t AddRawRecord(const Bytes& bytes, std::uint32_t declaredLength) {
        // Offsets count from the start of the record area and point at the record's first field,
        // not at its text.
        const auto offset = static_cast<std::uint32_t>(records_.size());
        // Lookups in these tests succeed with this value in the first field.
        AppendLe32(records_, 0xDEADBEEF);
        // The declared length is taken as given, so it may claim more or fewer bytes than follow.
        AppendLe32(records_, declaredLength);
        records_.insert(records_.end(), bytes.begin(), bytes.end());
        return offset;
    }
    void AddEntry(std::uint32_t kind, std::uint32_t hash, std::uint32_t offset) {
        entries_.push_back({kind, hash, offset});
    }
    void AddText(const std::wstring& identifier, const std::wstring& text) {
        AddEntry(0, StringIdHash(identifier), AddRecord(text));
    }

    // The bytes; the count and size fields may be overridden to make the buffer lie about itself.
    Bytes Build(std::optional<std::uint32_t> count = std::nullopt,
                std::optional<std::uint32_t> sizeField = std::nullopt) const {
        // A 20-byte header (size field, 12 filler bytes, count), then 12 bytes per entry, then the
        // records. One "good" entry gives 20 + 12 + 18 = 50 bytes and a size field of 46.
        Bytes out;
        const std::size_t total = 20 + 12 * entries_.size() + records_.size();
        AppendLe32(out, sizeField.value_or(static_cast<std::uint32_t>(total - 4)));
        for (int i = 0; i < 12; ++i) out.push_back(0xAB);
        AppendLe32(out, count.value_or(static_cast<std::uint32_t>(entries_.size())));
        for (const Entry& entry : entries_) {
            AppendLe32(out, entry.kind);
            AppendLe32(out, entry.hash);
            AppendLe32(out, entry.offset);
        }
        out.insert(out.end(), records_.begin(), records_.end());
        return out;
    }

  private:
    std::vector<Entry> entries_;
    Bytes records_;
};

std::wstring Lookup(const Bytes& buffer, const wchar_t* identifier) {
    // Starting from "untouched" lets a failed lookup show whether GetText left its output alone;
    // each failure expected below reads "<fail:untouched>".
    std::wstring text = L"untouched";
    if (!StringBufferReader(buffer).GetText(identifier, text)) return L"<fail:" + text + L">";
    return text;
}

TEST(StringIdHashTest, IsTheTextHashOfTheIdentifierAsWritten) {
    // An empty identifier hashes to 0, not to the starting value 5381; one character c gives 5381
    // × 33 + c, so "I" gives 177646.
    EXPECT_EQ(StringIdHash(L""), 0u);
    EXPECT_EQ(StringIdHash(L"I"), 5381u * 33u + 'I');
    std::uint32_t expected = 5381;
    // Each step multiplies by 33 and adds the next character, taken as an unsigned byte for these
    // ASCII identifiers.
    for (char c : std::string("IDS_UNINSTALL_TITLE"))
        expected = expected * 33u + static_cast<unsigned char>(c);
    EXPECT_EQ(StringIdHash(L"IDS_UNINSTALL_TITLE"), expected);
    // Unlike script names, letter case counts.
    EXPECT_NE(StringIdHash(L"IDS_UNINSTALL_TITLE"), StringIdHash(L"ids_uninstall_title"));
    // Script names are folded to lower case before hashing, so an upper-case name meets the
    // lower-case identifier's hash.
    EXPECT_EQ(ScriptNameHash(L"IDS_UNINSTALL_TITLE"), StringIdHash(L"ids_uninstall_title"));
}

TEST(StringBufferTest, BuildWritesTheLayoutFieldByField) {
    const Bytes buffer = BuildStringBuffer({{L"IDS_A", L"Qelvo"}, {L"IDS_EMPTY", L""}});
    // The size field counts every byte after its own four.
    ASSERT_EQ(ReadLe32(buffer.data()) + 4u, buffer.size());
    EXPECT_EQ(ReadLe32(buffer.data() + 16), 2u);
    const std::uint8_t* table = buffer.data() + 20;
    EXPECT_EQ(ReadLe32(table), 0u);
    EXPECT_EQ(ReadLe32(table + 4), StringIdHash(L"IDS_A"));
    // The first record's offset is 0, the start of the record area.
    EXPECT_EQ(ReadLe32(table + 8), 0u);
    EXPECT_EQ(ReadLe32(table + 16), StringIdHash(L"IDS_EMPTY"));
    const std::uint8_t* records = table + 24;
    // "Qelvo" and its NUL: 12 bytes, enciphered with the stream cipher.
    ASSERT_EQ(ReadLe32(records + 4), 12u);
    Bytes plain;
    // The same Stream call deciphers, so applying it to the stored bytes gives the plain text
    // back.
    ASSERT_TRUE(CryptTool().Stream(ByteSpan(records + 8, 12), plain));
    EXPECT_EQ(plain, (Bytes{'Q', 0, 'e', 0, 'l', 0, 'v', 0, 'o', 0, 0, 0}));
    // The second record starts 20 bytes in: the first record's two four-byte fields plus its 12
    // text bytes.
    EXPECT_EQ(ReadLe32(table + 20), 20u);
    // An empty text is stored with a declared length of 0, without even a zero unit.
    EXPECT_EQ(ReadLe32(records + 20 + 4), 0u);
}

TEST(StringBufferTest, LookupIsCaseSensitiveFirstKindZeroMatchDecides) {
    HandMadeBuffer hand;
    // An entry of another kind with the same hash is passed over.
    hand.AddEntry(7, StringIdHash(L"IDS_TITLE"), hand.AddRecord(L"other kind"));
    hand.AddText(L"IDS_TITLE", L"Uninstall Qelvo");
    // This second entry for the same identifier is never returned, since the first kind-0 match
    // decides.
    hand.AddText(L"IDS_TITLE", L"shadowed");
    // The text holds a backslash and an n, two characters, which the reader hands back unexpanded.
    hand.AddText(L"IDS_REBOOT", L"Restart now?\\nYes");
    hand.AddText(L"ids_lower", L"lower case");
    hand.AddText(L"IDS_UNICODE", L"\uC5B8\uC778\uC2A4\uD1A8 \U0001F600");
    // A record with no bytes at all; its lookup fails rather than giving an empty text.
    hand.AddEntry(0, StringIdHash(L"IDS_EMPTY"), hand.AddRawRecord({}, 0));
    // A record with a NUL in the middle ends there.
    Bytes early = WideToUtf16Le(L"ab");
    // A zero unit after "ab" and then 'z', 8 bytes in all.
    early.insert(early.end(), {0, 0, 'z', 0});
    Bytes cipher;
    ASSERT_TRUE(CryptTool().Stream(early, cipher));
    // The declared length 6 covers "ab" and the zero unit; the last two cipher bytes stay in the
    // record area but outside what the record declares.
    hand.AddEntry(0, StringIdHash(L"IDS_EARLY"), hand.AddRawRecord(cipher, 6));
    const Bytes buffer = hand.Build();
    // Every entry counts, including the other-kind and raw ones.
    EXPECT_EQ(StringBufferReader(buffer).EntryCount(), 8u);

    const struct {
        const wchar_t* identifier;
        const wchar_t* expected;
    } cases[] = {
        {L"IDS_TITLE", L"Uninstall Qelvo"},
        {L"IDS_REBOOT", L"Restart now?\\nYes"},  // the reader gives the text as stored
        {L"ids_lower", L"lower case"},
        {L"IDS_LOWER", L"<fail:untouched>"},
        {L"ids_title", L"<fail:untouched>"},
        {L"IDS_UNICODE", L"\uC5B8\uC778\uC2A4\uD1A8 \U0001F600"},
        {L"IDS_EMPTY", L"<fail:untouched>"},
        {L"IDS_EARLY", L"ab"},
        {L"IDS_MISSING", L"<fail:untouched>"},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(Lookup(buffer, item.identifier), item.expected) << WideToUtf8(item.identifier);
    }
}

TEST(StringBufferTest, BuiltBufferReadsBack) {
    const Bytes buffer = BuildStringBuffer(
        {{L"IDS_A", L"first"}, {L"IDS_B", L"x = y"}, {L"IDS_A", L"second"}, {L"IDS_EMPTY", L""}});
    EXPECT_EQ(Lookup(buffer, L"IDS_A"), L"first");
    EXPECT_EQ(Lookup(buffer, L"IDS_B"), L"x = y");
    EXPECT_EQ(Lookup(buffer, L"IDS_EMPTY"), L"<fail:untouched>");
    // A buffer with no entries finds nothing.
    EXPECT_EQ(Lookup(BuildStringBuffer({}), L"IDS_A"), L"<fail:untouched>");
}

TEST(StringBufferTest, NumbersPointingOutsideTheBufferFailSafely) {
    HandMadeBuffer hand;
    hand.AddText(L"IDS_GOOD", L"good");
    // An offset far past the record area.
    hand.AddEntry(0, StringIdHash(L"IDS_FAR"), 0x7FFFFFF0);
    // An offset that, added to a base in 32-bit arithmetic, would wrap to one byte before that
    // base.
    hand.AddEntry(0, StringIdHash(L"IDS_WRAP"), 0xFFFFFFFF);
    // Four bytes are present, but the length claims nearly 4 GiB.
    hand.AddEntry(0, StringIdHash(L"IDS_LONG"), hand.AddRawRecord(Bytes(4, 1), 0xFFFFFFF0));
    // The last record, with four bytes present but five declared, so it runs exactly one byte past
    // the buffer's end.
    hand.AddEntry(0, StringIdHash(L"IDS_ONE_OVER"), hand.AddRawRecord(Bytes(4, 1), 5));
    const Bytes buffer = hand.Build();
    // Entries inside the buffer still work beside those that point outside it.
    EXPECT_EQ(Lookup(buffer, L"IDS_GOOD"), L"good");
    for (const wchar_t* id : {L"IDS_FAR", L"IDS_WRAP", L"IDS_LONG", L"IDS_ONE_OVER"}) {
        EXPECT_EQ(Lookup(buffer, id), L"<fail:untouched>") << WideToUtf8(id);
    }

    // A record that lies past what the size field claims is outside, even when the bytes are there.
    HandMadeBuffer small;
    small.AddText(L"IDS_GOOD", L"good");
    const Bytes whole = small.Build();
    // A size field one short leaves the good record's last byte outside the claimed size, so its
    // lookup fails even though the byte is there.
    const Bytes shortened = small.Build(std::nullopt, static_cast<std::uint32_t>(whole.size() - 4 - 1));
    EXPECT_EQ(Lookup(shortened, L"IDS_GOOD"), L"<fail:untouched>");
    // A size field claiming more than the bytes given counts for no more than those bytes.
    EXPECT_EQ(Lookup(small.Build(std::nullopt, 0xFFFFFFFF), L"IDS_GOOD"), L"good");

    // A table that does not fit: the buffer holds nothing.
    const struct {
        // Each case keeps the single entry and its record but changes the count or the size field
        // so the table cannot fit.
        std::optional<std::uint32_t> count;
        std::optional<std::uint32_t> size;
    } broken[] = {{5, std::nullopt},
                  {0xFFFFFFFF, std::nullopt},
                  {0x15555556, std::nullopt},
                  {std::nullopt, 15},
                  {std::nullopt, 20}};
    // Against the 50-byte buffer, 5 entries need 20 + 60 = 80 bytes. 0x15555556 × 12 is
    // 0x100000008, which a 32-bit product would wrap to 8 and so seem to fit. A size of 15 ends
    // before the count field's last byte, and a size of 20 gives 24 bytes, less than the 32 that a
    // header and one entry need.
    for (const auto& item : broken) {
        const Bytes bytes = small.Build(item.count, item.size);
        // A table that does not fit leaves no entries at all, not just the ones that spill over.
        EXPECT_EQ(StringBufferReader(bytes).EntryCount(), 0u);
        EXPECT_EQ(Lookup(bytes, L"IDS_GOOD"), L"<fail:untouched>");
    }
    // Too short for the header at all.
    for (std::size_t length = 0; length < 20; ++length) {
        // Every length below the 20 header bytes holds no entries.
        EXPECT_EQ(StringBufferReader(ByteSpan(whole.data(), length)).EntryCount(), 0u) << length;
    }
}

// Only a backslash followed by a lower-case n or r becomes a line break; any other backslash
// stays, and a backslash has no escape of its own. So "\\\\n" keeps its first backslash and turns
// the second, with the n, into a break, and a path's "\new" gains a line break the same way.
TEST(ExpandLineBreakEscapesTest, TurnsBackslashNAndRIntoLineBreaks) {
    const struct {
        const wchar_t* stored;
        const wchar_t* shown;
    } cases[] = {
        {L"", L""},
        {L"Restart now?\\nYes", L"Restart now?\nYes"},
        {L"a\\r\\nb", L"a\r\nb"},
        {L"\\n", L"\n"},
        {L"C:\\Program Files\\new", L"C:\\Program Files\new"},
        {L"tab\\t and end\\", L"tab\\t and end\\"},
        {L"\\\\n", L"\\\n"},
        {L"\\N", L"\\N"},
    };
    for (const auto& item : cases) EXPECT_EQ(ExpandLineBreakEscapes(item.stored), item.shown);
}

TEST(ParseSkinStringsTest, ReadsIdentifiersAndTextsAndReportsTheFirstBadLine) {
    std::vector<SkinString> strings;
    // Starts at 99 so that a success must visibly set it to 0.
    std::size_t errorLine = 99;
    // Skips the UTF-8 byte order mark, blank lines and lines opening with '#' or ';', and accepts
    // CRLF, LF and a last line with no ending. Every other line splits at its first '=', trims
    // spaces around identifier and text, and keeps the text's escapes unexpanded.
    ASSERT_TRUE(
        ParseSkinStrings("\xEF\xBB\xBF# Qelvo\r\n\r\n; note\nIDS_A = Uninstall Qelvo \r\n"
                         "IDS_B=x = y\\nz\nIDS_EMPTY =\n  IDS_KO=\xEC\x96\xB8\xEC\x9D\xB8",
                         strings, errorLine));
    EXPECT_EQ(errorLine, 0u);
    ASSERT_EQ(strings.size(), 4u);
    EXPECT_EQ(strings[0].identifier, L"IDS_A");
    EXPECT_EQ(strings[0].text, L"Uninstall Qelvo");
    EXPECT_EQ(strings[1].text, L"x = y\\nz");
    EXPECT_EQ(strings[2].text, L"");
    EXPECT_EQ(strings[3].identifier, L"IDS_KO");
    // The text's UTF-8 bytes are decoded into wide characters.
    EXPECT_EQ(strings[3].text, L"\uC5B8\uC778");

    // Line numbers count from 1 and include comment and blank lines; a line without '=', or with
    // an empty identifier, is the error.
    for (const auto& [source, line] : std::vector<std::pair<std::string, std::size_t>>{
             {"IDS_A=1\nno equals sign\n", 2}, {"# c\n\n = text\n", 3}, {"=x", 1}}) {
        EXPECT_FALSE(ParseSkinStrings(source, strings, errorLine)) << source;
        EXPECT_EQ(errorLine, line) << source;
        // A failed parse leaves the output empty, although it still held four strings from the
        // earlier call.
        EXPECT_TRUE(strings.empty());
    }
}

}  // namespace
}  // namespace qvn

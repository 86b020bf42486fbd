/*
 * Tests the script map. Sections of key/value pairs are parsed from a UTF-8 source text and built
 * into a little-endian binary map whose first field holds its total size. ScriptMapReader finds
 * values by a hash of the section and key names that ignores ASCII case. It takes the first
 * section and the first entry whose hash matches, so repeated or colliding names are shadowed by
 * earlier ones. Empty or undecipherable values count as absent. Corrupted maps must find nothing,
 * and their entries must never reach outside the bytes given.
 */
#include "qvn/core/script_map.h"

#include <gtest/gtest.h>

#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

// The name AgentSrv occurs twice, so the second section's keys can't be reached. "aa" and "b@"
// hash alike, and the lookup cases depend on that.
std::vector<ScriptSection> SampleSections() {
    return {
        {L"AgentSrv", {{L"AGENT_SERVICE_NAME", L"QvAgent"}, {L"EMPTY", L""}}},
        {L"CommonData", {{L"PRODUCT_NAME", L"Qelvo \u00c9dition"}, {L"aa", L"first"}, {L"b@", L"second"}}},
        {L"AgentSrv", {{L"AGENT_SERVICE_NAME", L"Shadowed"}, {L"ONLY_IN_SECOND", L"x"}}},
    };
}

TEST(ScriptNameHashTest, FoldsAsciiCaseAndGivesZeroForEmptyText) {
    EXPECT_EQ(ScriptNameHash(L""), 0u);
    // The hash starts at 5381, multiplies by 33 and adds each unit, with upper-case ASCII folded
    // to lower case. For "a" that is 177573 + 97 = 177670. Empty text gives 0, not 5381.
    EXPECT_EQ(ScriptNameHash(L"a"), 5381u * 33u + 'a');
    EXPECT_EQ(ScriptNameHash(L"AGENT_SERVICE_NAME"), ScriptNameHash(L"agent_service_name"));
    // Wrapping arithmetic over a long name, worked out independently.
    std::uint32_t expected = 5381;
    // The reference uses uint32_t, so it wraps at 2^32 exactly as the hash does.
    for (char c : std::string("realtime_srv_regist_name"))
        expected = expected * 33u + static_cast<unsigned char>(c);
    EXPECT_EQ(ScriptNameHash(L"REALTIME_SRV_REGIST_NAME"), expected);
    // Characters beyond the basic plane count as two UTF-16 units on every build.
    EXPECT_EQ(ScriptNameHash(L"\U0001F600"), (5381u * 33u + 0xD83Du) * 33u + 0xDE00u);
}

TEST(ScriptMapReaderTest, FindsValuesIgnoringCaseAndFirstMatchWins) {
    const Bytes map = BuildScriptMap(SampleSections());
    // The map's first four bytes hold its own length.
    ASSERT_EQ(ReadLe32(map.data()), map.size());
    const ScriptMapReader reader(map);
    struct Case {
        const wchar_t* section;
        const wchar_t* key;
        bool found;
        const wchar_t* value;
    };
    const Case cases[] = {
        {L"AgentSrv", L"AGENT_SERVICE_NAME", true, L"QvAgent"},
        {L"agentsrv", L"agent_service_name", true, L"QvAgent"},
        {L"COMMONDATA", L"Product_Name", true, L"Qelvo \u00c9dition"},
        {L"CommonData", L"aa", true, L"first"},  // "aa" and "b@" share a hash: the first entry wins
        {L"CommonData", L"b@", true, L"first"},
        {L"AgentSrv", L"EMPTY", false, L""},           // length 0 counts as absent
        {L"AgentSrv", L"ONLY_IN_SECOND", false, L""},  // only the first section with the name is searched
        {L"UpdateSrv", L"AGENT_SERVICE_NAME", false, L""},
        {L"AgentSrv", L"MISSING", false, L""},
    };
    // The collision is asserted first, so the two "first" cases really test a shared hash.
    ASSERT_EQ(ScriptNameHash(L"aa"), ScriptNameHash(L"b@"));
    for (const Case& c : cases) {
        // Only found values are compared, so the test makes no claim about value after a miss.
        std::wstring value = L"untouched";
        EXPECT_EQ(reader.GetString(c.section, c.key, value), c.found)
            << WideToUtf8(c.section) << "/" << WideToUtf8(c.key);
        if (c.found) {
            EXPECT_EQ(value, c.value);
        }
    }
    // Entries lists all 2 + 3 + 2 pairs of the three sections, including those no lookup reaches.
    EXPECT_EQ(reader.Entries().size(), 7u);
}

// Sets a little-endian field of a copy of the map.
Bytes Patched(Bytes map, std::size_t offset, std::uint32_t value) {
    // The map arrives by value, so the caller's copy stays intact and each case can start from the
    // same good map.
    WriteLe32(map.data() + offset, value);
    return map;
}

TEST(ScriptMapReaderTest, MapsThatPointOutsideThemselvesFindNothing) {
    const Bytes good = BuildScriptMap({{L"S", {{L"K", L"value"}}}});
    // Layout: header 8, one section entry 12 (count at 8, hash at 12, offset at 16), entry at 20.
    ASSERT_EQ(ReadLe32(good.data() + 16), 20u);
    struct Case {
        const char* name;
        Bytes map;
    };
    Bytes shortened(good.begin(), good.end() - 1);
    // The size field is made to match the shortened bytes, so only the cut value, not the header,
    // makes this map bad.
    WriteLe32(shortened.data(), static_cast<std::uint32_t>(shortened.size()));
    const Case cases[] = {
        {"empty", {}},
        {"header only", Bytes(good.begin(), good.begin() + 8)},
        {"total size beyond the bytes, value cut", Bytes(good.begin(), good.end() - 1)},
        {"total size cuts the value", Patched(good, 0, static_cast<std::uint32_t>(good.size() - 1))},
        {"total size below the header", Patched(good, 0, 4)},
        {"section count huge", Patched(good, 4, 0xFFFFFFFFu)},
        {"section offset outside", Patched(good, 16, 0xFFFFFFF0u)},
        {"section offset near the end", Patched(good, 16, static_cast<std::uint32_t>(good.size() - 4))},
        {"value length huge", Patched(good, 24, 0xFFFFFFFFu)},
        {"value length one too long", Patched(good, 24, ReadLe32(good.data() + 24) + 1)},
        {"value shortened", shortened},
    };
    // For every corruption the lookup fails, and each entry Entries still yields has cipher bytes
    // inside the map.
    for (const Case& c : cases) {
        std::wstring value;
        EXPECT_FALSE(ScriptMapReader(c.map).GetString(L"S", L"K", value)) << c.name;
        for (const ScriptMapEntry& entry : ScriptMapReader(c.map).Entries()) {
            EXPECT_GE(entry.cipher.data(), c.map.data()) << c.name;
            EXPECT_LE(entry.cipher.data() + entry.cipher.size(), c.map.data() + c.map.size()) << c.name;
        }
    }
    // A huge entry count walks only as far as the map goes, and a total size beyond the bytes is harmless
    // while everything sought lies inside them.
    std::wstring value;
    EXPECT_TRUE(ScriptMapReader(Patched(good, 8, 0xFFFFFFFFu)).GetString(L"S", L"K", value));
    EXPECT_TRUE(ScriptMapReader(Patched(good, 0, 0xFFFFFFFFu)).GetString(L"S", L"K", value));
    EXPECT_EQ(value, L"value");
}

TEST(ScriptMapReaderTest, ValueThatDoesNotDecipherIsAbsent) {
    Bytes map = BuildScriptMap({{L"S", {{L"K", L"value"}}}});
    map[28] = 0;  // the tail-length byte of a 17-byte value: 0 is no valid tail
    std::wstring value;
    // A value that fails to decipher is reported as absent rather than returned as wrong text.
    EXPECT_FALSE(ScriptMapReader(map).GetString(L"S", L"K", value));
}

TEST(ScriptMapReaderTest, TextEndsAtTheFirstNulAndLongValuesSurvive) {
    // 511 characters is one below the 512 that ParseScriptSource rejects for a value.
    const std::wstring longText(511, L'x');
    // The explicit length of 5 keeps the embedded NUL in the stored value, and reading stops there
    // and gives "ab".
    Bytes map = BuildScriptMap({{L"S", {{L"K", std::wstring(L"ab\0cd", 5)}, {L"L", longText}}}});
    std::wstring value;
    ASSERT_TRUE(ScriptMapReader(map).GetString(L"S", L"K", value));
    EXPECT_EQ(value, L"ab");
    ASSERT_TRUE(ScriptMapReader(map).GetString(L"S", L"L", value));
    EXPECT_EQ(value, longText);
}

TEST(ScriptSourceTest, ReadsSectionsPairsAndComments) {
    // The source covers a leading UTF-8 byte order mark, comments after '#' and ';', blank lines,
    // spaces trimmed around names and values, a split at the first '=' only, an empty value, and a
    // last line with no newline.
    const std::string source =
        "\xEF\xBB\xBF# header\r\n"
        "[ CommonData ]\r\n"
        "PRODUCT_NAME =  Qelvo Anti-Malware \r\n"
        "; note\n"
        "\n"
        "EXT_NAME=a=b\n"
        "EMPTY =\n"
        "[Type]\n"
        "CONN_MOD_MAIN = 1";
    std::vector<ScriptSection> sections;
    std::size_t errorLine = 99;
    ASSERT_TRUE(ParseScriptSource(source, sections, errorLine));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].name, L"CommonData");
    using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;
    EXPECT_EQ(sections[0].values,
              (Pairs{{L"PRODUCT_NAME", L"Qelvo Anti-Malware"}, {L"EXT_NAME", L"a=b"}, {L"EMPTY", L""}}));
    EXPECT_EQ(sections[1].values, (Pairs{{L"CONN_MOD_MAIN", L"1"}}));
}

TEST(ScriptSourceTest, ReportsTheFirstBadLine) {
    const std::string tooLong(512, 'v');
    // Each source holds one fault, and errorLine is the 1-based line holding it. The faults are a
    // pair before any section, a line without '=', an empty key, an empty or unclosed section
    // name, and a key or value 512 characters long.
    const struct {
        std::string source;
        std::size_t line;
    } cases[] = {
        {"KEY = before any section\n", 1},
        {"[S]\nno equals sign\n", 2},
        {"[S]\n = value\n", 2},
        {"[S]\n[]\n", 2},
        {"[S\n", 1},
        {"[S]\nK = " + tooLong + "\n", 2},
        {"[S]\n" + tooLong + " = v\n", 2},
    };
    for (const auto& c : cases) {
        std::vector<ScriptSection> sections;
        std::size_t errorLine = 0;
        EXPECT_FALSE(ParseScriptSource(c.source, sections, errorLine)) << c.source.substr(0, 40);
        EXPECT_EQ(errorLine, c.line) << c.source.substr(0, 40);
    }
}

}  // namespace
}  // namespace qvn

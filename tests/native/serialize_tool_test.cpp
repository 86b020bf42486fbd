/*
 * Tests SerializeToolEx, a list of typed items stored under keys that compare without case. The
 * list is written as a 16-byte header followed by a body stored plain, stream-enciphered or
 * block-enciphered, as the mode selects. The header holds the version, the item count, the body
 * length and a CRC-32 of the stored body. Deserialize checks the header, the checksum and the
 * decipherment before it parses items. It returns a separate code for each fault, and on failure
 * it keeps the items already held. GetInt accepts only int32 items of exactly four bytes.
 */
#include "qvn/core/serialize_tool.h"

#include <gtest/gtest.h>

#include "qvn/core/crc32.h"
#include "qvn/core/text_encoding.h"

namespace qvn {
namespace {

// A 16-byte key for the round trips that pass a key explicitly rather than using the default.
const Bytes kKey(16, 0x5C);

// Three items: text under the empty key, the little-endian int32 0xFFFFFFD6, which is -42, and an
// empty item.
SerializeToolEx SampleMessage() {
    SerializeToolEx message;
    const Bytes name = WideToUtf16Le(L"QelvoAgent \u00e9");
    const std::uint8_t numberBytes[4] = {0xD6, 0xFF, 0xFF, 0xFF};
    EXPECT_TRUE(message.SetValue(name.data(), static_cast<std::uint32_t>(name.size()), kSerializeText, L""));
    EXPECT_TRUE(message.SetValue(numberBytes, 4, kSerializeInt32, L"Count"));
    EXPECT_TRUE(message.SetEmpty(L"nothing"));
    return message;
}

// A message with one item as the product writes it: the exact bytes of header and body.
TEST(SerializeToolTest, PlainMessageHasTheProductLayout) {
    SerializeToolEx message;
    const std::uint8_t seven[4] = {7, 0, 0, 0};
    ASSERT_TRUE(message.SetValue(seven, 4, kSerializeInt32, L"a"));
    Bytes out;
    ASSERT_TRUE(message.Serialize(out, kSerializePlain));

    // One item: type 8, data length 4, key length 1 in characters, the key "a" as UTF-16, then the
    // data. The header is version 2, one item, body length 18, then the CRC.
    const Bytes body = {8, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 7, 0, 0, 0};
    Bytes expected = {2, 0, 0, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(body.size()), 0, 0, 0};
    const std::uint32_t crc = ComputeCrc32(body);
    // The CRC is stored little-endian, low byte first.
    for (int i = 0; i < 4; ++i) expected.push_back(static_cast<std::uint8_t>(crc >> (8 * i)));
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(out, expected);
}

TEST(SerializeToolTest, RoundTripsInEveryMode) {
    const SerializeToolEx message = SampleMessage();
    for (const int mode : {kSerializePlain, kSerializeStream, kSerializeBlock}) {
        for (const bool explicitKey : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " explicit key " << explicitKey);
            const OptionalKey key = explicitKey ? OptionalKey{kKey} : std::nullopt;
            Bytes out;
            ASSERT_TRUE(message.Serialize(out, mode, key));
            // The length at byte 8 and the CRC at byte 12 describe the stored body, which in the
            // cipher modes is the enciphered one.
            EXPECT_EQ(ReadLe32(out.data() + 8), out.size() - 16);
            EXPECT_EQ(ReadLe32(out.data() + 12), ComputeCrc32(ByteSpan{out}.subspan(16)));

            SerializeToolEx back;
            ASSERT_EQ(back.Deserialize(out, mode, key), kSerializeOk);
            ASSERT_EQ(back.Count(), 3u);
            for (std::size_t i = 0; i < 3; ++i) {
                EXPECT_EQ(back.Items()[i].type, message.Items()[i].type);
                EXPECT_EQ(back.Items()[i].key, message.Items()[i].key);
                EXPECT_EQ(back.Items()[i].data, message.Items()[i].data);
            }
            std::int32_t count = 0;
            // Lookup ignores case, so "COUNT" finds the item stored as "Count".
            EXPECT_TRUE(back.GetInt(count, L"COUNT"));
            EXPECT_EQ(count, -42);
        }
    }
}

TEST(SerializeToolTest, SetValueRules) {
    SerializeToolEx message;
    const std::uint8_t data[4] = {};
    // Type 10 is refused, and a null pointer is refused even with length 0. A zero-length value
    // from a valid pointer is accepted. A second non-empty key that differs only in case is
    // refused.
    EXPECT_FALSE(message.SetValue(data, 4, 10, L"type10"));
    EXPECT_FALSE(message.SetValue(nullptr, 0, kSerializeText, L"null"));
    EXPECT_TRUE(message.SetValue(data, 0, kSerializeText, L"zeroLength"));
    EXPECT_TRUE(message.SetValue(data, 4, kSerializeInt32, L"Key"));
    EXPECT_FALSE(message.SetValue(data, 4, kSerializeInt32, L"kEY"));
    // Empty keys may repeat: the connection module's requests use the empty key.
    EXPECT_TRUE(message.SetEmpty(L""));
    EXPECT_TRUE(message.SetEmpty(L""));
    // Two keyed items plus two empty-key items give four.
    EXPECT_EQ(message.Count(), 4u);
}

TEST(SerializeToolTest, GetIntWantsTypeEightAndFourBytes) {
    SerializeToolEx message;
    const std::uint8_t five[8] = {5};
    ASSERT_TRUE(message.SetValue(five, 4, kSerializeText, L"text"));
    ASSERT_TRUE(message.SetValue(five, 8, kSerializeInt32, L"long"));
    ASSERT_TRUE(message.SetValue(five, 4, kSerializeInt32, L"ok"));
    // The sentinel shows that a failed GetInt leaves value as it was.
    std::int32_t value = 0x0DEADBEEF;
    EXPECT_FALSE(message.GetInt(value, L"text"));
    EXPECT_FALSE(message.GetInt(value, L"long"));
    EXPECT_FALSE(message.GetInt(value, L"missing"));
    EXPECT_EQ(value, 0x0DEADBEEF);
    EXPECT_TRUE(message.GetInt(value, L"OK"));
    EXPECT_EQ(value, 5);
}

TEST(SerializeToolTest, SerializeFailsForAnEmptyListOrUnknownMode) {
    Bytes out{1};
    // Both an empty list and unknown mode 3 fail, and out is cleared, so no earlier bytes remain
    // in it.
    EXPECT_FALSE(SerializeToolEx{}.Serialize(out, kSerializePlain));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(SampleMessage().Serialize(out, 3));
    EXPECT_TRUE(out.empty());
}

// Rewrites the header's checksum after a test has edited the body, so the edit reaches the parser.
void FixChecksum(Bytes& message) {
    // Bytes 12 to 15 hold the CRC of all bytes after the 16-byte header.
    WriteLe32(message.data() + 12, ComputeCrc32(ByteSpan{message}.subspan(16)));
}

TEST(SerializeToolTest, DeserializeReportsEachFault) {
    Bytes good;
    ASSERT_TRUE(SampleMessage().Serialize(good, kSerializePlain));
    Bytes blockGood;
    ASSERT_TRUE(SampleMessage().Serialize(blockGood, kSerializeBlock));

    struct Case {
        const char* name;
        Bytes message;
        int mode;
        std::uint32_t expected;
    };
    std::vector<Case> cases;
    // A bare header with no body is reported as too short rather than as a bad header.
    cases.push_back({"sixteen bytes", Bytes(good.begin(), good.begin() + 16), 0, kSerializeTooShort});
    {
        Bytes m = good;
        WriteLe32(m.data(), 3);
        cases.push_back({"version 3", m, 0, kSerializeBadHeader});
    }
    {
        Bytes m = good;
        WriteLe32(m.data() + 8, 0);
        cases.push_back({"empty body", m, 0, kSerializeBadHeader});
    }
    {
        // Shorter than the whole input but longer than what follows the header.
        Bytes m = good;
        // This length exceeds the size - 16 bytes after the header but not the input size, so it
        // is caught only when checked against what follows the header.
        WriteLe32(m.data() + 8, static_cast<std::uint32_t>(m.size() - 8));
        cases.push_back({"body past the end", m, 0, kSerializeBadHeader});
    }
    {
        Bytes m = good;
        // Flipping a body bit without fixing the CRC gives a checksum fault, which is found before
        // any deciphering.
        m.back() ^= 1;
        cases.push_back({"checksum", m, 0, kSerializeBadChecksum});
    }
    {
        // A SEED body two bytes short fits neither ciphertext form.
        Bytes m = blockGood;
        ASSERT_EQ((m.size() - 16) % 16, 1u);
        // The block body is one byte over a multiple of 16, and two bytes fewer leave 15 modulo
        // 16. Length and CRC are refreshed so that only deciphering fails.
        m.resize(m.size() - 2);
        WriteLe32(m.data() + 8, static_cast<std::uint32_t>(m.size() - 16));
        FixChecksum(m);
        cases.push_back({"undecipherable", m, kSerializeBlock, kSerializeDecipherFailed});
    }
    // An unknown mode on reading is reported as a decipher failure, whereas Serialize simply
    // returns false.
    cases.push_back({"unknown mode", good, 7, kSerializeDecipherFailed});
    {
        Bytes m = good;
        WriteLe32(m.data() + 4, 4);
        // Claiming four items when the body holds three makes the parser run out of body.
        cases.push_back({"more items than the body holds", m, 0, kSerializeTruncated});
    }
    {
        Bytes m = good;
        // The first item starts at byte 16: type at 16, data length at 20 and key length at 24.
        // Each case patches one of these.
        WriteLe32(m.data() + 16 + 8, 0x7FFFFFFF);
        FixChecksum(m);
        cases.push_back({"key length past the body", m, 0, kSerializeTruncated});
    }
    {
        Bytes m = good;
        WriteLe32(m.data() + 16 + 4, 0xFFFFFFFF);
        FixChecksum(m);
        cases.push_back({"data length past the body", m, 0, kSerializeTruncated});
    }
    {
        Bytes m = good;
        WriteLe32(m.data() + 16, 10);
        FixChecksum(m);
        // An unknown item type is reported as truncated, not as a separate fault.
        cases.push_back({"type 10", m, 0, kSerializeTruncated});
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SerializeToolEx message;
        ASSERT_TRUE(message.SetEmpty(L"previous"));
        EXPECT_EQ(message.Deserialize(c.message, c.mode), c.expected);
        // A failed read leaves the previous items in place.
        ASSERT_EQ(message.Count(), 1u);
        EXPECT_EQ(message.Items()[0].key, L"previous");
    }
}

TEST(SerializeToolTest, ServiceRequestAndAnswerAsTheConnectionModuleExchangesThem) {
    SerializeToolEx request;
    const Bytes name = WideToUtf16Le(L"QelvoUpdate");
    ASSERT_TRUE(request.SetValue(name.data(), static_cast<std::uint32_t>(name.size()), kSerializeText, L""));
    Bytes wire;
    ASSERT_TRUE(request.Serialize(wire, kSerializePlain));
    // The 16-byte header, 12 bytes of type and lengths, and the name; the empty key adds no bytes.
    EXPECT_EQ(wire.size(), 16u + 12u + name.size());

    SerializeToolEx answer;
    const std::uint8_t running[4] = {4, 0, 0, 0};
    ASSERT_TRUE(answer.SetValue(running, 4, kSerializeInt32, L""));
    // wire is reused, and the answer replaces the request bytes.
    ASSERT_TRUE(answer.Serialize(wire, kSerializeBlock));
    SerializeToolEx received;
    ASSERT_EQ(received.Deserialize(wire, kSerializeBlock), kSerializeOk);
    std::int32_t state = 0;
    // The state is read back under the same empty key.
    EXPECT_TRUE(received.GetInt(state, L""));
    EXPECT_EQ(state, 4);
}

}  // namespace
}  // namespace qvn

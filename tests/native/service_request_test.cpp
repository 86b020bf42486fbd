#include "qvn/core/service_request.h"

#include <gtest/gtest.h>

#include "qvn/core/crc32.h"
#include "qvn/core/crypt_tool.h"
#include "qvn/core/serialize_tool.h"

namespace qvn {
namespace {

// The request's exact bytes: the header (version 2, one item, the body's length, its CRC-32 as zlib
// computes it) and the body stored as is, one item under the empty key.
TEST(ServiceRequestTest, RequestBytesAreExact) {
    struct Case {
        const wchar_t* name;
        Bytes expected;
    };
    const Case cases[] = {
        // "Ab" as UTF-16 text, type 2.
        {L"Ab", {2, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 0x34, 0x63, 0x7E, 0x1C,
                 2, 0, 0, 0, 4, 0, 0, 0, 0,  0, 0, 0, 'A',  0,    'b',  0}},
        // An empty name is sent as an empty item: type 9 with four zero bytes.
        {L"", {2, 0, 0, 0, 1, 0, 0, 0, 16, 0, 0, 0, 0xF4, 0x7E, 0xC6, 0x32,
               9, 0, 0, 0, 4, 0, 0, 0, 0,  0, 0, 0, 0,    0,    0,    0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "name length " << std::wstring(c.name).size());
        Bytes out = {0xEE};
        ASSERT_TRUE(BuildServiceRequest(c.name, out));
        EXPECT_EQ(out, c.expected);
    }
}

// The answer as a service sends it: one number under the empty key, the body enciphered with SEED and
// the built-in key, the CRC-32 taken over the enciphered body.
Bytes Answer(const Bytes& body, bool encipher = true) {
    Bytes stored = body;
    if (encipher) {
        stored.clear();
        EXPECT_TRUE(CryptTool().Encrypt(body, stored));
    }
    Bytes message = {2, 0, 0, 0, 1, 0, 0, 0};
    for (const std::uint32_t field : {static_cast<std::uint32_t>(stored.size()), ComputeCrc32(stored)}) {
        for (int i = 0; i < 4; ++i) message.push_back(static_cast<std::uint8_t>(field >> (8 * i)));
    }
    message.insert(message.end(), stored.begin(), stored.end());
    return message;
}

TEST(ServiceRequestTest, AnswerIsReadAsOneEncipheredNumber) {
    const Bytes number = {8, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF};
    const Bytes answer = Answer(number);
    ASSERT_EQ(answer.size(), 32u) << "a 16-byte body enciphers to one block without a length byte";
    std::int32_t value = 7;
    ASSERT_TRUE(ReadServiceAnswer(answer, value));
    EXPECT_EQ(value, -2);

    struct Refused {
        const char* what;
        Bytes message;
    };
    const Refused refused[] = {
        {"stored as is instead of enciphered", Answer(number, false)},
        {"a number under another key", Answer({8, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 'k', 0, 1, 0, 0, 0})},
        {"text instead of a number", Answer({2, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 'O', 0, 'K', 0})},
        {"an empty item", Answer({9, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"nothing", {}},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        value = 7;
        EXPECT_FALSE(ReadServiceAnswer(r.message, value));
        EXPECT_EQ(value, 7);
    }
}

}  // namespace
}  // namespace qvn

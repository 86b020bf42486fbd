/*
 * Drives the qvtool command dispatcher Run in-process, with string streams in place of the console
 * and an optional Machine that supplies Windows-only data. It covers the crypt, md5, crc32,
 * strcrypt, serialize dump, token, machine-id and help commands. Results are printed as upper-case
 * hex or text on one line. Bad arguments return kExitUsage, and well-formed arguments whose
 * operation fails return kExitFailed. In both cases exactly one error line is written and nothing
 * goes to the output stream.
 */
#include "tools/qvtool/commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "qvn/core/serialize_tool.h"
#include "qvn/core/text_encoding.h"

namespace qvtool {
namespace {

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// input becomes standard input; a crypt command with no hex argument reads its data from there,
// trailing newline included.
Outcome RunTool(std::vector<std::wstring> args, const std::string& input = {}) {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int status = Run(args, in, out, err);
    return {status, out.str(), err.str()};
}

TEST(QvtoolTest, CommandsPrintUpperCaseHex) {
    struct Case {
        std::vector<std::wstring> args;
        std::string input;
        std::string expected;
    };
    // Keys and input are accepted in lower case, while every output is upper-case hex followed by
    // one newline.
    const Case cases[] = {
        // The RFC 4269 vector: SEED with key 00..0F over a zero block.
        {{L"crypt", L"encrypt", L"--key", L"000102030405060708090A0B0C0D0E0F",
          L"00000000000000000000000000000000"},
         "",
         "C11F22F20140505084483597E4370F43\n"},
        {{L"crypt", L"decrypt", L"--key", L"000102030405060708090a0b0c0d0e0f"},
         "c11f22f20140505084483597e4370f43\n",
         "00000000000000000000000000000000\n"},
        // RC4 over zeros is the keystream: RFC 6229, 40-bit key 0102030405.
        {{L"crypt", L"stream", L"--key", L"0102030405", L"0000000000000000"}, "", "B2396305F03DC027\n"},
        {{L"md5", L""}, "", "D41D8CD98F00B204E9800998ECF8427E\n"},
        {{L"md5", L"616263"}, "", "900150983CD24FB0D6963F7D28E17F72\n"},
        {{L"crc32", L"313233343536373839"}, "", "CBF43926\n"},
        {{L"crc32", L"00"}, "", "D202EF8D\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunTool(c.args, c.input);
        EXPECT_EQ(outcome.status, kExitOk) << outcome.err;
        EXPECT_EQ(outcome.out, c.expected);
    }
}

TEST(QvtoolTest, BuiltInKeyRoundTripsAndStrcryptHandlesUnicode) {
    const Outcome encrypted = RunTool({L"crypt", L"encrypt", L"48656C6C6F"});
    ASSERT_EQ(encrypted.status, kExitOk);
    // With no --key the built-in key is used; 5 bytes in give 17 bytes out, printed as 34 hex
    // digits plus a newline, and the first byte is pinned to 05. Feeding that output back to
    // decrypt restores the input.
    EXPECT_EQ(encrypted.out.size(), 17u * 2 + 1);
    EXPECT_EQ(encrypted.out.substr(0, 2), "05");
    const Outcome decrypted = RunTool({L"crypt", L"decrypt"}, encrypted.out);
    EXPECT_EQ(decrypted.out, "48656C6C6F\n");

    const Outcome encoded = RunTool({L"strcrypt", L"encode", L"Qelvo \u00e9\u4e2d"});
    ASSERT_EQ(encoded.status, kExitOk);
    // encode prints UTF-8 hex plus a newline; pop_back drops the newline so the hex can be passed
    // back as an argument.
    std::wstring hex = qvn::Utf8ToWide(encoded.out);
    hex.pop_back();
    const Outcome decoded = RunTool({L"strcrypt", L"decode", hex});
    ASSERT_EQ(decoded.status, kExitOk);
    EXPECT_EQ(decoded.out, "Qelvo \xC3\xA9\xE4\xB8\xAD\n");
}

TEST(QvtoolTest, FailuresAndUsageErrorsHaveTheirOwnStatus) {
    struct Case {
        std::vector<std::wstring> args;
        int status;
    };
    // Malformed syntax, such as an unknown word, a missing value, a non-hex digit or an unknown
    // mode, is usage. Well-formed hex that the operation cannot use, such as a 1-byte key, empty
    // plaintext or a short ciphertext, is failure.
    const Case cases[] = {
        {{}, kExitUsage},
        {{L"frobnicate"}, kExitUsage},
        {{L"crypt"}, kExitUsage},
        {{L"crypt", L"shuffle", L"00"}, kExitUsage},
        {{L"crypt", L"encrypt", L"0G"}, kExitUsage},
        {{L"crypt", L"encrypt", L"--key"}, kExitUsage},
        {{L"crypt", L"encrypt", L"--colour", L"00"}, kExitUsage},
        {{L"md5"}, kExitUsage},
        {{L"strcrypt", L"encode"}, kExitUsage},
        {{L"serialize", L"dump", L"x", L"--mode", L"3"}, kExitUsage},
        // A 15-byte ciphertext fits neither form.
        {{L"crypt", L"decrypt", L"000102030405060708090A0B0C0D0E"}, kExitFailed},
        {{L"crypt", L"encrypt", L"--key", L"00", L"00"}, kExitFailed},
        {{L"crypt", L"encrypt", L""}, kExitFailed},
        {{L"strcrypt", L"decode", L"ABCD"}, kExitFailed},
        {{L"serialize", L"dump", L"no-such-file.bin"}, kExitFailed},
    };
    for (const Case& c : cases) {
        const Outcome outcome = RunTool(c.args);
        EXPECT_EQ(outcome.status, c.status) << outcome.err;
        EXPECT_TRUE(outcome.out.empty());
        // One line that says what was wrong.
        ASSERT_FALSE(outcome.err.empty());
        // The first newline must be the last character, so the error is exactly one line.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
    }
}

TEST(QvtoolTest, HelpListsEveryCommand) {
    const Outcome help = RunTool({L"--help"});
    EXPECT_EQ(help.status, kExitOk);
    for (const char* command :
         {"crypt encrypt", "md5", "crc32", "strcrypt encode", "serialize dump", "machine-id", "token make",
          "scriptmap dump", "signer", "trace", "global", "tracemask"}) {
        EXPECT_NE(help.out.find(command), std::string::npos) << command;
    }
}

TEST(QvtoolTest, SerializeDumpListsTheItems) {
    qvn::SerializeToolEx message;
    const qvn::Bytes text = qvn::WideToUtf16Le(L"QelvoUpdate");
    // -2 is written as its four little-endian bytes, and type 5 carries raw bytes, so the dump
    // shows an int, text, empty and byte item.
    const std::uint8_t minusTwo[4] = {0xFE, 0xFF, 0xFF, 0xFF};
    const std::uint8_t raw[3] = {1, 2, 3};
    ASSERT_TRUE(
        message.SetValue(text.data(), static_cast<std::uint32_t>(text.size()), qvn::kSerializeText, L""));
    ASSERT_TRUE(message.SetValue(minusTwo, 4, qvn::kSerializeInt32, L"state"));
    ASSERT_TRUE(message.SetEmpty(L"none"));
    ASSERT_TRUE(message.SetValue(raw, 3, 5, L"raw"));
    qvn::Bytes wire;
    ASSERT_TRUE(message.Serialize(wire, qvn::kSerializeBlock));

    const auto path = std::filesystem::temp_directory_path() / "qvtool_serialize_dump_test.bin";
    {
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(wire.data()), static_cast<std::streamsize>(wire.size()));
    }
    const Outcome dump = RunTool({L"serialize", L"dump", path.wstring(), L"--mode", L"2"});
    EXPECT_EQ(dump.status, kExitOk) << dump.err;
    EXPECT_EQ(dump.out,
              "item 0: key=\"\" type=2 text=\"QelvoUpdate\"\n"
              "item 1: key=\"state\" type=8 int=-2\n"
              "item 2: key=\"none\" type=9 empty\n"
              "item 3: key=\"raw\" type=5 bytes=010203\n");

    // Read in the wrong mode, the body does not decipher into items.
    const Outcome wrongMode = RunTool({L"serialize", L"dump", path.wstring()});
    EXPECT_EQ(wrongMode.status, kExitFailed);
    EXPECT_NE(wrongMode.err.find("0x83004005"), std::string::npos) << wrongMode.err;
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace qvtool

namespace qvtool {
namespace {

const std::wstring kFixedIdentifier = L"C1A9E1F51872130CB1E6763EEF58C9290008";
// The hook reports a fixed identifier with its flag false, which machine-id prints as "from disk:
// no".
std::optional<MachineIdentity> FixedMachine() { return MachineIdentity{kFixedIdentifier, false}; }

Outcome RunOn(const Machine& machine, std::vector<std::wstring> args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = Run(args, in, out, err, machine);
    return {status, out.str(), err.str()};
}

TEST(QvtoolTest, TokensForThisMachineAndForAGivenIdentifier) {
    const Machine machine{&FixedMachine};
    const Outcome made = RunOn(machine, {L"token", L"make", L"--date", L"20261231"});
    ASSERT_EQ(made.status, kExitOk) << made.err;
    // A token is '/' followed by 32 characters; the date may come through --date or positionally,
    // and the result must not depend on which.
    ASSERT_EQ(made.out.size(), 1u + 32u + 1u);
    EXPECT_EQ(made.out[0], '/');
    const std::wstring token = qvn::Utf8ToWide(made.out.substr(0, made.out.size() - 1));

    // The same token with the identifier given explicitly, and read back either way.
    EXPECT_EQ(RunOn({}, {L"token", L"make", L"20261231", L"--machine-id", kFixedIdentifier}).out, made.out);
    EXPECT_EQ(RunOn(machine, {L"token", L"read", token}).out, "20261231\n");
    // read accepts the token without its leading '/' too; --machine-id replaces the hook, so an
    // empty Machine works.
    EXPECT_EQ(RunOn({}, {L"token", L"read", token.substr(1), L"--machine-id", kFixedIdentifier}).out,
              "20261231\n");
    EXPECT_EQ(RunOn(machine, {L"machine-id"}).out, "C1A9E1F51872130CB1E6763EEF58C9290008\nfrom disk: no\n");

    struct Case {
        std::vector<std::wstring> args;
        int status;
    };
    // Usage errors: a 7-digit or non-digit date, a date given twice, read without a token, a 1999
    // date, and a short identifier. A valid identifier that did not make the token is a failure
    // instead.
    const Case cases[] = {
        {{L"token", L"make", L"2026123"}, kExitUsage},
        {{L"token", L"make", L"--date", L"2026123x"}, kExitUsage},
        {{L"token", L"make", L"--date", L"20261231", L"20261231"}, kExitUsage},
        {{L"token", L"read"}, kExitUsage},
        {{L"token", L"make", L"19991231"}, kExitUsage},
        {{L"token", L"make", L"20261231", L"--machine-id", L"short"}, kExitUsage},
        {{L"token", L"read", token, L"--machine-id", L"88183B946CC5F0E8C96B2E66E1C74A7E0007"}, kExitFailed},
    };
    for (const Case& c : cases) EXPECT_EQ(RunOn(machine, c.args).status, c.status);
    // Without Windows and without --machine-id there is no identifier to use.
    EXPECT_EQ(RunOn({}, {L"token", L"make", L"20261231"}).status, kExitUsage);
    EXPECT_EQ(RunOn({}, {L"machine-id"}).status, kExitFailed);
}

}  // namespace
}  // namespace qvtool

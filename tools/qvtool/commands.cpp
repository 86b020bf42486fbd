/*
 * Implements qvtool's command line: Run dispatches on the first argument to one handler per
 * command, and each handler checks its arguments, with Parse splitting options from positionals
 * and ParseHexArgument turning hex text into bytes. Usage errors go through Usage (status 2) and
 * failed operations through Failed (status 1); results are written to the output stream with
 * status 0. The Machine hooks supply what only the host can answer: the machine identity for the
 * token commands and a handler for platform commands, which Run consults after the portable
 * commands.
 */
#include "tools/qvtool/commands.h"
#include "tools/qvtool/scriptmap_command.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

#include "qvn/core/crc32.h"
#include "qvn/core/crypt_tool.h"
#include "qvn/core/hex.h"
#include "qvn/core/md5.h"
#include "qvn/core/serialize_tool.h"
#include "qvn/core/silent_token.h"
#include "qvn/core/string_crypt_tool.h"
#include "qvn/core/text_encoding.h"
#include "qvn/core/trim_and_split.h"

namespace qvtool {
namespace {

// Printed whole for the help aliases that Run recognises.
constexpr const char kHelp[] =
    "usage: qvtool COMMAND ...\n"
    "\n"
    "Reads and writes the data formats of the Qelvo product.\n"
    "\n"
    "commands:\n"
    "  crypt encrypt|decrypt|stream [--key HEX] [HEX]\n"
    "                     SEED in the product's ciphertext format, or the RC4 stream, over the bytes\n"
    "                     given as hexadecimal (argument or standard input); prints upper-case hex.\n"
    "                     Without --key the built-in key is used.\n"
    "  md5 HEX            MD5 digest of the bytes (32 hex digits)\n"
    "  crc32 HEX          CRC-32 of the bytes (8 hex digits)\n"
    "  strcrypt encode TEXT\n"
    "                     the text in the product's enciphered hexadecimal form\n"
    "  strcrypt decode HEX\n"
    "                     the text behind an enciphered hexadecimal form\n"
    "  serialize dump FILE [--mode 0|1|2] [--key HEX]\n"
    "                     the items of a serialised message file, one per line\n"
    "                     (mode 0 plain, 1 RC4, 2 SEED; default 0)\n"
    "  machine-id         this machine's identifier, the key of its silent-removal tokens, and\n"
    "                     whether it came from the disk serial (Windows)\n"
    "  token make --date YYYYMMDD [--machine-id ID]\n"
    "                     the silent-removal command-line token (\"/HEX\") for the date;\n"
    "                     without --machine-id, for this machine\n"
    "  token read TOKEN [--machine-id ID]\n"
    "                     the date inside a token (with or without its leading \"/\")\n"
    "  scriptmap build SCD_FILE --out MAP_FILE\n"
    "  scriptmap dump MAP_FILE|--pid PID [--scd SCD_FILE]\n"
    "                     the script data map of a script source, or its values one per line\n"
    "  signer FILE        the file's signer name and whether its signature verifies (Windows)\n"
    "  trace [--out FILE] [--count N] [--seconds S] [--timestamps]\n"
    "                     the step-trace viewer: prints PID, category, tag and message per line, with\n"
    "                     --timestamps the UTC time of each line (milliseconds) in front (Windows)\n"
    "  global [--block NAME --mutex NAME] get|set product-folder|trace-path [TEXT]\n"
    "                     the product's global shared block (Windows)\n"
    "  tracemask get | set [BIT] | clear [BIT|all]\n"
    "                     the shared trace mask, bit 26 by default (Windows)\n"
    "\n"
    "exit status: 0 success, 1 the operation failed, 2 usage error\n";

// A usage error: one line on the error stream, exit status 2.
int Usage(std::ostream& err, std::string_view message) {
    // Always returns kExitUsage, so handlers can return its result directly.
    err << "qvtool: " << message << " (see qvtool --help)\n";
    return kExitUsage;
}

// Like Usage but without the help hint, and with status kExitFailed.
int Failed(std::ostream& err, std::string_view message) {
    err << "qvtool: " << message << "\n";
    return kExitFailed;
}

// Output is UTF-8, so every wide text passes through this before it reaches a stream.
std::string Narrow(std::wstring_view text) { return qvn::WideToUtf8(text); }

// Options and positional arguments of one command.
struct Arguments {
    std::vector<std::wstring> positional;
    // Keyed by the full option text including "--"; a repeated option keeps its last value.
    std::map<std::wstring, std::wstring> options;

    // Returns a copy of the value, or nullopt when the option was not given.
    [[nodiscard]] std::optional<std::wstring> Option(const std::wstring& name) const {
        const auto found = options.find(name);
        return found == options.end() ? std::nullopt : std::optional<std::wstring>(found->second);
    }
};

// Splits the options that the command accepts (each takes a value) from the positional arguments;
// nullopt after a usage error.
std::optional<Arguments> Parse(const std::vector<std::wstring>& args, std::size_t first,
                               std::initializer_list<const wchar_t*> accepted, std::ostream& err) {
    Arguments parsed;
    for (std::size_t i = first; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // Only arguments longer than two characters that start with "--" are options, so "--" on
        // its own and "-x" count as positionals.
        if (arg.size() > 2 && arg.compare(0, 2, L"--") == 0) {
            if (std::find(accepted.begin(), accepted.end(), arg) == accepted.end()) {
                Usage(err, "unknown option " + Narrow(arg));
                return std::nullopt;
            }
            // The option's value is whatever argument comes next, even one that starts with "--":
            // "--key --mode" sets the key to "--mode".
            if (i + 1 >= args.size()) {
                Usage(err, Narrow(arg) + " needs a value");
                return std::nullopt;
            }
            // Pre-increment consumes the value so that the loop does not read it again as an
            // argument.
            parsed.options[arg] = args[++i];
        } else {
            parsed.positional.push_back(arg);
        }
    }
    return parsed;
}

std::optional<qvn::Bytes> ParseHexArgument(std::wstring_view text, std::string_view what, std::ostream& err) {
    // Surrounding whitespace is trimmed, so a trailing newline from standard input is accepted.
    auto bytes = qvn::ParseHexStrict(qvn::Trim(Narrow(text), " \t\r\n"));
    // Reports the usage error itself; callers only turn nullopt into kExitUsage.
    if (!bytes) Usage(err, std::string(what) + " is not hexadecimal (an even number of digits 0-9, A-F)");
    return bytes;
}

// args[0] is the command name and args[1] the operation, so option parsing starts at index 2.
int Crypt(const std::vector<std::wstring>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) return Usage(err, "crypt needs encrypt, decrypt or stream");
    const std::wstring& operation = args[1];
    if (operation != L"encrypt" && operation != L"decrypt" && operation != L"stream") {
        return Usage(err, "unknown crypt operation " + Narrow(operation));
    }
    const auto parsed = Parse(args, 2, {L"--key"}, err);
    if (!parsed) return kExitUsage;
    // No positional means the hex comes from standard input; more than one is an error.
    if (parsed->positional.size() > 1) return Usage(err, "crypt takes one HEX argument");

    std::optional<qvn::Bytes> key;
    if (const auto keyText = parsed->Option(L"--key")) {
        key = ParseHexArgument(*keyText, "the key", err);
        if (!key) return kExitUsage;
    }
    std::wstring inputText;
    if (parsed->positional.empty()) {
        // Reads standard input to its end and takes it as UTF-8.
        const std::string stdinText{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        inputText = qvn::Utf8ToWide(stdinText);
    } else {
        inputText = parsed->positional[0];
    }
    const auto input = ParseHexArgument(inputText, "the input", err);
    if (!input) return kExitUsage;
    // Valid but empty hex is a failed operation, not a usage error.
    if (input->empty()) return Failed(err, "nothing to process: the input is empty");

    const qvn::CryptTool crypt;
    // With no --key, the tool receives nullopt and uses its built-in key, as the help says.
    const qvn::OptionalKey keySpan = key ? qvn::OptionalKey{*key} : std::nullopt;
    qvn::Bytes result;
    bool ok = false;
    if (operation == L"encrypt") {
        ok = crypt.Encrypt(*input, result, keySpan);
        if (!ok) return Failed(err, "encryption failed (a SEED key needs at least 16 bytes)");
    } else if (operation == L"decrypt") {
        ok = crypt.Decrypt(*input, result, keySpan);
        if (!ok) {
            return Failed(err,
                          "decryption failed: the length fits neither ciphertext form, the tail-length "
                          "byte is not 1 to 15, or the key is shorter than 16 bytes");
        }
    } else {
        ok = crypt.Stream(*input, result, keySpan);
        if (!ok) return Failed(err, "the stream cipher needs a non-empty key");
    }
    out << qvn::ToHexUpper(result) << "\n";
    return kExitOk;
}

int Md5(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
    // Exactly "md5 HEX": no options, and exactly one argument.
    if (args.size() != 2) return Usage(err, "md5 takes one HEX argument");
    const auto input = ParseHexArgument(args[1], "the input", err);
    if (!input) return kExitUsage;
    out << qvn::ToHexUpper(qvn::ComputeMd5(*input)) << "\n";
    return kExitOk;
}

int Crc32(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
    if (args.size() != 2) return Usage(err, "crc32 takes one HEX argument");
    const auto input = ParseHexArgument(args[1], "the input", err);
    if (!input) return kExitUsage;
    // Zero-padded to eight upper-case digits, so a CRC of 0x1A2B prints as 00001A2B; std::dec
    // restores decimal output for the stream.
    out << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << qvn::ComputeCrc32(*input)
        << std::dec << "\n";
    return kExitOk;
}

int StrCrypt(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
    // Needs exactly three arguments: the command, encode or decode, and the text.
    if (args.size() != 3 || (args[1] != L"encode" && args[1] != L"decode")) {
        return Usage(err, "strcrypt takes encode TEXT or decode HEX");
    }
    const qvn::StringCryptToolW tool;
    std::wstring result;
    if (args[1] == L"encode") {
        if (!tool.Encode(args[2], result)) return Failed(err, "cannot encode an empty text");
    } else if (!tool.Decode(args[2], result)) {
        return Failed(err, "the text does not decode: its length fits no ciphertext form");
    }
    out << Narrow(result) << "\n";
    return kExitOk;
}

// One message item as a line: its position, key, type and value.
std::string DescribeItem(std::size_t index, const qvn::SerializeItem& item) {
    std::ostringstream line;
    line << "item " << index << ": key=\"" << Narrow(item.key) << "\" type=" << item.type << " ";
    // Text items are decoded as UTF-16LE, and an odd byte count is reported because the last byte
    // cannot form a full unit.
    if (item.type == qvn::kSerializeText) {
        line << "text=\"" << Narrow(qvn::Utf16LeToWide(item.data)) << "\"";
        if (item.data.size() % 2 != 0) line << " (odd byte count " << item.data.size() << ")";
    } else if (item.type == qvn::kSerializeInt32 && item.data.size() == 4) {
        // The cast prints the value as signed, so 0xFFFFFFFF shows as -1.
        line << "int=" << static_cast<std::int32_t>(qvn::ReadLe32(item.data.data()));
    } else if (item.type == qvn::kSerializeEmpty) {
        line << "empty";
    } else {
        line << "bytes=" << qvn::ToHexUpper(item.data);
    }
    return line.str();
}

std::string DescribeResult(std::uint32_t code) {
    std::ostringstream text;
    // Codes print as 0x plus eight upper-case hex digits; only the known codes get an explanation
    // after them.
    text << "0x" << std::uppercase << std::hex << std::setw(8) << std::setfill('0') << code << std::dec;
    switch (code) {
        case qvn::kSerializeTooShort:
            text << " (shorter than a header and one byte)";
            break;
        case qvn::kSerializeBadHeader:
            text << " (bad version, empty body, or body past the end)";
            break;
        case qvn::kSerializeTruncated:
            text << " (an item runs past the end of the body)";
            break;
        case qvn::kSerializeDecipherFailed:
            text << " (the body cannot be deciphered in this mode)";
            break;
        case qvn::kSerializeBadChecksum:
            text << " (CRC-32 of the body does not match)";
            break;
        default:
            break;
    }
    return text.str();
}

int Serialize(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2 || args[1] != L"dump") return Usage(err, "serialize takes dump FILE");
    const auto parsed = Parse(args, 2, {L"--key", L"--mode"}, err);
    if (!parsed) return kExitUsage;
    if (parsed->positional.size() != 1) return Usage(err, "serialize dump takes one FILE");
    // Mode 0 (plain) applies when --mode is absent; any value other than 0, 1 or 2 is a usage
    // error.
    int mode = qvn::kSerializePlain;
    if (const auto modeText = parsed->Option(L"--mode")) {
        if (*modeText == L"0") {
            mode = qvn::kSerializePlain;
        } else if (*modeText == L"1") {
            mode = qvn::kSerializeStream;
        } else if (*modeText == L"2") {
            mode = qvn::kSerializeBlock;
        } else {
            return Usage(err, "--mode must be 0, 1 or 2");
        }
    }
    std::optional<qvn::Bytes> key;
    if (const auto keyText = parsed->Option(L"--key")) {
        key = ParseHexArgument(*keyText, "the key", err);
        if (!key) return kExitUsage;
    }

    const std::filesystem::path path{parsed->positional[0]};
    // Read in binary so the message bytes reach Deserialize unchanged.
    std::ifstream file(path, std::ios::binary);
    if (!file) return Failed(err, "cannot open " + Narrow(parsed->positional[0]));
    const qvn::Bytes message{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

    qvn::SerializeToolEx tool;
    const std::uint32_t result = tool.Deserialize(message, mode, key ? qvn::OptionalKey{*key} : std::nullopt);
    if (result != qvn::kSerializeOk) return Failed(err, "not a readable message: " + DescribeResult(result));
    // One line per item, numbered from 0, in the order the tool holds them.
    for (std::size_t i = 0; i < tool.Items().size(); ++i) out << DescribeItem(i, tool.Items()[i]) << "\n";
    return kExitOk;
}

std::optional<std::wstring> MachineIdentifierFor(const Arguments& parsed, const Machine& machine,
                                                 std::ostream& err) {
    // A given identifier wins over the hook, and only its length of 36 is checked.
    if (const auto given = parsed.Option(L"--machine-id")) {
        if (given->size() != 36) {
            Usage(err, "a machine identifier has 36 characters");
            return std::nullopt;
        }
        return given;
    }
    // With no identify hook, the caller must supply --machine-id.
    if (machine.identify == nullptr) {
        Usage(err, "this build cannot read the machine identifier: give --machine-id ID");
        return std::nullopt;
    }
    const auto identity = machine.identify();
    // When the hook cannot read the identity, nullopt is returned without a message, and Token
    // turns it into kExitUsage.
    if (!identity) return std::nullopt;
    return identity->identifier;
}

int MachineId(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err,
              const Machine& machine) {
    if (args.size() != 1) return Usage(err, "machine-id takes no arguments");
    // Unlike Token, which points to --machine-id, a missing hook here is a failed operation.
    if (machine.identify == nullptr) return Failed(err, "the machine identifier can only be read on Windows");
    const auto identity = machine.identify();
    if (!identity) return Failed(err, "the machine identifier could not be read");
    out << Narrow(identity->identifier) << "\n"
        << "from disk: " << (identity->fromDisk ? "yes" : "no") << "\n";
    return kExitOk;
}

int Token(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err,
          const Machine& machine) {
    if (args.size() < 2 || (args[1] != L"make" && args[1] != L"read")) {
        return Usage(err, "token takes make --date YYYYMMDD or read TOKEN");
    }
    const bool make = args[1] == L"make";
    const auto parsed = Parse(args, 2, {L"--machine-id", L"--date"}, err);
    if (!parsed) return kExitUsage;

    std::wstring value;
    if (make) {
        // The date comes as --date (or, for convenience, as the one argument).
        const auto date = parsed->Option(L"--date");
        // The date must come either as --date alone or as a single positional; both, neither, or
        // extra positionals are rejected.
        if (date && parsed->positional.empty()) {
            value = *date;
        } else if (!date && parsed->positional.size() == 1) {
            value = parsed->positional[0];
        } else {
            return Usage(err, "token make takes --date YYYYMMDD");
        }
        // Checks for eight digits and then for the accepted date window.
        if (value.size() != 8 || value.find_first_not_of(L"0123456789") != std::wstring::npos ||
            !qvn::IsTokenDateInWindow(value)) {
            return Usage(err, "the date must be eight digits from 20000000 to 20999999 (YYYYMMDD)");
        }
    } else {
        // read accepts only the token itself; --date is rejected here although Parse allowed it.
        if (parsed->Option(L"--date") || parsed->positional.size() != 1) {
            return Usage(err, "token read takes one TOKEN");
        }
        value = parsed->positional[0];
    }
    const auto identifier = MachineIdentifierFor(*parsed, machine, err);
    if (!identifier) return kExitUsage;

    if (make) {
        const auto token = qvn::MakeSilentToken(value, *identifier);
        if (!token) return Failed(err, "the token could not be made");
        out << "/" << Narrow(*token) << "\n";
        return kExitOk;
    }
    // Strips one leading '/', so the output of token make can be passed straight back to token
    // read.
    const std::wstring hex = !value.empty() && value[0] == L'/' ? value.substr(1) : value;
    const std::wstring text = qvn::ReadSilentToken(hex, *identifier);
    // A token only counts as read when its decoded text is a date inside the window.
    if (!qvn::IsTokenDateInWindow(text)) {
        return Failed(err, "the token holds no date for this machine identifier");
    }
    out << Narrow(text) << "\n";
    return kExitOk;
}

}  // namespace

// Order matters: the portable commands are matched first, so the platform hook cannot replace
// them. The hook runs before scriptmap and so may claim that command. Windows-only names that
// nothing handled fail with status 1 rather than being reported as unknown.
int Run(const std::vector<std::wstring>& args, std::istream& in, std::ostream& out, std::ostream& err,
        const Machine& machine) {
    if (args.empty()) return Usage(err, "no command given");
    const std::wstring& command = args[0];
    // Four spellings of help, all printing kHelp with status 0.
    if (command == L"--help" || command == L"-h" || command == L"help" || command == L"/?") {
        out << kHelp;
        return kExitOk;
    }
    if (command == L"crypt") return Crypt(args, in, out, err);
    if (command == L"md5") return Md5(args, out, err);
    if (command == L"crc32") return Crc32(args, out, err);
    if (command == L"strcrypt") return StrCrypt(args, out, err);
    if (command == L"serialize") return Serialize(args, out, err);
    if (command == L"machine-id") return MachineId(args, out, err, machine);
    if (command == L"token") return Token(args, out, err, machine);
    if (machine.runPlatformCommand != nullptr) {
        if (const auto status = machine.runPlatformCommand(args, in, out, err)) return *status;
    }
    if (command == L"scriptmap") return RunScriptMapCommand(args, in, out, err, machine);
    if (command == L"signer" || command == L"trace" || command == L"global" || command == L"tracemask") {
        return Failed(err, Narrow(command) + " needs the Windows build of qvtool");
    }
    return Usage(err, "unknown command " + Narrow(command));
}

}  // namespace qvtool

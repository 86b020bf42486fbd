/*
 * Builds and dumps script data maps. The build step parses a script source and writes the bytes
 * from BuildScriptMap to a file. The dump step reads a map from a file, or on Windows from a
 * process's named mapping through the Machine's readScriptMap. It then deciphers each entry and
 * prints section, key and value separated by tabs. The map holds only hashes of section and key
 * names, so an optional script source supplies readable names by hashing its own names with
 * ScriptNameHash. RunScriptMapCommand picks the operation from args[1].
 */
#include "tools/qvtool/scriptmap_command.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>

#include "qvn/core/script_map.h"
#include "qvn/core/text_encoding.h"

#ifdef _WIN32
#include <windows.h>

#include "qvn/win/unique_handle.h"
#endif

namespace qvtool {
namespace {

// Printed only for --help, to out and with success; every other usage error gets a one-line
// message on err instead.
constexpr const char kUsage[] =
    "usage: qvtool scriptmap build SCD_FILE --out MAP_FILE\n"
    "       qvtool scriptmap dump MAP_FILE|--pid PID [--scd SCD_FILE]\n"
    "build writes the script data map of a script source; dump prints one line per value,\n"
    "SECTION<TAB>KEY<TAB>VALUE, with the names' hashes as 8 hex digits, or the names the\n"
    "script source gives them. In values, \\ tab CR LF are written \\\\ \\t \\r \\n.\n";

// Usage marks a malformed command line with kExitUsage, while Failed marks a failure of the work
// itself with kExitFailed.
int Usage(std::ostream& err, const std::string& message) {
    err << "qvtool: " << message << " (see qvtool scriptmap --help)\n";
    return kExitUsage;
}

int Failed(std::ostream& err, const std::string& message) {
    err << "qvtool: " << message << "\n";
    return kExitFailed;
}

std::string Narrow(std::wstring_view text) { return qvn::WideToUtf8(text); }

std::optional<std::string> ReadWholeFile(const std::wstring& name) {
    // Binary mode keeps every byte as stored. The result is nullopt only when the file cannot be
    // opened.
    std::ifstream file(std::filesystem::path(name), std::ios::binary);
    if (!file) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// The script source's sections, or nullopt after reporting why not.
std::optional<std::vector<qvn::ScriptSection>> ReadSource(const std::wstring& name, std::ostream& err) {
    const auto text = ReadWholeFile(name);
    if (!text) {
        // ReadSource reports its own errors, so callers just return kExitFailed when it gives
        // nullopt.
        Failed(err, "cannot read " + Narrow(name));
        return std::nullopt;
    }
    std::vector<qvn::ScriptSection> sections;
    std::size_t errorLine = 0;
    if (!qvn::ParseScriptSource(*text, sections, errorLine)) {
        // The parser sets errorLine, so a bad source is reported as NAME:LINE followed by the
        // reason.
        Failed(err, Narrow(name) + ":" + std::to_string(errorLine) +
                        ": not a section, a KEY = VALUE pair or a comment");
        return std::nullopt;
    }
    return sections;
}

std::string Hash(std::uint32_t hash) {
    // Eight hex digits and the terminator; for example 0x1A2B prints as "00001A2B", so every hash
    // has the same width.
    char text[9];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(hash));
    return text;
}

// Escaping runs on the UTF-8 bytes. Bytes of multibyte characters never equal these ASCII bytes,
// so they pass through unchanged. A value "a<TAB>b" prints as the four characters a\tb and stays
// within its field and line.
std::string Escaped(std::wstring_view value) {
    std::string text;
    for (char c : Narrow(value)) {
        switch (c) {
            case '\\':
                text += "\\\\";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\n':
                text += "\\n";
                break;
            default:
                text += c;
        }
    }
    return text;
}

// Names by hash from a script source: the sections, and each section's keys.
struct Names {
    std::map<std::uint32_t, std::wstring> sections;
    // Keys are looked up by section hash and key hash together, so the same key name can carry a
    // different name in each section. emplace keeps the first name when a hash repeats.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::wstring> keys;

    explicit Names(const std::vector<qvn::ScriptSection>& source) {
        for (const qvn::ScriptSection& section : source) {
            const std::uint32_t sectionHash = qvn::ScriptNameHash(section.name);
            sections.emplace(sectionHash, section.name);
            for (const auto& [key, value] : section.values) {
                keys.emplace(std::pair{sectionHash, qvn::ScriptNameHash(key)}, key);
            }
        }
    }
    [[nodiscard]] std::string Section(std::uint32_t hash) const {
        const auto found = sections.find(hash);
        // An unknown hash, or any hash when no source was given, prints as its eight hex digits.
        return found != sections.end() ? Narrow(found->second) : Hash(hash);
    }
    [[nodiscard]] std::string Key(std::uint32_t sectionHash, std::uint32_t hash) const {
        const auto found = keys.find({sectionHash, hash});
        return found != keys.end() ? Narrow(found->second) : Hash(hash);
    }
};

int Build(const std::vector<std::wstring>& args, std::ostream& err) {
    std::wstring source;
    std::wstring output;
    // Arguments start after "scriptmap build". A second positional argument, or any other "--"
    // flag, is a usage error. A repeated --out keeps the last value.
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == L"--out") {
            if (++i >= args.size()) return Usage(err, "--out needs a value");
            output = args[i];
        } else if (args[i].starts_with(L"--") || !source.empty()) {
            return Usage(err, "unexpected argument " + Narrow(args[i]));
        } else {
            source = args[i];
        }
    }
    if (source.empty() || output.empty())
        return Usage(err, "scriptmap build needs SCD_FILE and --out MAP_FILE");
    const auto sections = ReadSource(source, err);
    if (!sections) return kExitFailed;
    const qvn::Bytes map = qvn::BuildScriptMap(*sections);
    // trunc replaces an existing map. The state is checked only after close, so a failed open,
    // write or flush all end as "cannot write".
    std::ofstream file(std::filesystem::path(output), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(map.data()), static_cast<std::streamsize>(map.size()));
    file.close();
    if (!file) return Failed(err, "cannot write " + Narrow(output));
    return kExitOk;
}

int Dump(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err,
         const Machine& machine) {
    std::wstring mapFile;
    std::optional<std::wstring> pidText;
    std::optional<std::wstring> sourceFile;
    for (std::size_t i = 2; i < args.size(); ++i) {
        if (args[i] == L"--pid" || args[i] == L"--scd") {
            if (i + 1 >= args.size()) return Usage(err, Narrow(args[i]) + " needs a value");
            (args[i] == L"--pid" ? pidText : sourceFile) = args[i + 1];
            ++i;
        } else if (args[i].starts_with(L"--") || !mapFile.empty()) {
            return Usage(err, "unexpected argument " + Narrow(args[i]));
        } else {
            mapFile = args[i];
        }
    }
    // True when both MAP_FILE and --pid are given, or neither: exactly one source is required.
    if (mapFile.empty() == !pidText.has_value())
        return Usage(err, "scriptmap dump needs MAP_FILE or --pid PID");

    qvn::Bytes map;
    if (pidText) {
        // Ten digits at most keeps stoull from throwing. "4294967296" passes this check but is
        // then rejected as larger than 0xFFFFFFFF.
        const bool digits = !pidText->empty() && pidText->size() <= 10 &&
                            pidText->find_first_not_of(L"0123456789") == std::wstring::npos;
        const unsigned long long pid = digits ? std::stoull(*pidText) : 0;
        if (!digits || pid > 0xFFFFFFFFull) return Usage(err, "--pid must be a process identifier");
        // Without a reader in the Machine, as in the non-Windows build, --pid cannot be served.
        if (machine.readScriptMap == nullptr) return Usage(err, "--pid needs the Windows build");
        auto bytes = machine.readScriptMap(static_cast<unsigned long>(pid));
        if (!bytes) return Failed(err, "process " + Narrow(*pidText) + " has no script data map");
        map = std::move(*bytes);
    } else {
        const auto bytes = ReadWholeFile(mapFile);
        if (!bytes) return Failed(err, "cannot read " + Narrow(mapFile));
        map.assign(bytes->begin(), bytes->end());
    }

    // Without --scd this stays empty, so Names holds nothing and every name prints as its hash.
    std::vector<qvn::ScriptSection> source;
    if (sourceFile) {
        auto sections = ReadSource(*sourceFile, err);
        if (!sections) return kExitFailed;
        source = std::move(*sections);
    }
    const Names names(source);

    int status = kExitOk;
    for (const qvn::ScriptMapEntry& entry : qvn::ScriptMapReader(map).Entries()) {
        std::wstring value;
        // An empty cipher skips deciphering and prints an empty value. A value that fails is
        // reported and skipped, the rest still print, and the exit status becomes failed.
        if (!entry.cipher.empty() && !qvn::DecipherScriptValue(entry.cipher, value)) {
            err << "qvtool: the value of " << names.Section(entry.sectionHash) << " "
                << names.Key(entry.sectionHash, entry.keyHash) << " does not decipher\n";
            status = kExitFailed;
            continue;
        }
        out << names.Section(entry.sectionHash) << '\t' << names.Key(entry.sectionHash, entry.keyHash) << '\t'
            << Escaped(value) << '\n';
    }
    return status;
}

}  // namespace

// The input stream is not used by either operation.
int RunScriptMapCommand(const std::vector<std::wstring>& args, std::istream&, std::ostream& out,
                        std::ostream& err, const Machine& machine) {
    if (args.size() < 2) return Usage(err, "scriptmap needs build or dump");
    if (args[1] == L"--help") {
        out << kUsage;
        return kExitOk;
    }
    if (args[1] == L"build") return Build(args, err);
    if (args[1] == L"dump") return Dump(args, out, err, machine);
    return Usage(err, "unknown scriptmap operation " + Narrow(args[1]));
}

#ifdef _WIN32
std::optional<std::vector<unsigned char>> ReadScriptMapOfProcess(unsigned long processId) {
    wchar_t name[64];
    // For example, process 1234 gives "QVScriptDataMap_1234". The 16-character prefix plus at most
    // 10 digits fits the 64-character buffer.
    std::swprintf(name, 64, L"QVScriptDataMap_%lu", processId);
    const qvn::UniqueHandle mapping{OpenFileMappingW(FILE_MAP_READ, FALSE, name)};
    if (!mapping) return std::nullopt;
    // A length of 0 maps the whole mapping from its start.
    const qvn::MappedView view{MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0)};
    std::optional<std::vector<std::uint8_t>> bytes;
    MEMORY_BASIC_INFORMATION region{};
    // VirtualQuery reports the region size from the view's start. If the view or the query fails,
    // the result is nullopt even though the mapping opened.
    if (view && VirtualQuery(view.get(), &region, sizeof region) == sizeof region) {
        // The whole mapping as far as it is committed; the reader then holds the map to its size field.
        const auto* begin = static_cast<const std::uint8_t*>(view.get());
        bytes.emplace(begin, begin + region.RegionSize);
    }
    return bytes;
}
#endif

}  // namespace qvtool

/*
 * Reads agent settings from text: ParseServerSettings pulls "address:serverPort:agentPort" out of
 * a command line mixed with installer switches, and ScanElements collects "<name>value</...>"
 * pairs into a map. Both are plain scans with no shared state; on malformed input each returns
 * what it gathered so far.
 */
#include "qvn/core/agent_settings.h"

#include <cwchar>
#include <vector>

#include "qvn/core/trim_and_split.h"

namespace qvn {
namespace {

// Each occurrence is stripped, case-sensitively, before the address is read; dropping the quote
// lets a quoted "host:1:2" parse.
constexpr std::wstring_view kRemovedWords[] = {L"/server",      L"/verysilent", L"/install",
                                               L"/setusername", L"/S",          L"\""};

void RemoveEvery(std::wstring& text, std::wstring_view word) {
    // Searching again from the erase point catches adjacent repeats, so "/S/S" loses both.
    for (std::size_t at = text.find(word); at != std::wstring::npos; at = text.find(word, at)) {
        text.erase(at, word.size());
    }
}

// A port: decimal digits only, as wcstoul reads them, within 32 bits.
bool ReadPort(const std::wstring& text, std::uint32_t& port) {
    if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return false;
    // Rejecting more than ten digits first keeps wcstoull from saturating; "4294967296" passes
    // this check and is refused below.
    if (text.size() > 10) return false;
    const unsigned long long value = std::wcstoull(text.c_str(), nullptr, 10);
    if (value > 0xFFFFFFFFull) return false;
    port = static_cast<std::uint32_t>(value);
    return true;
}

}  // namespace

ServerSettings ParseServerSettings(std::wstring_view commandLine) {
    ServerSettings settings;
    // The switch flags are set even when no address follows, so a caller sees them on an invalid
    // result.
    settings.hasServerSwitch = commandLine.find(L"/server") != std::wstring_view::npos;
    settings.hasUserNameSwitch = commandLine.find(L"/setusername") != std::wstring_view::npos;
    std::wstring text(commandLine);
    for (std::wstring_view word : kRemovedWords) RemoveEvery(text, word);
    text = std::wstring(Trim(text, kWhiteSpace));
    if (text.empty() || text.find(L':') == std::wstring::npos) return settings;

    const std::vector<std::wstring_view> pieces = SplitAt(text, L':');
    if (pieces.size() != 3 || pieces[0].empty()) return settings;
    std::uint32_t serverPort = 0;
    std::uint32_t agentPort = 0;
    if (!ReadPort(std::wstring(pieces[1]), serverPort) || !ReadPort(std::wstring(pieces[2]), agentPort)) {
        return settings;
    }
    settings.address = std::wstring(pieces[0]);
    settings.serverPort = serverPort;
    settings.agentPort = agentPort;
    settings.valid = true;
    return settings;
}

bool ScanElements(std::wstring_view text, std::map<std::wstring, std::wstring>& elements) {
    elements.clear();
    bool found = false;
    std::wstring_view rest = text;
    for (;;) {
        std::size_t open = rest.find(L'<');
        std::size_t close = rest.find(L'>');
        if (open == std::wstring_view::npos || close == std::wstring_view::npos || close < open) break;
        // A closing tag met before any opening tag ends the scan, as the "</a>" left after
        // "<a><b>1</b>" has been read.
        if (open + 1 < rest.size() && rest[open + 1] == L'/') break;
        std::wstring_view name = rest.substr(open + 1, close - open - 1);
        rest.remove_prefix(close + 1);
        // Up to the closing tag; an opening tag on the way becomes the name.
        bool ended = false;
        for (;;) {
            open = rest.find(L'<');
            close = rest.find(L'>');
            if (open == std::wstring_view::npos || close == std::wstring_view::npos || close < open) {
                ended = true;
                break;
            }
            if (open + 1 < rest.size() && rest[open + 1] == L'/') {
                // The closing tag's own name is not compared with the opening one; the pair goes
                // under the last opening name, and a later equal key overwrites an earlier value.
                const std::wstring key(Trim(name, kWhiteSpace));
                const std::wstring value(Trim(rest.substr(0, open), kWhiteSpace));
                if (!key.empty() && !value.empty()) {
                    elements[key] = value;
                    found = true;
                }
                rest.remove_prefix(close + 1);
                break;
            }
            // Text before a nested opening tag is dropped: "<a>x<b>1</b>" stores only b=1.
            name = rest.substr(open + 1, close - open - 1);
            rest.remove_prefix(close + 1);
        }
        if (ended) break;
    }
    return found;
}

}  // namespace qvn

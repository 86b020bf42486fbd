// The management-agent settings that the uninstaller's command line carries, and the department list
// that the management server answers with: reading them is plain text work.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qvn {

// What a command line asks of the server operation.
struct ServerSettings {
    bool hasServerSwitch = false;    // "/server": the agent service is restarted around the change
    bool hasUserNameSwitch = false;  // "/setusername": the machine's names are recorded as well
    bool valid = false;              // an address and two port numbers were found
    std::wstring address;
    std::uint32_t serverPort = 0;
    std::uint32_t agentPort = 0;
};

// The switches "/server", "/verysilent", "/install", "/setusername" and "/S" and every double quote are
// taken out of the command line (letter case counts); what remains, trimmed, is "address:port:port".
// The settings are valid only for three pieces with a non-empty address and decimal ports.
ServerSettings ParseServerSettings(std::wstring_view commandLine);

// A flat scan of the server's XML-like answer: "<name>value</...>" pairs, where an opening tag that
// follows another one replaces it as the name. Names and values are trimmed; pairs with an empty name or
// value are left out. Ends at the first closing tag where an opening one is expected. True when a pair
// was stored.
bool ScanElements(std::wstring_view text, std::map<std::wstring, std::wstring>& elements);

}  // namespace qvn

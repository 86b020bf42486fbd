// The server operation's command line is whatever the caller passed. Whatever it holds, the switches are
// seen exactly when present, and valid settings have an address without ':', quotes or leading blanks and
// read back as themselves when written out plainly.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvn/core/agent_settings.h"
#include "qvn/core/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The command line as the system hands it over: UTF-16 text.
    const std::wstring commandLine = qvn::Utf16LeToWide(qvn::ByteSpan(data, size));
    const qvn::ServerSettings settings = qvn::ParseServerSettings(commandLine);
    if (settings.hasServerSwitch != (commandLine.find(L"/server") != std::wstring::npos)) std::abort();
    if (settings.hasUserNameSwitch != (commandLine.find(L"/setusername") != std::wstring::npos)) std::abort();
    if (!settings.valid) {
        if (!settings.address.empty() || settings.serverPort != 0 || settings.agentPort != 0) std::abort();
        return 0;
    }
    const std::wstring& address = settings.address;
    const auto space = [](wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); };
    if (address.empty() || space(address.front()) || address.find_first_of(L":\"") != std::wstring::npos)
        std::abort();
    // Written out plainly again, the settings read back as themselves, unless the address still holds one
    // of the removed words (the removal can join the pieces of one).
    for (const wchar_t* word : {L"/server", L"/verysilent", L"/install", L"/setusername", L"/S"}) {
        if (address.find(word) != std::wstring::npos) return 0;
    }
    const qvn::ServerSettings again = qvn::ParseServerSettings(
        address + L":" + std::to_wstring(settings.serverPort) + L":" + std::to_wstring(settings.agentPort));
    if (!again.valid || again.address != address || again.serverPort != settings.serverPort ||
        again.agentPort != settings.agentPort) {
        std::abort();
    }
    return 0;
}

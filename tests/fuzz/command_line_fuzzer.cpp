// The command line is whatever started the program. Whatever it holds, exactly one mode is chosen, in the
// order install, server, create, delete, removal; the entries of a create or delete mode are each switch
// of that group present, once, in carrying-out order; and a removal reads a token only from a line that
// begins with "/".
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qvn/core/command_line_modes.h"
#include "qvn/core/text_encoding.h"

namespace {

bool Has(const std::wstring& text, std::wstring_view word) { return text.find(word) != std::wstring::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::wstring commandLine = qvn::Utf16LeToWide(qvn::ByteSpan(data, size));
    const qvn::ModeDecision decision = qvn::DecideCommandLineMode(commandLine);
    using qvn::CommandLineMode;
    using qvn::EntrySwitch;
    constexpr EntrySwitch kOrder[] = {EntrySwitch::kDesktop, EntrySwitch::kControl, EntrySwitch::kProgram,
                                      EntrySwitch::kQuick, EntrySwitch::kStart};
    bool anyCreate = false;
    bool anyDelete = false;
    for (const EntrySwitch entry : kOrder) {
        anyCreate = anyCreate || Has(commandLine, qvn::EntrySwitchText(entry, true));
        anyDelete = anyDelete || Has(commandLine, qvn::EntrySwitchText(entry, false));
    }
    CommandLineMode expected = CommandLineMode::kRemoval;
    if (Has(commandLine, L"/install")) {
        expected = CommandLineMode::kInstall;
    } else if (Has(commandLine, L"/server")) {
        expected = CommandLineMode::kServer;
    } else if (anyCreate) {
        expected = CommandLineMode::kCreate;
    } else if (anyDelete) {
        expected = CommandLineMode::kDelete;
    }
    if (decision.mode != expected) std::abort();

    if (expected == CommandLineMode::kCreate || expected == CommandLineMode::kDelete) {
        const bool create = expected == CommandLineMode::kCreate;
        std::size_t next = 0;
        for (const EntrySwitch entry : kOrder) {
            if (!Has(commandLine, qvn::EntrySwitchText(entry, create))) continue;
            if (next >= decision.entries.size() || decision.entries[next] != entry) std::abort();
            ++next;
        }
        if (next != decision.entries.size()) std::abort();
    } else if (!decision.entries.empty()) {
        std::abort();
    }
    const bool token =
        expected == CommandLineMode::kRemoval && !commandLine.empty() && commandLine[0] == L'/';
    if (decision.silentToken != token) std::abort();
    return 0;
}

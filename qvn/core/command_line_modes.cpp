/*
 * Decides the mode by testing switches in a fixed priority: "/install", then "/server", then the
 * create group, then the delete group, and removal when none is present. Each test is a substring
 * search over the whole line. The create and delete groups are matched entry by entry in
 * kEntryOrder, so the decision's list comes out in carrying-out order.
 */
#include "qvn/core/command_line_modes.h"

#include <array>
#include <utility>

namespace qvn {

namespace {

// The order that PresentEntries scans, and so the order of ModeDecision::entries; an EntrySwitch
// value left out here is never detected.
constexpr std::array<EntrySwitch, 5> kEntryOrder = {EntrySwitch::kDesktop, EntrySwitch::kControl,
                                                    EntrySwitch::kProgram, EntrySwitch::kQuick,
                                                    EntrySwitch::kStart};

bool Contains(std::wstring_view text, std::wstring_view word) noexcept {
    return text.find(word) != std::wstring_view::npos;
}

std::vector<EntrySwitch> PresentEntries(std::wstring_view commandLine, bool create) {
    std::vector<EntrySwitch> entries;
    for (const EntrySwitch entry : kEntryOrder) {
        if (Contains(commandLine, EntrySwitchText(entry, create))) entries.push_back(entry);
    }
    return entries;
}

}  // namespace

std::wstring_view EntrySwitchText(EntrySwitch entry, bool create) noexcept {
    switch (entry) {
        case EntrySwitch::kDesktop:
            return create ? L"/createdesktop" : L"/deletedesktop";
        case EntrySwitch::kControl:
            return create ? L"/createcontrol" : L"/deletecontrol";
        case EntrySwitch::kProgram:
            return create ? L"/createprogram" : L"/deleteprogram";
        case EntrySwitch::kQuick:
            return create ? L"/createquick" : L"/deletequick";
        case EntrySwitch::kStart:
            return create ? L"/createstart" : L"/deletestart";
    }
    return {};
}

ModeDecision DecideCommandLineMode(std::wstring_view commandLine) {
    ModeDecision decision;
    // A line carrying both "/install" and "/server" is an install, since this test comes first.
    if (Contains(commandLine, L"/install")) {
        decision.mode = CommandLineMode::kInstall;
        return decision;
    }
    if (Contains(commandLine, L"/server")) {
        decision.mode = CommandLineMode::kServer;
        return decision;
    }
    // The create group is decided first; once it matches, delete switches on the same line are ignored.
    for (const bool create : {true, false}) {
        std::vector<EntrySwitch> entries = PresentEntries(commandLine, create);
        if (!entries.empty()) {
            decision.mode = create ? CommandLineMode::kCreate : CommandLineMode::kDelete;
            decision.entries = std::move(entries);
            return decision;
        }
    }
    decision.mode = CommandLineMode::kRemoval;
    // Example: "/abc" sets silentToken, while " /abc" or "abc" do not, since only the very first
    // character is tested.
    decision.silentToken = !commandLine.empty() && commandLine.front() == L'/';
    return decision;
}

}  // namespace qvn

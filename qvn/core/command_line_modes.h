// Which mode a command line selects. Switches are found by plain, case-sensitive substring search
// anywhere in the whole text; there is no tokenising, so a switch glued into a longer word still counts.
#pragma once

#include <string_view>
#include <vector>

namespace qvn {

enum class CommandLineMode {
    kInstall,  // "/install": prepare a fresh installation
    kServer,   // "/server": record the management server
    kCreate,   // one or more create switches
    kDelete,   // one or more delete switches
    kRemoval,  // none of the above: silent removal by token or the removal dialog
};

// The single entries that the create and delete switches name, in the order they are carried out.
enum class EntrySwitch { kDesktop, kControl, kProgram, kQuick, kStart };

struct ModeDecision {
    CommandLineMode mode = CommandLineMode::kRemoval;
    // For kCreate and kDelete: every entry whose switch of that group is present, in carrying-out order.
    std::vector<EntrySwitch> entries;
    // For kRemoval: the command line begins with "/", so it is read as a silent-removal token.
    bool silentToken = false;
};

[[nodiscard]] ModeDecision DecideCommandLineMode(std::wstring_view commandLine);

// The switch text of an entry in the create or the delete group ("/createdesktop", "/deletedesktop").
[[nodiscard]] std::wstring_view EntrySwitchText(EntrySwitch entry, bool create) noexcept;

}  // namespace qvn

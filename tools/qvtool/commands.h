// qvtool's commands, independent of how the program receives its arguments and streams.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace qvtool {

// Exit statuses: the operation succeeded; the operation itself failed; the command line was wrong.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What only the machine the tool runs on can tell. The Windows build asks the system; elsewhere the
// commands that need it must be given the value.
struct MachineIdentity {
    std::wstring identifier;
    bool fromDisk = false;
};
struct Machine {
    std::optional<MachineIdentity> (*identify)() = nullptr;
    // Commands that only the Windows build has (signer, trace). Returns nullopt for a command it does
    // not know.
    std::optional<int> (*runPlatformCommand)(const std::vector<std::wstring>& args, std::istream& in,
                                             std::ostream& out, std::ostream& err) = nullptr;
    // The bytes of the script data map that the process published; nullopt when it has none.
    std::optional<std::vector<unsigned char>> (*readScriptMap)(unsigned long processId) = nullptr;
};

// Runs one command line (without the program name). Output and errors are UTF-8 text.
int Run(const std::vector<std::wstring>& args, std::istream& in, std::ostream& out, std::ostream& err,
        const Machine& machine = {});

}  // namespace qvtool

// qvtool: the command-line companion for the product's engineers and for our tests.
#include <iostream>
#include <string>
#include <vector>

#include "qvn/core/text_encoding.h"
#include "tools/qvtool/commands.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include "qvn/win/system_information.h"
#include "tools/qvtool/scriptmap_command.h"
#include "tools/qvtool/windows_commands.h"

namespace {

// Asks the system information for the machine identifier. The out value it fills becomes fromDisk
// when it is nonzero. This function always returns an identity, never nullopt.
std::optional<qvtool::MachineIdentity> IdentifyThisMachine() {
    qvn::SystemInformation information;
    std::uint32_t fromDisk = 0;
    qvtool::MachineIdentity identity;
    identity.identifier = information.GetMachineIdentifier(fromDisk);
    identity.fromDisk = fromDisk != 0;
    return identity;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Byte-exact streams: the same output, with "\n" line ends, from every build.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // Skips argv[0], the program's own path, so that args[0] is the command word the dispatcher
    // looks at.
    std::vector<std::wstring> args(argv + 1, argv + argc);
    // Only the Windows build hands Run a Machine, with the machine identity, the Windows command
    // dispatch and the reader of a process's script map.
    return qvtool::Run(
        args, std::cin, std::cout, std::cerr,
        qvtool::Machine{&IdentifyThisMachine, &qvtool::RunWindowsCommand, &qvtool::ReadScriptMapOfProcess});
}
#else
int main(int argc, char** argv) {
    std::vector<std::wstring> args;
    // Each UTF-8 argument is widened, so both builds hand Run the same wide strings. No Machine is
    // passed here.
    for (int i = 1; i < argc; ++i) args.push_back(qvn::Utf8ToWide(argv[i]));
    return qvtool::Run(args, std::cin, std::cout, std::cerr);
}
#endif

// "global [--block NAME --mutex NAME] get|set product-folder|trace-path [TEXT]": the product's global
// shared block. Setting the product folder stands in for the product process that records it; the names
// let tests use a block of their own beside the product's.
#include <ostream>
#include <string>

#include "modules/global_data.h"
#include "qvn/core/text_encoding.h"
#include "tools/qvtool/commands.h"
#include "tools/qvtool/windows_commands.h"

namespace qvtool {
namespace {

int Usage(std::ostream& err) {
    err << "usage: qvtool global [--block NAME --mutex NAME] get product-folder|trace-path\n"
           "       qvtool global [--block NAME --mutex NAME] set product-folder|trace-path TEXT\n";
    return kExitUsage;
}

}  // namespace

int RunGlobalCommand(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
    std::size_t next = 1;
    std::wstring blockName;
    std::wstring mutexName;
    while (next + 1 < args.size() && (args[next] == L"--block" || args[next] == L"--mutex")) {
        (args[next] == L"--block" ? blockName : mutexName) = args[next + 1];
        next += 2;
    }
    if (blockName.empty() != mutexName.empty()) return Usage(err);
    if (args.size() < next + 2) return Usage(err);
    const std::wstring& verb = args[next];
    const std::wstring& field = args[next + 1];
    const bool isFolder = field == L"product-folder";
    if (!isFolder && field != L"trace-path") return Usage(err);
    if (!blockName.empty()) SetGlobalDataNamesForTesting(blockName.c_str(), mutexName.c_str());

    GlobalData global;
    if (verb == L"get" && args.size() == next + 2) {
        std::wstring text;
        const HRESULT result = isFolder ? global.GetProductFolder(text) : global.GetTraceFilePath(text);
        if (result != 0) {
            err << "qvtool: the global block cannot be opened\n";
            return kExitFailed;
        }
        out << qvn::WideToUtf8(text) << '\n';
        return kExitOk;
    }
    if (verb == L"set" && args.size() == next + 3) {
        const HRESULT result =
            isFolder ? global.SetProductFolder(args[next + 2]) : global.SetTraceFilePath(args[next + 2]);
        if (result != 0) {
            err << "qvtool: the global block cannot be opened\n";
            return kExitFailed;
        }
        return kExitOk;
    }
    return Usage(err);
}

}  // namespace qvtool

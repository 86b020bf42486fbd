// "tracemask get|set|clear [BIT]": the shared trace mask that switches trace categories on for every
// process of the product. Without a BIT, set and clear work on the step category; clear with "all" clears
// every bit. The block lives only while a process holds it open.
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "qvn/win/memory_buffer.h"
#include "qvn/win/step_trace.h"
#include "tools/qvtool/commands.h"
#include "tools/qvtool/windows_commands.h"

namespace qvtool {
namespace {

int Usage(std::ostream& err) {
    err << "usage: qvtool tracemask get | set [BIT] | clear [BIT|all]   (BIT 0 to 31, default "
        << qvn::kStepTraceCategory << ")\n";
    return kExitUsage;
}

bool ParseBit(const std::wstring& text, std::uint32_t& bit) {
    if (text.empty() || text.size() > 2) return false;
    bit = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        bit = bit * 10 + static_cast<std::uint32_t>(c - L'0');
    }
    return bit < 32;
}

}  // namespace

int RunTraceMaskCommand(const std::vector<std::wstring>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2 || args.size() > 3) return Usage(err);
    const std::wstring& verb = args[1];
    const bool all = args.size() == 3 && args[2] == L"all";
    std::uint32_t bit = qvn::kStepTraceCategory;
    if (verb == L"get") {
        if (args.size() != 2) return Usage(err);
    } else if (verb == L"set" || verb == L"clear") {
        if (args.size() == 3 && !(verb == L"clear" && all) && !ParseBit(args[2], bit)) return Usage(err);
    } else {
        return Usage(err);
    }

    qvn::MemoryBufferExW block;
    if (!block.CreateShared(qvn::kTraceMaskBlockSize, false, qvn::kTraceMaskName)) {
        err << "qvtool: the trace mask block cannot be opened\n";
        return kExitFailed;
    }
    auto* mask = static_cast<volatile std::uint32_t*>(block.Data());
    if (verb == L"set") *mask = *mask | (1u << bit);
    if (verb == L"clear") *mask = all ? 0u : (*mask & ~(1u << bit));
    char text[16];
    std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(*mask));
    out << text << '\n';
    return kExitOk;
}

}  // namespace qvtool

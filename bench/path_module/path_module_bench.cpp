// Times the path module: one load with its signature check, and 10,000 path resolutions.
//
//   path_module_bench [FOLDER]
//
// FOLDER holds "ptl.qvm" and "ptl.dat" (default: the program's own folder, where the build puts the
// stand-in). Prints one line: load_ms (mean of the loads, each with its signature check and the module's
// "Initialize"), check_ms (the signature check alone), resolve_us (mean of one GetFilePath).
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "modules/path_module.h"
#include "qvn/win/signature_reader.h"

namespace {

constexpr int kLoads = 20;
constexpr int kResolutions = 10000;

double Milliseconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    const std::wstring folder = argv != nullptr && argc > 1 ? argv[1] : ProgramFolder();

    double loadTotal = 0;
    for (int i = 0; i < kLoads; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (PathModule::Initialize(0, folder) == 0) {
            std::fwprintf(stderr, L"the path module in %ls did not start\n", folder.c_str());
            return 1;
        }
        loadTotal += Milliseconds(start);
        if (i + 1 < kLoads) PathModule::Unload();
    }

    const auto checkStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kLoads; ++i) qvn::IsSignedByProductSigner(folder + L"\\ptl.qvm");
    const double checkMs = Milliseconds(checkStart) / kLoads;

    std::wstring path;
    const auto resolveStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kResolutions; ++i) {
        if (!PathModule::GetFilePath(L"UTIL_FOLDER", L"KT_MODULE", path, 1)) {
            std::fwprintf(stderr, L"a resolution failed\n");
            return 1;
        }
    }
    const double resolveMs = Milliseconds(resolveStart);
    PathModule::Unload();

    std::wprintf(
        L"path_module loads=%d load_ms=%.3f check_ms=%.3f resolutions=%d total_ms=%.1f resolve_us=%.2f\n",
        kLoads, loadTotal / kLoads, checkMs, kResolutions, resolveMs, resolveMs * 1000.0 / kResolutions);
    return 0;
}

// qv_setup.exe: the stand-in product's installer for a sandbox machine.
//
//   qv_setup.exe --source FOLDER [--product-type N] [--trap-name NAME]
//
// FOLDER is the build tree as the machine sees it (the sandbox maps it to B:). The installer lays the
// product out the way the product's own installer does, one step per capability, prints a line for each
// thing it did, and ends with the uninstaller's "/install" and create switches. Exit status 0 when every
// step did its part, 1 when one failed (the others still ran), 2 for a usage error.
#include <windows.h>

#include <string_view>
#include <string>

#include "testkit/installer/install_steps.h"

namespace {

constexpr wchar_t kDefaultTrapName[] = L"$QelvoTrap";

int Usage() {
    setup::Say(L"usage: qv_setup.exe --source FOLDER [--product-type N] [--trap-name NAME]");
    return 2;
}

bool ParseProductType(const std::wstring& text, int& value) {
    if (text.empty() || text.size() > 2) return false;
    value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        value = value * 10 + (c - L'0');
    }
    return true;
}

// A trap name becomes a folder at the root of every drive: a single plain folder name only.
bool IsPlainFolderName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    for (const wchar_t c : name) {
        if (c < 32 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
    }
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    setup::SetupContext context;
    context.trapName = kDefaultTrapName;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        if (i + 1 >= argc) return Usage();
        const std::wstring value = argv[++i];
        if (option == L"--source") {
            context.sourceRoot = value;
        } else if (option == L"--product-type") {
            if (!ParseProductType(value, context.productType)) return Usage();
        } else if (option == L"--trap-name") {
            if (!IsPlainFolderName(value)) return Usage();
            context.trapName = value;
        } else {
            return Usage();
        }
    }
    if (context.sourceRoot.empty()) return Usage();
    if (context.sourceRoot.back() != L'\\') context.sourceRoot += L'\\';
    if (!setup::PrepareLayout(context)) return 1;

    setup::Say(L"installing the stand-in product from " + context.sourceRoot);
    setup::InstallProductFiles(context);
    setup::WriteProductData(context);
    setup::PlantRansomwareTraps(context);
    setup::WriteBaseRegistry(context);
    setup::RegisterServices(context);
    setup::StartPrograms(context);
    setup::WriteInstallRecord(context);
    setup::CopyTestkitData(context);
    setup::RunUninstallerSetup(context);
    setup::Say(context.failed ? L"installation finished with failures" : L"installation finished");
    return context.failed ? 1 : 0;
}

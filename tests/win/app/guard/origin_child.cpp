// The program whose parent the launch-origin check judges. It starts the path module on the product
// folder it is given, sends its step trace lines to the test's viewer and ends with the verdict:
//
//     guard_origin_child.exe PRODUCT_FOLDER TRACE_SUFFIX
//
// Exit status 10: the removal may run; 11: it may not; 2: wrong arguments; 3: no path module.
#include <windows.h>

#include <cstdint>
#include <string>

#include "app/launch_origin.h"
#include "engine/install_control.h"
#include "modules/path_module.h"
#include "qvn/win/step_trace.h"

namespace {
volatile std::uint32_t g_traceMask = 1u << qvn::kStepTraceCategory;
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) return 2;
    const std::wstring suffix = argv[2];
    qvn::SetTraceMaskForTesting(&g_traceMask);
    qvn::SetTraceViewerNameSuffixForTesting(suffix.c_str());
    if (PathModule::Initialize(0, argv[1]) == 0) return 3;
    bool allowed = false;
    {
        InstallControl engine;
        allowed = app::CheckLaunchOrigin(engine.context);
    }
    PathModule::Unload();
    return allowed ? 10 : 11;
}

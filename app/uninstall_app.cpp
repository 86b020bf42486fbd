#include "app/uninstall_app.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "app/product_folder_check.h"
#include "app/silent_removal.h"
#include "app/single_instance_guard.h"
#include "app/uninstall_dlg.h"
#include "engine/install_control.h"
#include "modules/path_module.h"
#include "qvn/core/command_line_modes.h"
#include "qvn/win/dll_search.h"

namespace {

void RunEntry(qvn::EntrySwitch entry, int create) noexcept {
    InstallControl engine;
    switch (entry) {
        case qvn::EntrySwitch::kDesktop:
            engine.DesktopIcon(create);
            break;
        case qvn::EntrySwitch::kControl:
            engine.ControlPanelInfo(create);
            break;
        case qvn::EntrySwitch::kProgram:
            engine.ProgramMenu(create);
            break;
        case qvn::EntrySwitch::kQuick:
            engine.QuickLaunchIcon(create);
            break;
        case qvn::EntrySwitch::kStart:
            engine.StartupIcon(create);
            break;
    }
}

void CloseGuard(HANDLE& guard) noexcept {
    if (guard != nullptr) CloseHandle(guard);
    guard = nullptr;
}

}  // namespace

CUninstallApp::CUninstallApp() noexcept : CWinAppEx(TRUE) {}

BOOL CUninstallApp::InitInstance() {
    // Before any library is loaded, so that none comes from the folder the program was started in.
    qvn::RemoveCurrentDirectoryFromDllSearch();

    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    CWinAppEx::InitInstance();
    AfxEnableControlContainer();

    PathModule::Initialize(0, std::wstring());

    HANDLE guard = nullptr;
    const bool passed = app::IsRunFromProductFolder();
    if (passed) {
        PathModule::Initialize(0, std::wstring());
        try {
            const std::wstring commandLine = CommandLine();
            const qvn::ModeDecision decision = qvn::DecideCommandLineMode(commandLine);
            switch (decision.mode) {
                case qvn::CommandLineMode::kInstall:
                    if (app::AcquireSingleInstance(guard)) {
                        {
                            InstallControl engine;
                            engine.PrepareInstall(commandLine);
                        }
                        CloseGuard(guard);
                    }
                    break;
                case qvn::CommandLineMode::kServer: {
                    InstallControl engine;
                    engine.ServerSetting(commandLine);
                    break;
                }
                case qvn::CommandLineMode::kCreate:
                case qvn::CommandLineMode::kDelete: {
                    const int create = decision.mode == qvn::CommandLineMode::kCreate ? 1 : 0;
                    for (const qvn::EntrySwitch entry : decision.entries) RunEntry(entry, create);
                    break;
                }
                case qvn::CommandLineMode::kRemoval: {
                    bool originAllowed = false;
                    {
                        InstallControl engine;
                        originAllowed = engine.CheckLaunchOrigin();
                    }
                    if (!originAllowed || !app::AcquireSingleInstance(guard)) break;
                    if (!decision.silentToken) {
                        CUninstallDlg dialog;
                        SetMainWindow(&dialog);
                        dialog.DoModal();
                        SetMainWindow(nullptr);
                    } else {
                        app::RunSilentRemoval(commandLine);
                    }
                    CloseGuard(guard);
                    break;
                }
            }
        } catch (...) {
            // A failure inside a mode ends that mode; the clean-up below still runs.
        }
    }

    if (passed) {
        CloseGuard(guard);
        app::ReleaseSingleInstance();
        if (PathModule::IsReady()) PathModule::Unload();
    }
    PathModule::Unload();
    return FALSE;
}

/*
 * Runs the one mode that the command line chooses and records its outcome for ExitInstance.
 * Nothing runs unless the program sits in the recorded product folder. Install preparation and
 * removal each hold the single-instance guard while they work, while server setting and entry
 * creation or deletion take none. Removal shows the confirming dialog, or runs silently when the
 * command line carries a token. The clean-up at the end closes the guard, clears the recorded run
 * name and unloads the path module.
 */
#include "app/uninstall_app.h"

#include <windows.h>
#include <commctrl.h>

#include <string>

#include "app/exit_status.h"
#include "app/product_folder_check.h"
#include "app/silent_removal.h"
#include "app/single_instance_guard.h"
#include "app/uninstall_dlg.h"
#include "app/launch_origin.h"
#include "engine/install_control.h"
#include "modules/path_module.h"
#include "qvn/core/command_line_modes.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/trace_log.h"

namespace {

// Makes one engine for each entry and calls its method with create passed through: 1 creates the
// entry, 0 deletes it.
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

}  // namespace

CUninstallApp::CUninstallApp() noexcept : CWinAppEx(TRUE) {}

BOOL CUninstallApp::InitInstance() {
    // Before any library is loaded, so that none comes from the folder the program was started in.
    qvn::RemoveCurrentDirectoryFromDllSearch();

    // ICC_WIN95_CLASSES covers the progress bar that the removal dialog moves.
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&controls);

    CWinAppEx::InitInstance();
    AfxEnableControlContainer();

    PathModule::Initialize(0, std::wstring());

    qvn::UniqueHandle guard;
    // Anything that ends a mode early, an exception among them, is a refusal or failure.
    exitStatus_ = app::kExitRefusedOrFailed;
    // The result gates both the modes and the guard clean-up below; a failed check reaches only
    // the final unload.
    const bool passed = app::IsRunFromProductFolder();
    if (!passed) qvn::TraceLog(L"Start-up: this program is not in the recorded product folder; nothing runs");
    if (passed) {
        PathModule::Initialize(0, std::wstring());
        try {
            const std::wstring commandLine = CommandLine();
            const qvn::ModeDecision decision = qvn::DecideCommandLineMode(commandLine);
            bool anotherRunActive = false;
            switch (decision.mode) {
                case qvn::CommandLineMode::kInstall:
                    // The inner scope destroys the engine before the guard is closed. A guard that
                    // cannot be made, with no other run active, leaves the refused status.
                    if (app::AcquireSingleInstance(guard, &anotherRunActive)) {
                        {
                            InstallControl engine;
                            engine.PrepareInstall(commandLine);
                        }
                        guard.Reset();
                        exitStatus_ = app::kExitRemoved;
                    } else if (anotherRunActive) {
                        exitStatus_ = app::kExitAnotherRunActive;
                    }
                    break;
                case qvn::CommandLineMode::kServer: {
                    InstallControl engine;
                    engine.ServerSetting(commandLine);
                    exitStatus_ = app::kExitRemoved;
                    break;
                }
                case qvn::CommandLineMode::kCreate:
                case qvn::CommandLineMode::kDelete: {
                    // Entries run in the order the decision lists them, each with the same create
                    // value.
                    const int create = decision.mode == qvn::CommandLineMode::kCreate ? 1 : 0;
                    for (const qvn::EntrySwitch entry : decision.entries) RunEntry(entry, create);
                    exitStatus_ = app::kExitRemoved;
                    break;
                }
                case qvn::CommandLineMode::kRemoval: {
                    // The engine lives only for the origin check and is gone before the guard is
                    // taken; a refused origin keeps the refused status.
                    bool originAllowed = false;
                    {
                        InstallControl engine;
                        originAllowed = app::CheckLaunchOrigin(engine.context);
                    }
                    if (!originAllowed) break;
                    if (!app::AcquireSingleInstance(guard, &anotherRunActive)) {
                        if (anotherRunActive) exitStatus_ = app::kExitAnotherRunActive;
                        break;
                    }
                    // Without a token the dialog decides the status; with one, RunSilentRemoval
                    // checks the token and returns refused when it fails.
                    if (!decision.silentToken) {
                        CUninstallDlg dialog;
                        SetMainWindow(&dialog);
                        dialog.DoModal();
                        SetMainWindow(nullptr);
                        exitStatus_ = dialog.ExitStatus();
                    } else {
                        exitStatus_ = app::RunSilentRemoval(commandLine);
                    }
                    guard.Reset();
                    break;
                }
            }
        } catch (...) {
            // A failure inside a mode ends that mode; the clean-up below still runs.
        }
    }

    if (passed) {
        // The guard is closed first, so ReleaseSingleInstance finds this run's mutex gone and
        // clears its name, while another live run's name stays recorded.
        guard.Reset();
        app::ReleaseSingleInstance();
        if (PathModule::IsReady()) PathModule::Unload();
    }
    // Runs in every case, also after a failed folder check.
    PathModule::Unload();
    return FALSE;
}

// The uninstaller's entry: the framework's main routine finds the one application object and runs its
// InitInstance.
#include <windows.h>

#include "app/uninstall_app.h"

namespace {

CUninstallApp theApp;

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE /*previous*/, PWSTR commandLine, int /*show*/) {
    return AfxWinMain(instance, commandLine);
}

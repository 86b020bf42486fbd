#include "framework/application.h"

namespace {

CWinAppEx* theApplication = nullptr;

}  // namespace

CWinAppEx::CWinAppEx(BOOL resourceSmartUpdate) noexcept : resourceSmartUpdate_(resourceSmartUpdate) {
    theApplication = this;
}

CWinAppEx::~CWinAppEx() {
    if (theApplication == this) theApplication = nullptr;
}

BOOL CWinAppEx::InitInstance() { return TRUE; }

CWinAppEx* AfxGetApp() noexcept { return theApplication; }

void AfxEnableControlContainer() noexcept {}

int AfxWinMain(HINSTANCE /*instance*/, const wchar_t* commandLine) noexcept {
    CWinAppEx* app = AfxGetApp();
    if (app == nullptr) return -1;
    // No exception may leave the program's entry: a failure ends the process quietly.
    try {
        app->SetCommandLine(commandLine != nullptr ? commandLine : L"");
        // This program does all its work inside InitInstance; a TRUE result would ask for a message
        // loop, which it never runs, so both results end the process.
        app->InitInstance();
        return app->ExitInstance();
    } catch (...) {
        return -1;
    }
}

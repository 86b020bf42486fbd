// The application object: exactly one global instance, whose InitInstance the entry point calls. The
// process ends when InitInstance returns FALSE; this program never runs a message loop of its own.
#pragma once

#include <windows.h>

#include <string>
#include <utility>

class CDialog;

class CWinAppEx {
  public:
    // Registers this object as the process's application object; there is exactly one.
    explicit CWinAppEx(BOOL resourceSmartUpdate = FALSE) noexcept;
    virtual ~CWinAppEx();

    CWinAppEx(const CWinAppEx&) = delete;
    CWinAppEx& operator=(const CWinAppEx&) = delete;

    virtual BOOL InitInstance();
    // The exit status when InitInstance returned FALSE.
    virtual int ExitInstance() { return 0; }

    // The raw text after the program name.
    [[nodiscard]] const std::wstring& CommandLine() const noexcept { return commandLine_; }
    void SetMainWindow(CDialog* window) noexcept { mainWindow_ = window; }
    [[nodiscard]] CDialog* MainWindow() const noexcept { return mainWindow_; }
    [[nodiscard]] BOOL ResourceSmartUpdate() const noexcept { return resourceSmartUpdate_; }

    // Called by AfxWinMain before InitInstance; tests set a command line of their own.
    void SetCommandLine(std::wstring commandLine) { commandLine_ = std::move(commandLine); }

  private:
    std::wstring commandLine_;
    CDialog* mainWindow_ = nullptr;
    BOOL resourceSmartUpdate_ = FALSE;
};

// The application object, or null when none was constructed.
CWinAppEx* AfxGetApp() noexcept;

// Controls hosted in dialogs need nothing further here: the dialogs of this program hold only the
// common controls. Kept so that start-up reads as the framework's does.
void AfxEnableControlContainer() noexcept;

// The framework's main routine: takes the command line (the text after the program name), calls the
// application object's InitInstance and returns the exit status.
int AfxWinMain(HINSTANCE instance, const wchar_t* commandLine) noexcept;

// The application object: all work happens in InitInstance, which always returns FALSE so that the
// process ends once the mode chosen by the command line has finished.
#pragma once

#include "framework/application.h"

class CUninstallApp : public CWinAppEx {
  public:
    CUninstallApp() noexcept;

    BOOL InitInstance() override;
    // The outcome of the mode that ran, as exit_status.h gives it.
    int ExitInstance() override { return exitStatus_; }

  private:
    int exitStatus_ = 0;
};

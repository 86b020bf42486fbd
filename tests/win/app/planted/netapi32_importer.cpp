// A program that imports netapi32 the ordinary way, as the uninstaller once did: where it loads a
// netapi32.dll planted beside it, the loader lets a test see what the uninstaller itself takes.
#include <windows.h>
#include <lm.h>

int wmain() { return NetApiBufferFree(nullptr) == NERR_Success ? 0 : 1; }

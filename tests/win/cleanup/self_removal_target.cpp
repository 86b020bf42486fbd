// A small program that stands in for the running uninstaller in the self-removal test: it runs until the
// event named on its command line is set (at most ten seconds), then exits.
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, argv[1]);
    if (event == nullptr) return 3;
    const DWORD waited = WaitForSingleObject(event, 10000);
    CloseHandle(event);
    return waited == WAIT_OBJECT_0 ? 0 : 4;
}

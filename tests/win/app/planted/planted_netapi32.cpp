// A netapi32.dll as someone who can write the program's folder would plant it there: it answers the two
// workstation calls with a refusal and journals its load, so a test sees whether a program took it.
#include <windows.h>

#include "testkit/journal/journal.h"

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) testkit::JournalAppend(L"netapi32.dll", L"DllMain", {L"planted"});
    return TRUE;
}

extern "C" {

DWORD WINAPI NetWkstaGetInfo(wchar_t*, DWORD, BYTE** buffer) {
    if (buffer != nullptr) *buffer = nullptr;
    return ERROR_ACCESS_DENIED;
}
DWORD WINAPI NetApiBufferFree(void*) { return 0; }

}  // extern "C"

// A tiny DLL that the signature tests sign as each company (or leave unsigned) and then read back.
#include <windows.h>

extern "C" __declspec(dllexport) int QvSignaturePayload() { return 42; }

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

// The sandbox's combase.dll for the uninstaller's process: Wine's own combase (kept beside it as
// qvcombase.dll, every export forwarded to it by the module definition that combase_def.sh writes) with
// CoInitializeSecurity answering as Windows does. Wine's CoInitializeSecurity is a stub that answers S_OK
// whatever the state of COM, so a caller that follows Windows' contract (call it, and when it fails because
// COM is not started on the thread, start COM and call it again) never starts COM under Wine, and every
// object it creates afterwards fails. Windows answers:
//   CO_E_NOTINITIALIZED  when the calling thread has no apartment (and the process no multithreaded one);
//   RPC_E_TOO_LATE       once the process's security was set by an earlier call;
//   otherwise what setting the security answers (Wine's S_OK).
// scripts/sandbox loads it only into the uninstaller (a per-program DLL override); tests load it directly.
#include <windows.h>
#include <objbase.h>

namespace {

using SecurityFunction = HRESULT(WINAPI*)(PSECURITY_DESCRIPTOR, LONG, SOLE_AUTHENTICATION_SERVICE*, void*,
                                          DWORD, DWORD, void*, DWORD, void*);
using ApartmentTypeFunction = HRESULT(WINAPI*)(APTTYPE*, APTTYPEQUALIFIER*);

LONG g_securitySet = 0;

}  // namespace

extern "C" HRESULT WINAPI QvCoInitializeSecurity(PSECURITY_DESCRIPTOR descriptor, LONG serviceCount,
                                                 SOLE_AUTHENTICATION_SERVICE* services, void* reserved1,
                                                 DWORD authenticationLevel, DWORD impersonationLevel,
                                                 void* authenticationList, DWORD capabilities,
                                                 void* reserved3) {
    // The forwarded exports have loaded Wine's combase already; this takes one more reference to it.
    const HMODULE real = LoadLibraryW(L"qvcombase.dll");
    if (real == nullptr) return E_UNEXPECTED;
    const auto apartmentType = reinterpret_cast<ApartmentTypeFunction>(
        reinterpret_cast<void*>(GetProcAddress(real, "CoGetApartmentType")));
    const auto setSecurity = reinterpret_cast<SecurityFunction>(
        reinterpret_cast<void*>(GetProcAddress(real, "CoInitializeSecurity")));
    HRESULT result = E_UNEXPECTED;
    if (apartmentType != nullptr && setSecurity != nullptr) {
        APTTYPE type{};
        APTTYPEQUALIFIER qualifier{};
        if (apartmentType(&type, &qualifier) == CO_E_NOTINITIALIZED) {
            result = CO_E_NOTINITIALIZED;
        } else if (g_securitySet != 0) {
            result = RPC_E_TOO_LATE;
        } else {
            result = setSecurity(descriptor, serviceCount, services, reserved1, authenticationLevel,
                                 impersonationLevel, authenticationList, capabilities, reserved3);
            if (SUCCEEDED(result)) InterlockedExchange(&g_securitySet, 1);
        }
    }
    FreeLibrary(real);
    return result;
}

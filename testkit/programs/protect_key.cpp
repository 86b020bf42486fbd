// protect_key.exe KEY SDDL: a key of the product's registry data given an access list that shuts the
// administrators out, for the fault matrix.
//
// KEY is a path below HKEY_LOCAL_MACHINE (no root name), SDDL a security descriptor whose DACL replaces the
// key's (e.g. "D:P(D;;KA;;;BA)(D;;KA;;;WD)": no one may open the key, not even its owner, except for what
// an owner may always do). Prints "protected KEY" and ends with 0; with 1 when the key cannot be opened or
// its security set, 2 on bad arguments. Subkeys keep their own security.
#include <windows.h>
#include <sddl.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3 || argv[1][0] == L'\0' || argv[1][0] == L'\\') {
        std::fwprintf(stderr, L"usage: protect_key KEY SDDL (KEY below HKEY_LOCAL_MACHINE)\n");
        return 2;
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(argv[2], SDDL_REVISION_1, &descriptor,
                                                              nullptr)) {
        std::fwprintf(stderr, L"protect_key: not a security descriptor: %ls (error %lu)\n", argv[2],
                      GetLastError());
        return 2;
    }
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, argv[1], REG_OPTION_OPEN_LINK, WRITE_DAC, &key);
    if (status == ERROR_SUCCESS) {
        status = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor);
        RegCloseKey(key);
    }
    LocalFree(descriptor);
    if (status != ERROR_SUCCESS) {
        std::fwprintf(stderr, L"protect_key: cannot protect HKLM\\%ls (error %ld)\n", argv[1], status);
        return 1;
    }
    std::wprintf(L"protected %ls\n", argv[1]);
    return 0;
}

// Puts on a test machine what only a program can make, for the inventory's test:
//
//   inventory_helper shortcut LINK TARGET   writes a shell shortcut LINK that starts TARGET
//   inventory_helper wait EVENT             runs until the named event is set (at most a minute)
//   inventory_helper signal EVENT           sets the named event
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstdio>
#include <string>

namespace {

int MakeShortcut(const wchar_t* link, const wchar_t* target) {
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 3;
    int result = 4;
    IShellLinkW* shellLink = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&shellLink)))) {
        shellLink->SetPath(target);
        IPersistFile* file = nullptr;
        if (SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            if (SUCCEEDED(file->Save(link, TRUE))) result = 0;
            file->Release();
        }
        shellLink->Release();
    }
    CoUninitialize();
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"shortcut" && argc == 4) return MakeShortcut(argv[2], argv[3]);
    if (command == L"wait" && argc == 3) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, argv[2]);
        if (event == nullptr) return 3;
        // The test sets the event as soon as it has looked; the limit only ends a test that failed first.
        const DWORD waited = WaitForSingleObject(event, 60000);
        CloseHandle(event);
        return waited == WAIT_OBJECT_0 ? 0 : 5;
    }
    if (command == L"signal" && argc == 3) {
        HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
        if (event == nullptr) return 3;
        const BOOL set = SetEvent(event);
        CloseHandle(event);
        return set ? 0 : 4;
    }
    std::fputws(L"usage: inventory_helper shortcut LINK TARGET | wait EVENT | signal EVENT\n", stderr);
    return 2;
}

// A stand-in for each of the product's programs (tray, main window, scanner, local host, console host and
// their siblings): one source, copied under every program file name the product uses.
//
// Started without arguments it behaves like a resident program: it journals its start and stays until
// something ends it (the removal kills it, or a WM_QUIT reaches its thread). Started with arguments it
// behaves like a one-shot command of the product (the console host's "/checkAVStatus", "/createWSC" and
// their siblings): it journals the command and exits at once with status 0, because the uninstaller
// waits for those commands without a time limit.
#include <windows.h>

#include <string>

#include "testkit/journal/journal.h"

namespace {

std::wstring OwnFileName() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring full(path, length);
    const std::size_t slash = full.find_last_of(L'\\');
    return slash == std::wstring::npos ? full : full.substr(slash + 1);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    const std::wstring arguments = commandLine != nullptr ? commandLine : L"";
    const std::wstring name = OwnFileName();
    if (!arguments.empty()) {
        testkit::JournalAppend(name, L"Command", {arguments});
        return 0;
    }
    testkit::JournalAppend(name, L"Start", {});
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    testkit::JournalAppend(name, L"Exit", {});
    return 0;
}

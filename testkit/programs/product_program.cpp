// A stand-in for each of the product's programs (tray, main window, scanner, local host, console host and
// their siblings): one source, copied under every program file name the product uses.
//
// Started without arguments it behaves like a resident program: it journals its start and stays until
// something ends it (the removal kills it, or a WM_QUIT reaches its thread). Started with arguments it
// behaves like a one-shot command of the product (the console host's "/checkAVStatus", "/createWSC" and
// their siblings): it journals the command and exits at once with status 0. "/checkAVStatus" answers with
// the Security Center status as its exit status instead: the number in QV_AV_STATUS, or 1 when that is not
// set; QV_AV_STATUS_DELAY_MS makes it take that long first (at most 10 s), so that tests can watch the
// caller wait. QV_COMMAND_HOLD_EVENT names an event that every command waits for before it ends (at most
// a minute, so that nothing outlives a test that went away): a command that does not end while the
// caller waits for it. Once it waits, it sets the event of that name with ".held" appended, if there is
// one.
#include <windows.h>

#include <cwchar>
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

// A decimal number from the environment; the fallback when the variable is missing or not a number.
DWORD EnvironmentNumber(const wchar_t* name, DWORD fallback) {
    wchar_t text[32] = {};
    const DWORD length = GetEnvironmentVariableW(name, text, 32);
    if (length == 0 || length >= 32) return fallback;
    wchar_t* end = nullptr;
    const unsigned long value = wcstoul(text, &end, 10);
    return end != text && *end == L'\0' ? static_cast<DWORD>(value) : fallback;
}

constexpr DWORD kDefaultAvStatus = 1;
constexpr DWORD kLongestAvStatusDelayMs = 10000;
constexpr DWORD kLongestHoldMs = 60000;

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
    const std::wstring arguments = commandLine != nullptr ? commandLine : L"";
    const std::wstring name = OwnFileName();
    if (!arguments.empty()) {
        testkit::JournalAppend(name, L"Command", {arguments});
        wchar_t holdEvent[MAX_PATH] = {};
        const DWORD holdLength = GetEnvironmentVariableW(L"QV_COMMAND_HOLD_EVENT", holdEvent, MAX_PATH);
        if (holdLength != 0 && holdLength < MAX_PATH) {
            if (HANDLE hold = OpenEventW(SYNCHRONIZE, FALSE, holdEvent); hold != nullptr) {
                const std::wstring heldName = std::wstring(holdEvent) + L".held";
                if (HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, heldName.c_str()); held != nullptr) {
                    SetEvent(held);
                    CloseHandle(held);
                }
                WaitForSingleObject(hold, kLongestHoldMs);
                CloseHandle(hold);
            }
        }
        if (arguments.find(L"/checkAVStatus") != std::wstring::npos) {
            const DWORD delay = EnvironmentNumber(L"QV_AV_STATUS_DELAY_MS", 0);
            Sleep(delay < kLongestAvStatusDelayMs ? delay : kLongestAvStatusDelayMs);
            return static_cast<int>(EnvironmentNumber(L"QV_AV_STATUS", kDefaultAvStatus));
        }
        return 0;
    }
    testkit::JournalAppend(name, L"Start", {});
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    testkit::JournalAppend(name, L"Exit", {});
    return 0;
}

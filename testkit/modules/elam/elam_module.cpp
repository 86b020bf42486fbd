// The stand-in early-launch driver control library "qvelamctl.dll". Its one export hands out the library's
// control object for the instance name "ElamInstance" (and nothing for any other name); the object's
// operations register nothing with the system: each appends its call with its arguments to the journal
// and answers 1, so that tests see what the uninstaller asked for.
#include <windows.h>

#include <cwchar>
#include <type_traits>

#include "modules/elam_control_interface.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"qvelamctl.dll";
constexpr wchar_t kInstanceName[] = L"ElamInstance";

class StandinElamControl final : public drl::ElamControlInterface {
  public:
    int Query() override {
        testkit::JournalAppend(kModule, L"Query", {});
        return 1;
    }

    int Install(const wchar_t* moduleToken, const wchar_t* driverPath) override {
        testkit::JournalAppend(kModule, L"Install",
                               {testkit::JournalText(moduleToken), testkit::JournalText(driverPath)});
        return 1;
    }

    int Uninstall() override {
        testkit::JournalAppend(kModule, L"Uninstall", {});
        return 1;
    }
};

// The library's one object: it lives as long as the library is loaded, as callers expect.
StandinElamControl g_control;

}  // namespace

extern "C" drl::ElamControlInterface* __cdecl DrlElamControlGetInstance(const wchar_t* instanceName) {
    testkit::JournalAppend(kModule, L"DrlElamControlGetInstance", {testkit::JournalText(instanceName)});
    if (instanceName == nullptr || std::wcscmp(instanceName, kInstanceName) != 0) return nullptr;
    return &g_control;
}

// The export must keep the type that callers cast the looked-up address to.
static_assert(std::is_same_v<decltype(&DrlElamControlGetInstance), drl::ElamControlGetInstanceFn>);

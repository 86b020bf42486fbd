// A stand-in product module for the connector pattern's own tests: an initialisation that takes the
// module token, one working export and an uninitialisation, each journalled.
#include <windows.h>

#include <cwchar>
#include <string>

#include "testkit/journal/journal.h"

namespace {
constexpr wchar_t kModule[] = L"qvsample.qvm";
}

extern "C" {

int __cdecl SampleInitialize(const wchar_t* token, int first, int second) {
    testkit::JournalAppend(kModule, L"Initialize",
                           {testkit::JournalText(token), std::to_wstring(first), std::to_wstring(second)});
    return token != nullptr && std::wcslen(token) == 36 ? 1 : 0;
}

int __cdecl SampleUninitialize(int reserved) {
    testkit::JournalAppend(kModule, L"Uninitialize", {std::to_wstring(reserved)});
    return 1;
}

int __cdecl SampleTextLength(const wchar_t* text) {
    testkit::JournalAppend(kModule, L"TextLength", {testkit::JournalText(text)});
    return text != nullptr ? static_cast<int>(std::wcslen(text)) : -1;
}

}  // extern "C"

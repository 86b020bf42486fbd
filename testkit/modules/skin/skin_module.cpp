// The stand-in for the product's skin module "qvskin.qvm". It draws nothing: "ShowPopup" answers from the
// testkit's answers file, so that a test or the sandbox decides what the user does, and every export is
// journalled with its arguments.
//
// Answers file: the file named by the environment variable QV_POPUP_ANSWERS, or
// C:\ProgramData\QelvoTestkit\popup_answers.ini. Lines "popup_name=0" or "popup_name=1" (the NAME=VALUE
// format of the other stand-ins). A missing file or line answers 0, the user's refusal, so that nothing
// is ever removed by accident.
//
// For "popup_uninstall_confirm" the journal line also carries the confirmation code that the popup finds
// in the configuration module's data store ("uninstallCapchaData"), read through the configuration module
// that the uninstaller holds in this process, as the product's popup does; "(none)" when there is none.
#include <windows.h>

#include <cwchar>
#include <fstream>
#include <iterator>
#include <string>

#include "testkit/common/fault_lists.h"
#include "testkit/common/name_value_lines.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"qvskin.qvm";
constexpr wchar_t kAnswersVariable[] = L"QV_POPUP_ANSWERS";
constexpr wchar_t kDefaultAnswersPath[] = L"C:\\ProgramData\\QelvoTestkit\\popup_answers.ini";
constexpr wchar_t kConfirmPopup[] = L"popup_uninstall_confirm";
constexpr wchar_t kCodeKey[] = L"uninstallCapchaData";
constexpr wchar_t kNoCode[] = L"(none)";
constexpr std::size_t kTokenLength = 36;
// The configuration module's text results fill a buffer of this many characters.
constexpr std::size_t kValueLength = 512;

std::wstring Text(const wchar_t* text) { return testkit::JournalText(text); }

std::wstring AnswersPath() {
    wchar_t value[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(kAnswersVariable, value, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(value, length) : std::wstring(kDefaultAnswersPath);
}

// The answer for the popup: the file's last line for its name, 0 when there is none.
int Answer(const wchar_t* name) {
    if (name == nullptr) return 0;
    std::ifstream in(AnswersPath().c_str(), std::ios::binary);
    if (!in) return 0;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int answer = 0;
    testkit::ForEachNameValueLine(bytes, [&](const std::wstring& key, const std::wstring& value) {
        if (key == name) answer = std::wcstol(value.c_str(), nullptr, 10) != 0 ? 1 : 0;
    });
    return answer;
}

// The code in the data store of the configuration module that this process holds.
std::wstring ConfirmationCode() {
    using GetTextFn = int(__cdecl*)(const wchar_t* key, wchar_t* buffer);
    const HMODULE config = GetModuleHandleW(L"qvconfig.qvm");
    if (config == nullptr) return kNoCode;
    const auto get =
        reinterpret_cast<GetTextFn>(reinterpret_cast<void*>(GetProcAddress(config, "GetDataTypeStr")));
    wchar_t key[kValueLength] = {};
    wcsncpy_s(key, kValueLength, kCodeKey, _TRUNCATE);
    wchar_t value[kValueLength] = {};
    if (get == nullptr || get(key, value) == 0) return kNoCode;
    return std::wstring(value, wcsnlen(value, kValueLength));
}

bool IsExistingFile(const wchar_t* path) {
    if (path == nullptr || *path == L'\0') return false;
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

int Journalled(const wchar_t* exportName, int result) {
    testkit::JournalAppend(kModule, exportName, {});
    return result;
}

}  // namespace

extern "C" {

int __cdecl SkinInitialize(const wchar_t* token, HWND owner, int second) {
    testkit::JournalAppend(
        kModule, L"Initialize",
        {Text(token), std::to_wstring(reinterpret_cast<UINT_PTR>(owner)), std::to_wstring(second)});
    if (testkit::InitialisationRefused(kModule)) return 0;
    return token != nullptr && std::wcslen(token) == kTokenLength ? 1 : 0;
}

int __cdecl SkinUnInitialize() { return Journalled(L"UnInitialize", 1); }
int __cdecl SkinDestroy() { return Journalled(L"Destroy", 1); }

int __cdecl SkinLoadFile(const wchar_t* skinFile, const wchar_t* skinFolder) {
    testkit::JournalAppend(kModule, L"LoadFile", {Text(skinFile), Text(skinFolder)});
    return IsExistingFile(skinFile) ? 1 : 0;
}

int __cdecl SkinShowPopup(const wchar_t* name, int first, int second, int third, int fourth) {
    const int answer = Answer(name);
    const std::wstring flags = std::to_wstring(first) + L"," + std::to_wstring(second) + L"," +
                               std::to_wstring(third) + L"," + std::to_wstring(fourth);
    if (name != nullptr && std::wcscmp(name, kConfirmPopup) == 0) {
        testkit::JournalAppend(kModule, L"ShowPopup",
                               {Text(name), flags, std::to_wstring(answer), ConfirmationCode()});
    } else {
        testkit::JournalAppend(kModule, L"ShowPopup", {Text(name), flags, std::to_wstring(answer)});
    }
    return answer;
}

// The program binds these but never calls them; they answer that nothing was done.
int __cdecl SkinSetDialog() { return Journalled(L"SetDialog", 0); }
int __cdecl SkinHidePopup() { return Journalled(L"HidePopup", 0); }
int __cdecl SkinCloseDialog() { return Journalled(L"CloseDialog", 0); }
int __cdecl SkinSetCmdLine() { return Journalled(L"SetCmdLine", 0); }
int __cdecl SkinGetWnd() { return Journalled(L"GetWnd", 0); }
int __cdecl SkinSetPopup() { return Journalled(L"SetPopup", 0); }
int __cdecl SkinProcessMessage() { return Journalled(L"ProcessMessage", 0); }
int __cdecl SkinSetShowScreen() { return Journalled(L"SetShowScreen", 0); }
int __cdecl SkinQVSTSExecuteAction() { return Journalled(L"QVSTSExecuteAction", 0); }
int __cdecl SkinGetString() { return Journalled(L"GetString", 0); }

}  // extern "C"

// The stand-in engine-version module "qvversion.qvm": the versions and dates of the product's four scan
// engines and their databases.
//
// The texts come from "qvversion.dat" beside the module when that file exists (one EXPORT=TEXT a line;
// an export the file does not name, or names with an empty text, answers 0), and otherwise from a fixed
// set of plausible values. "Initialize" answers 1 for a 36-character module token, unless the file says
// "Initialize=0". Every export appends its call to the journal, the getters with the text they answer.
#include <windows.h>

#include <cwchar>
#include <map>
#include <optional>
#include <string>

#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"
#include "testkit/common/module_data_file.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"qvversion.qvm";
constexpr wchar_t kDataFile[] = L"qvversion.dat";
// The caller's buffer holds this many characters, terminator included.
constexpr std::size_t kBufferLength = 512;
constexpr std::size_t kTokenLength = 36;

HMODULE g_self = nullptr;

// What the module answers without a data file: an installed product with current databases. The
// anti-spyware database is the one that SEDB\version.dat of the stand-in installer names. Made when the
// module is loaded (see the process-monitor stand-in: a guarded function-local static would leave a thread
// handle and an event behind at every load and free).
const std::map<std::wstring, std::wstring> g_builtInTexts{
    {L"GetSpywareEngineVersion", L"3.1.0.7"},
    {L"GetSpywareDBVersion", L"3.20261201.1"},
    {L"GetSpywareDBDate", L"2026-12-01 00:00:00"},
    {L"GetBDEngineVersion", L"7.98211"},
    {L"GetBDDBVersion", L"7.98211.41"},
    {L"GetBDDBDate", L"2026-12-01 06:30:00"},
    {L"GetPHEngineVersion", L"2.4.1"},
    {L"GetPHDBVersion", L"2.20261130.3"},
    {L"GetPHDBDate", L"2026-11-30 22:00:00"},
    {L"GetYaraEngineVersion", L"4.5.0"},
    {L"GetYaraDBVersion", L"1.20261128.1"},
    {L"GetYaraDBDate", L"2026-11-28 12:00:00"},
};

const std::map<std::wstring, std::wstring>& BuiltInTexts() { return g_builtInTexts; }

std::optional<std::map<std::wstring, std::wstring>> ReadDataFile() {
    return testkit::ReadModuleDataFile(g_self, kDataFile);
}

// The text that the export answers with; empty when it answers 0.
std::wstring AnswerOf(const wchar_t* exportName) {
    const auto entries = ReadDataFile();
    const auto& texts = entries.has_value() ? *entries : BuiltInTexts();
    const auto found = texts.find(exportName);
    return found != texts.end() ? found->second : std::wstring();
}

int Answer(const wchar_t* exportName, wchar_t* buffer) {
    std::wstring text;
    try {
        text = AnswerOf(exportName);
    } catch (...) {
        text.clear();
    }
    if (text.size() >= kBufferLength) text.resize(kBufferLength - 1);
    testkit::JournalAppend(kModule, exportName, {text});
    if (buffer == nullptr || text.empty()) return 0;
    wmemcpy(buffer, text.c_str(), text.size() + 1);
    return 1;
}

}  // namespace

extern "C" {

int __cdecl VersionInitialize(const wchar_t* token) {
    testkit::JournalAppend(kModule, L"Initialize", {testkit::JournalText(token)});
    if (token == nullptr || std::wcslen(token) != kTokenLength) return 0;
    try {
        if (const auto entries = ReadDataFile(); entries.has_value()) {
            const auto found = entries->find(L"Initialize");
            if (found != entries->end() && found->second == L"0") return 0;
        }
    } catch (...) {
        return 0;
    }
    return 1;
}

int __cdecl VersionGetSpywareEngineVersion(wchar_t* buffer) {
    return Answer(L"GetSpywareEngineVersion", buffer);
}
int __cdecl VersionGetSpywareDBVersion(wchar_t* buffer) { return Answer(L"GetSpywareDBVersion", buffer); }
int __cdecl VersionGetSpywareDBDate(wchar_t* buffer) { return Answer(L"GetSpywareDBDate", buffer); }
int __cdecl VersionGetBDEngineVersion(wchar_t* buffer) { return Answer(L"GetBDEngineVersion", buffer); }
int __cdecl VersionGetBDDBVersion(wchar_t* buffer) { return Answer(L"GetBDDBVersion", buffer); }
int __cdecl VersionGetBDDBDate(wchar_t* buffer) { return Answer(L"GetBDDBDate", buffer); }
int __cdecl VersionGetPHEngineVersion(wchar_t* buffer) { return Answer(L"GetPHEngineVersion", buffer); }
int __cdecl VersionGetPHDBVersion(wchar_t* buffer) { return Answer(L"GetPHDBVersion", buffer); }
int __cdecl VersionGetPHDBDate(wchar_t* buffer) { return Answer(L"GetPHDBDate", buffer); }
int __cdecl VersionGetYaraEngineVersion(wchar_t* buffer) { return Answer(L"GetYaraEngineVersion", buffer); }
int __cdecl VersionGetYaraDBVersion(wchar_t* buffer) { return Answer(L"GetYaraDBVersion", buffer); }
int __cdecl VersionGetYaraDBDate(wchar_t* buffer) { return Answer(L"GetYaraDBDate", buffer); }

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) g_self = instance;
    return TRUE;
}

}  // extern "C"

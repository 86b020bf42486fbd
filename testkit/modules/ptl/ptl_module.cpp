// The stand-in path module "ptl.qvm": resolves the product's path variables from its data file.
//
// Windows folders come from the shell's folders, product folders lie below the product folder given to
// "Initialize", sub-folders below the base folder the caller names, and file variables are bare file
// names. The data file's format is described in testkit/README.md. Every export appends its call to the
// journal.
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "qvn/core/hex.h"
#include "qvn/core/md5.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/sync_object.h"
#include "qvn/win/unique_handle.h"
#include "testkit/common/profile_list_path.h"
#include "testkit/journal/journal.h"

namespace {

constexpr wchar_t kModule[] = L"ptl.qvm";
// Read beside the module until "Initialize" names a data file inside the product folder.
constexpr wchar_t kDataFile[] = L"ptl.dat";

// Set at process attach; OwnFolder uses it to find the data file that lies next to the module.
HMODULE g_self = nullptr;

// One [windows] entry: a shell folder id and an optional path that is joined below that folder.
struct WindowsFolder {
    // Passed to SHGetFolderPathW; it is 0 when the entry's text before the comma is not a number.
    int csidl = 0;
    std::wstring below;  // a path below the shell folder, or empty
};

// Everything the module knows; guarded by Lock().
struct State {
    // True once a data file has been read. Until then, every export tries again to read the file
    // beside the module.
    bool dataLoaded = false;
    // Empty until a successful "Initialize". While it is empty, product folder variables resolve
    // to nothing.
    std::wstring productFolder;
    // [windows] variable -> shell folder. These are also the only variables accepted as a base
    // folder and by "GetPathVariable".
    std::map<std::wstring, WindowsFolder> windows;
    std::map<std::wstring, std::wstring>
        lists;  // list variable -> its entry (testkit/common/profile_list_path.h)
    std::map<std::wstring, std::wstring> folders;  // product folder variable -> path below the product folder
    std::map<std::wstring, std::wstring> subfolders;  // sub-folder variable -> path below its base folder
    std::map<std::wstring, std::wstring> files;       // file variable -> bare file name
    // Strings handed out to callers stay valid until the module unloads.
    std::map<std::wstring, std::wstring> variableValues;
    // For each list variable, the paths found by the last counting call of "GetPathVariableList".
    // The filling call hands out pointers into these strings.
    std::map<std::wstring, std::vector<std::wstring>> listValues;
};

// Made when the module is loaded, before any export can run. A function-local static would be guarded by
// the runtime's once-lock, which gives the calling thread a record (a handle to the thread and an event)
// that the runtime never closes when the module is freed: every load and free would leave both behind.
State g_state;
// Held by every export while it reads or replaces g_state, so that "Initialize" cannot swap the
// tables under a lookup.
qvn::SyncObjectEx g_lock;

State& TheState() { return g_state; }

qvn::SyncObjectEx& Lock() { return g_lock; }

// Strips spaces, tabs, CR and LF from both ends. An all-blank line gives an empty string, which
// the reader then skips.
std::wstring Trim(const std::wstring& text) {
    const std::size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos) return std::wstring();
    const std::size_t last = text.find_last_not_of(L" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Adds a backslash only when the folder lacks one: ("C:\", "x") gives "C:\x" and ("C:\Prod",
// "bin") gives "C:\Prod\bin". An empty below returns the folder unchanged.
std::wstring Join(const std::wstring& folder, const std::wstring& below) {
    if (below.empty()) return folder;
    if (!folder.empty() && folder.back() == L'\\') return folder + below;
    return folder + L"\\" + below;
}

// Parses a UTF-8, INI-like file into state. It returns false only when the file cannot be opened;
// otherwise whatever was read is used, and dataLoaded is set.
bool ReadDataFile(const std::wstring& path, State& state) {
    qvn::UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return false;
    std::string bytes;
    char chunk[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) bytes.append(chunk, read);
    // The whole file is read before decoding, so a UTF-8 sequence split across two 4096-byte
    // chunks still decodes.
    const std::wstring text = qvn::Utf8ToWide(bytes);

    std::wstring section;
    std::size_t start = 0;
    // The test uses <= so that a last line without a newline is still read; start then passes the
    // end and stops the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        // Trim also drops the CR that CRLF line ends leave before the split point.
        const std::wstring line = Trim(text.substr(start, end - start));
        start = end + 1;
        // Blank lines and lines starting with ';' or '#' are comments.
        if (line.empty() || line[0] == L';' || line[0] == L'#') continue;
        if (line.front() == L'[' && line.back() == L']') {
            // Section names match exactly as written. An entry in an unknown section, or before
            // any section, is read but stored nowhere.
            section = line.substr(1, line.size() - 2);
            continue;
        }
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring::npos) continue;
        // The split is at the first '=', so a value may itself hold '='. A name repeated within a
        // section keeps its last value.
        const std::wstring name = Trim(line.substr(0, equals));
        const std::wstring value = Trim(line.substr(equals + 1));
        if (section == L"windows") {
            // A [windows] value is "id" or "id,below": "28,App\Data" gives id 28 with "App\Data"
            // below it.
            const std::size_t comma = value.find(L',');
            WindowsFolder folder;
            folder.csidl = static_cast<int>(std::wcstol(value.substr(0, comma).c_str(), nullptr, 10));
            if (comma != std::wstring::npos) folder.below = Trim(value.substr(comma + 1));
            state.windows[name] = folder;
        } else if (section == L"lists") {
            state.lists[name] = value;
        } else if (section == L"folders") {
            state.folders[name] = value;
        } else if (section == L"subfolders") {
            state.subfolders[name] = value;
        } else if (section == L"files") {
            state.files[name] = value;
        }
    }
    state.dataLoaded = true;
    return true;
}

// The folder holding this module, without a trailing backslash; empty if the module path has no
// backslash.
std::wstring OwnFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(g_self, path, MAX_PATH);
    std::wstring folder(path, length);
    const std::size_t slash = folder.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
}

// Before "Initialize" the module reads the data file next to itself, so that file names resolve.
void EnsureData(State& state) {
    // A failed read leaves dataLoaded false, so the next call tries again.
    if (!state.dataLoaded) ReadDataFile(Join(OwnFolder(), kDataFile), state);
}

// Only [windows] variables resolve here. The result is also false when the shell cannot supply the
// folder.
bool WindowsFolderPath(const State& state, const std::wstring& name, std::wstring& out) {
    const auto found = state.windows.find(name);
    if (found == state.windows.end()) return false;
    wchar_t path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, found->second.csidl, nullptr, SHGFP_TYPE_CURRENT, path)))
        return false;
    out = Join(path, found->second.below);
    return true;
}

// A product folder (below the product folder) or a Windows folder.
bool FolderPath(const State& state, const std::wstring& name, std::wstring& out) {
    // A product folder variable wins over a [windows] variable of the same name. While no product
    // folder is set, it fails rather than falling back.
    const auto found = state.folders.find(name);
    if (found != state.folders.end()) {
        if (state.productFolder.empty()) return false;
        // "bin" below the product folder "C:\Prod" gives "C:\Prod\bin".
        out = Join(state.productFolder, found->second);
        return true;
    }
    return WindowsFolderPath(state, name, out);
}

bool SubfolderPath(const State& state, const std::wstring& base, const std::wstring& name,
                   std::wstring& out) {
    std::wstring baseFolder;
    // The base must be a [windows] variable; a product folder variable is not accepted as a base.
    if (!WindowsFolderPath(state, base, baseFolder)) return false;
    const auto found = state.subfolders.find(name);
    if (found == state.subfolders.end()) return false;
    out = Join(baseFolder, found->second);
    return true;
}

// The bare-name lookup tries [files] first, then [subfolders]; a name found in neither gives
// false.
bool FileName(const State& state, const std::wstring& name, std::wstring& out) {
    const auto file = state.files.find(name);
    if (file != state.files.end()) {
        out = file->second;
        return true;
    }
    // A sub-folder asked for its bare name gives its last component.
    const auto folder = state.subfolders.find(name);
    if (folder == state.subfolders.end()) return false;
    const std::size_t slash = folder->second.find_last_of(L'\\');
    // "Data\Logs" gives "Logs"; a value without a backslash is returned whole.
    out = slash == std::wstring::npos ? folder->second : folder->second.substr(slash + 1);
    return true;
}

// size counts characters including the terminator: "abc" needs 4. With size 3, the answer is 0 and
// the buffer is not written.
int CopyOut(const std::wstring& value, wchar_t* buffer, int size) {
    if (buffer == nullptr || size <= 0 || value.size() + 1 > static_cast<std::size_t>(size)) return 0;
    wmemcpy(buffer, value.c_str(), value.size() + 1);
    return 1;
}

// The journal form of a possibly null text argument.
std::wstring Text(const wchar_t* text) { return testkit::JournalText(text); }
std::wstring Number(long long value) { return std::to_wstring(value); }

// The profile folders of the machine's user accounts, as the profile list records them.
std::vector<std::wstring> UserProfileFolders() {
    std::vector<std::wstring> folders;
    qvn::UniqueHKey list;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0,
                      KEY_READ, list.Put()) == ERROR_SUCCESS) {
        wchar_t sid[256];
        // Enumeration stops at the first subkey that cannot be read, which includes running past
        // the last one.
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            if (RegEnumKeyExW(list.get(), index, sid, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            // Only user accounts have a quick launch bar; the system's own accounts are skipped.
            if (std::wcsncmp(sid, L"S-1-5-21-", 9) != 0) continue;
            wchar_t raw[MAX_PATH] = {};
            // One character short of the buffer, so that the value always ends with a terminator.
            DWORD bytes = sizeof(raw) - sizeof(wchar_t);
            // The raw text (RRF_NOEXPAND, which accepting REG_EXPAND_SZ requires); it is expanded below.
            if (RegGetValueW(list.get(), sid, L"ProfileImagePath",
                             RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, raw,
                             &bytes) != ERROR_SUCCESS) {
                continue;
            }
            wchar_t expanded[MAX_PATH] = {};
            // Expands environment variables in the raw path; an account whose path fails to expand
            // is skipped.
            if (ExpandEnvironmentStringsW(raw, expanded, MAX_PATH) == 0) continue;
            folders.emplace_back(expanded);
        }
    }
    // When no account is found, the current user's profile stands in, so that a list still gets
    // one entry.
    if (folders.empty()) {
        wchar_t profile[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_PROFILE, nullptr, SHGFP_TYPE_CURRENT, profile))) {
            folders.emplace_back(profile);
        }
    }
    return folders;
}

// The token's digest is the MD5 of the Windows volume's serial number text followed by its random part.
bool IsValidToken(const wchar_t* token) {
    // The token must be exactly 36 uppercase hexadecimal characters: 4 random ones followed by the
    // 32-character digest.
    if (token == nullptr || std::wcslen(token) != 36) return false;
    for (const wchar_t* c = token; *c != 0; ++c) {
        if (!((*c >= L'0' && *c <= L'9') || (*c >= L'A' && *c <= L'F'))) return false;
    }
    wchar_t windowsFolder[MAX_PATH] = {};
    GetWindowsDirectoryW(windowsFolder, MAX_PATH);
    wchar_t root[4] = L"C:\\";
    // The volume root comes from the Windows folder's drive letter, and is C: when that folder has
    // none.
    if (windowsFolder[1] == L':') root[0] = windowsFolder[0];
    DWORD serial = 0;
    // Hashed in place of the serial when the volume cannot be read, so the digest still has an
    // input.
    wchar_t volumeText[16] = L"Unknown";
    if (GetVolumeInformationW(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) {
        // Uppercase hex without leading zeros.
        swprintf(volumeText, 16, L"%X", static_cast<unsigned>(serial));
    }
    // The serial text and the random part are hashed as ANSI bytes. For example, serial text
    // "1A2B" and random part "0F3C" hash "1A2B0F3C", whose uppercase hex must equal the token's
    // last 32 characters.
    const std::string bytes = qvn::WideToAnsi(std::wstring(volumeText) + std::wstring(token, 4));
    const qvn::Md5Digest digest = qvn::ComputeMd5(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return qvn::ToHexUpperW(digest) == std::wstring(token + 4);
}

// Shared by "GetFolderPath" and "GetFolderPathNew". The next three helpers serve the other pairs
// the same way, so each pair differs only in what it journals.
int FolderPathCall(const wchar_t* folder, wchar_t* buffer, int size) {
    qvn::SyncLock hold(Lock());
    State& state = TheState();
    EnsureData(state);
    std::wstring path;
    // A null name answers 0 before any lookup.
    return folder != nullptr && FolderPath(state, folder, path) ? CopyOut(path, buffer, size) : 0;
}

int FolderPath2Call(const wchar_t* base, const wchar_t* folder, wchar_t* buffer, int size) {
    qvn::SyncLock hold(Lock());
    State& state = TheState();
    EnsureData(state);
    std::wstring path;
    return base != nullptr && folder != nullptr && SubfolderPath(state, base, folder, path)
               ? CopyOut(path, buffer, size)
               : 0;
}

int FilePathCall(const wchar_t* folder, const wchar_t* file, wchar_t* buffer, int size) {
    qvn::SyncLock hold(Lock());
    State& state = TheState();
    EnsureData(state);
    std::wstring path;
    std::wstring name;
    if (folder == nullptr || file == nullptr || !FolderPath(state, folder, path) ||
        !FileName(state, file, name)) {
        return 0;
    }
    return CopyOut(Join(path, name), buffer, size);
}

int FilePath2Call(const wchar_t* base, const wchar_t* folder, const wchar_t* file, wchar_t* buffer,
                  int size) {
    qvn::SyncLock hold(Lock());
    State& state = TheState();
    EnsureData(state);
    std::wstring path;
    std::wstring name;
    if (base == nullptr || folder == nullptr || file == nullptr ||
        !SubfolderPath(state, base, folder, path) || !FileName(state, file, name)) {
        return 0;
    }
    return CopyOut(Join(path, name), buffer, size);
}

}  // namespace

extern "C" {

int __cdecl PtlInitialize(const wchar_t* dataFile, const wchar_t* folder, const wchar_t* token, int mode) {
    testkit::JournalAppend(kModule, L"Initialize", {Text(dataFile), Text(folder), Text(token), Number(mode)});
    // Checked before the lock. A null data-file name, a null or empty folder, or a token that
    // fails IsValidToken answers 0 and changes nothing.
    if (dataFile == nullptr || folder == nullptr || folder[0] == 0 || !IsValidToken(token)) return 0;
    qvn::SyncLock hold(Lock());
    // Built apart and swapped in only when the read succeeds, so a failed "Initialize" keeps the
    // earlier state. A successful one replaces every table with the new file's.
    State fresh;
    if (!ReadDataFile(Join(folder, dataFile), fresh)) return 0;
    fresh.productFolder = folder;
    TheState() = std::move(fresh);
    return 1;
}

// The state is kept, so paths still resolve after this call.
int __cdecl PtlUnInitialize() {
    testkit::JournalAppend(kModule, L"UnInitialize", {});
    return 1;
}

// Resolves only [windows] variables. Anything else, or a null name, gives the empty literal rather
// than null.
const wchar_t* __cdecl PtlGetPathVariable(const wchar_t* name) {
    testkit::JournalAppend(kModule, L"GetPathVariable", {Text(name)});
    qvn::SyncLock hold(Lock());
    State& state = TheState();
    EnsureData(state);
    std::wstring value;
    if (name == nullptr || !WindowsFolderPath(state, name, value)) return L"";
    // The answer is kept per name in the state, so that the returned pointer refers to
    // module-owned storage after the call returns.
    std::wstring& kept = state.variableValues[name];
    kept = value;
    return kept.c_str();
}

// Works in two calls. With list null, it rebuilds the list's paths and sets *count. With an array,
// it stores up to *count pointers into those paths and sets *count to the number stored.
int __cdecl PtlGetPathVariableList(const wchar_t* name, wchar_t** list, int* count) {
    testkit::JournalAppend(kModule, L"GetPathVariableList",
                           {Text(name), list == nullptr ? L"(null)" : L"array", Number(count ? *count : -1)});
    if (name == nullptr || count == nullptr) return 0;
    qvn::SyncLock hold(Lock());
    State& state = TheState();
    EnsureData(state);
    const auto found = state.lists.find(name);
    if (found == state.lists.end()) return 0;
    std::vector<std::wstring>& values = state.listValues[name];
    if (list == nullptr) {
        values.clear();
        // A list declared without a path has no entries on any machine.
        const std::wstring below =
            found->second.empty() ? std::wstring() : testkit::ProfileListPath(found->second);
        // One path per profile folder: the entry's path joined below each account's profile.
        if (!below.empty()) {
            for (const std::wstring& profile : UserProfileFolders()) values.push_back(Join(profile, below));
        }
        *count = static_cast<int>(values.size());
        return 1;
    }
    // A filling call made before any counting call for the name finds an empty vector and reports
    // 0.
    const int filled = std::min<int>(*count, static_cast<int>(values.size()));
    for (int i = 0; i < filled; ++i) list[i] = values[static_cast<std::size_t>(i)].data();
    *count = filled;
    return 1;
}

// The SID-list exports and "FreeList" are journalled and answer 0.
int __cdecl PtlGetSIDList() {
    testkit::JournalAppend(kModule, L"GetSIDList", {});
    return 0;
}

int __cdecl PtlGetSIDListSize() {
    testkit::JournalAppend(kModule, L"GetSIDListSize", {});
    return 0;
}

int __cdecl PtlGetSIDListByIndex() {
    testkit::JournalAppend(kModule, L"GetSIDListByIndex", {});
    return 0;
}

int __cdecl PtlFreeList() {
    testkit::JournalAppend(kModule, L"FreeList", {});
    return 0;
}

int __cdecl PtlGetFolderPath(const wchar_t* folder, wchar_t* buffer, int size) {
    testkit::JournalAppend(kModule, L"GetFolderPath", {Text(folder), Number(size)});
    return FolderPathCall(folder, buffer, size);
}

int __cdecl PtlGetFolderPath2(const wchar_t* base, const wchar_t* folder, wchar_t* buffer, int size) {
    testkit::JournalAppend(kModule, L"GetFolderPath2", {Text(base), Text(folder), Number(size)});
    return FolderPath2Call(base, folder, buffer, size);
}

int __cdecl PtlGetFilePath(const wchar_t* folder, const wchar_t* file, wchar_t* buffer, int size) {
    testkit::JournalAppend(kModule, L"GetFilePath", {Text(folder), Text(file), Number(size)});
    return FilePathCall(folder, file, buffer, size);
}

int __cdecl PtlGetFilePath2(const wchar_t* base, const wchar_t* folder, const wchar_t* file, wchar_t* buffer,
                            int size) {
    testkit::JournalAppend(kModule, L"GetFilePath2", {Text(base), Text(folder), Text(file), Number(size)});
    return FilePath2Call(base, folder, file, buffer, size);
}

// The flag is journalled only; the answer is the same as that of "GetFolderPath".
int __cdecl PtlGetFolderPathNew(const wchar_t* folder, wchar_t* buffer, int size, int flag) {
    testkit::JournalAppend(kModule, L"GetFolderPathNew", {Text(folder), Number(size), Number(flag)});
    return FolderPathCall(folder, buffer, size);
}

int __cdecl PtlGetFolderPathNew2(const wchar_t* base, const wchar_t* folder, wchar_t* buffer, int size,
                                 int flag) {
    testkit::JournalAppend(kModule, L"GetFolderPathNew2",
                           {Text(base), Text(folder), Number(size), Number(flag)});
    return FolderPath2Call(base, folder, buffer, size);
}

int __cdecl PtlGetFilePathNew(const wchar_t* folder, const wchar_t* file, wchar_t* buffer, int size,
                              int flag) {
    testkit::JournalAppend(kModule, L"GetFilePathNew",
                           {Text(folder), Text(file), Number(size), Number(flag)});
    return FilePathCall(folder, file, buffer, size);
}

int __cdecl PtlGetFilePathNew2(const wchar_t* base, const wchar_t* folder, const wchar_t* file,
                               wchar_t* buffer, int size, int flag) {
    testkit::JournalAppend(kModule, L"GetFilePathNew2",
                           {Text(base), Text(folder), Text(file), Number(size), Number(flag)});
    return FilePath2Call(base, folder, file, buffer, size);
}

// Resolves through [files] and then [subfolders], as FileName does.
int __cdecl PtlGetFileName(const wchar_t* file, wchar_t* buffer, int size) {
    testkit::JournalAppend(kModule, L"GetFileName", {Text(file), Number(size)});
    qvn::SyncLock hold(Lock());
    State& state = TheState();
    EnsureData(state);
    std::wstring name;
    return file != nullptr && FileName(state, file, name) ? CopyOut(name, buffer, size) : 0;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        g_self = instance;
        // The module acts on no per-thread notifications.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

}  // extern "C"

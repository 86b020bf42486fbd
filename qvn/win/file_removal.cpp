#include "qvn/win/file_removal.h"

#include <cstdlib>
#include <ctime>
#include <string_view>

#include "qvn/core/multi_string.h"
#include "qvn/core/path_rules.h"
#include "qvn/core/pending_renames.h"
#include "qvn/core/restart_files.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/file_security_tool.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/windows_version.h"

namespace qvn {
namespace {

constexpr wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr wchar_t kPendingRenamesValue[] = L"PendingFileRenameOperations";
constexpr int kSingleFileAttempts = 10;
constexpr DWORD kSingleFileRetryMs = 100;
// A folder full of names is not a reason to loop for ever.
constexpr int kUniqueNameAttempts = 100000;

void (*g_sleep)(DWORD) = nullptr;
const wchar_t* g_windowsFolder = nullptr;
const wchar_t* g_driveRoot = nullptr;

void Wait(DWORD milliseconds) noexcept {
    if (g_sleep != nullptr) {
        g_sleep(milliseconds);
    } else {
        Sleep(milliseconds);
    }
}

std::wstring Long(const std::wstring& path) { return WithLongPathPrefix(path); }

DWORD Attributes(const std::wstring& path) noexcept { return GetFileAttributesW(Long(path).c_str()); }

bool IsFile(const std::wstring& path) noexcept {
    bool isFolder = false;
    return FileRemovalTool::PathExists(path, &isFolder) && !isFolder;
}

// Nothing at all by that name any more (a link counts as something).
bool IsGone(const std::wstring& path) noexcept {
    if (Attributes(path) != INVALID_FILE_ATTRIBUTES) return false;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// On Windows XP, a "ProgramData" folder in the root of the Windows drive marks a system where
// "Documents and Settings" is a real folder. Decided once per process.
bool XpWithProgramData() noexcept {
    static const bool flag = [] {
        const WindowsVersionFacts& facts = WindowsVersion();
        if (!facts.isWinXpOrLater || facts.isVistaOrLater) return false;
        wchar_t windows[MAX_PATH + 1] = {};
        const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
        if (length == 0 || length >= MAX_PATH) return false;
        const std::wstring root = DriveRootOf(windows);
        if (root.empty()) return false;
        const DWORD attributes = GetFileAttributesW((root + L"ProgramData").c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }();
    return flag;
}

std::wstring FullPathName(const std::wstring& path) {
    const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    return full;
}

// The long form of an existing path (8.3 names expanded); the path itself otherwise.
std::wstring LongPathName(const std::wstring& path) {
    const DWORD needed = GetLongPathNameW(path.c_str(), nullptr, 0);
    if (needed == 0) return path;
    std::wstring name(needed, L'\0');
    const DWORD length = GetLongPathNameW(path.c_str(), name.data(), needed);
    if (length == 0 || length >= needed) return path;
    name.resize(length);
    return name;
}

std::wstring ExpandEnvironment(const std::wstring& text) {
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
    if (needed == 0) return text;
    std::wstring expanded(needed, L'\0');
    const DWORD length = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed);
    if (length == 0 || length > needed) return text;
    expanded.resize(length - 1);
    return expanded;
}

std::wstring ReadRegistryPath(HKEY root, const wchar_t* subKey, const wchar_t* name) {
    UniqueHKey key;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS) return {};
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    return ExpandEnvironment(buffer);
}

// Whether the folder operations may touch the folder; a refusal is traced. Judged on the folder as
// given, as the system resolves it, and in its long form, so that no spelling slips past.
bool FolderRemovalAllowed(const wchar_t* operation, const std::wstring& folder) {
    const std::vector<std::wstring> guarded = GatherProtectedFolders();
    const std::wstring full = FullPathName(folder);
    for (const std::wstring& form : {folder, full, LongPathName(full)}) {
        std::wstring matched;
        const FolderRemovalVerdict verdict = JudgeFolderRemoval(form, guarded, &matched);
        if (verdict != FolderRemovalVerdict::kAllowed) {
            TraceLog(L"%ls: refused to remove %ls: %ls%ls%ls", operation, folder.c_str(),
                     FolderRemovalVerdictName(verdict), matched.empty() ? L"" : L" ", matched.c_str());
            return false;
        }
    }
    return true;
}

std::string ReadAnsiFile(const std::wstring& path, bool& exists) {
    exists = false;
    UniqueFile file{CreateFileW(Long(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return {};
    exists = true;
    std::string content;
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &read, nullptr) && read > 0)
        content.append(buffer, read);
    return content;
}

bool WriteAnsiFile(const std::wstring& path, const std::string& content) {
    UniqueFile file{CreateFileW(Long(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return false;
    DWORD written = 0;
    return content.empty() ||
           (WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size());
}

std::wstring AnsiToWide(std::string_view text) {
    if (text.empty()) return {};
    const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::wstring WindowsFolder() {
    if (g_windowsFolder != nullptr) return g_windowsFolder;
    wchar_t buffer[512] = {};
    const UINT length = GetWindowsDirectoryW(buffer, 512);
    if (length == 0 || length >= 512) return {};
    return buffer;
}

std::wstring ShortPathOf(const std::wstring& path) {
    wchar_t buffer[512] = {};
    const DWORD length = GetShortPathNameW(path.c_str(), buffer, 512);
    if (length > 0 && length < 512 && IsFile(buffer)) return buffer;
    return path;
}

// Deletes one entry found inside a folder: once, then once more with taken-over security.
void DeleteInnerFile(FileRemovalTool& tool, FileSecurityToolExW& security, const std::wstring& path,
                     bool scheduleOnFail) {
    if (DeleteFileW(Long(path).c_str())) return;
    SavedSecurityList saved;
    security.UnlockFile(path, saved, L"", 0);
    const bool deleted = DeleteFileW(Long(path).c_str()) != FALSE;
    if (!saved.empty()) security.RestoreFileSecurity(saved);
    if (!deleted && scheduleOnFail) (void)tool.ScheduleDeleteOnRestart(path);
}

bool RemoveFolderWithTakeOver(FileSecurityToolExW& security, const std::wstring& folder) {
    if (RemoveDirectoryW(Long(folder).c_str())) return true;
    SavedSecurityList saved;
    security.UnlockFile(folder, saved, L"", 0);
    const bool removed = RemoveDirectoryW(Long(folder).c_str()) != FALSE;
    if (!saved.empty()) security.RestoreFileSecurity(saved);
    return removed;
}

void DeleteContents(FileRemovalTool& tool, FileSecurityToolExW& security, const std::wstring& folder,
                    bool recursive, bool scheduleOnFail, const FileNameSet* exclusions, bool isTop) {
    {
        WIN32_FIND_DATAW entry{};
        UniqueFindHandle find{FindFirstFileW(Long(folder + L"\\*.*").c_str(), &entry)};
        if (find) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                if (exclusions != nullptr && exclusions->count(AsciiLowerCase(name)) != 0) continue;
                const std::wstring path = folder + L"\\" + name;
                // A reparse point leads somewhere else (a junction, a symbolic link, a Unix link under
                // Wine, which deletes the link's target): it is neither entered nor deleted.
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                    TraceLog(L"DeleteFolderContents: left the link %ls alone", path.c_str());
                    continue;
                }
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
                    SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
                }
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    if (recursive)
                        DeleteContents(tool, security, path, recursive, scheduleOnFail, exclusions, false);
                } else {
                    DeleteInnerFile(tool, security, path, scheduleOnFail);
                }
                // Lets other threads of the process (the progress dialog) run during long removals.
                Sleep(0);
            } while (FindNextFileW(find.get(), &entry));
        }
    }
    // A sub-folder that stays is not scheduled: only the top folder is.
    if (!isTop) RemoveFolderWithTakeOver(security, folder);
}

}  // namespace

FileRemovalTool::FileRemovalTool() noexcept : isNtPlatform(WindowsVersion().isNtPlatform) {}

bool FileRemovalTool::PathExists(const std::wstring& path, bool* isFolder) noexcept {
    if (isFolder != nullptr) *isFolder = false;
    const DWORD attributes = Attributes(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    if (attributes & (FILE_ATTRIBUTE_OFFLINE | FILE_ATTRIBUTE_VIRTUAL)) return false;
    if (IsLinkFolder(path, attributes)) return false;
    if (isFolder != nullptr) *isFolder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return true;
}

bool FileRemovalTool::IsLinkFolder(const std::wstring& path, std::optional<DWORD> attributes) noexcept {
    const DWORD value = attributes ? *attributes : Attributes(path);
    if (value == INVALID_FILE_ATTRIBUTES) return false;
    return IsLinkFolderAttributes(value, path, XpWithProgramData());
}

bool FileRemovalTool::DeleteFileOrSchedule(const std::wstring& path, bool& needsRestart) noexcept {
    needsRestart = false;
    if (!IsFile(path)) return false;
    FileSecurityToolExW security;
    if (DeleteFileW(Long(path).c_str())) return true;

    SavedSecurityList saved;
    security.UnlockFile(path, saved, L"", 0);
    SetFileAttributesW(Long(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    bool deleted = false;
    for (int attempt = 0; attempt < kSingleFileAttempts && !deleted; ++attempt) {
        deleted = DeleteFileW(Long(path).c_str()) != FALSE;
        if (!deleted) Wait(kSingleFileRetryMs);
    }
    if (!saved.empty()) security.RestoreFileSecurity(saved);
    if (deleted) return true;

    // A file in use can often still be renamed; the marked name keeps the original name free for a
    // new version at once and shows what is left for the restart.
    const std::wstring renamed = RebootRenameTarget(path);
    if (renamed != path) {
        if (isNtPlatform) {
            MoveFileExW(Long(path).c_str(), Long(renamed).c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        } else {
            MoveFileW(Long(path).c_str(), Long(renamed).c_str());
        }
    }
    bool result = false;
    if (IsFile(path)) {
        needsRestart = true;
        result = ScheduleDeleteOnRestart(path);
    }
    if (renamed != path && IsFile(renamed)) {
        needsRestart = true;
        result = ScheduleDeleteOnRestart(renamed);
    }
    return result;
}

bool FileRemovalTool::ScheduleDeleteOnRestart(const std::wstring& path) noexcept {
    if (!IsFile(path)) return false;
    DeleteFileW(Long(path).c_str());
    if (!IsFile(path)) return IsGone(path);
    if (isNtPlatform) return MoveFileExW(Long(path).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    return ScheduleOnWindows9x(path);
}

bool FileRemovalTool::DeleteFolderTree(const std::wstring& folder, bool scheduleOnFail,
                                       const FileNameSet* exclusions) noexcept {
    if (!FolderRemovalAllowed(L"DeleteFolderTree", folder)) return false;
    bool isFolder = false;
    if (!PathExists(folder, &isFolder)) {
        // Already gone is success; a link or an offline folder is left as it is.
        if (IsGone(folder)) return true;
        TraceLog(L"DeleteFolderTree: %ls is a link or not present locally; left alone", folder.c_str());
        return false;
    }
    if (!isFolder) return false;
    FileSecurityToolExW security;
    DeleteContents(*this, security, folder, true, scheduleOnFail, exclusions, true);
    if (!RemoveFolderWithTakeOver(security, folder)) ScheduleFolderRemovalOnRestart(folder);
    return IsGone(folder);
}

bool FileRemovalTool::DeleteFolderContents(const std::wstring& folder, bool recursive, bool scheduleOnFail,
                                           const FileNameSet* exclusions, bool isTop) noexcept {
    if (!FolderRemovalAllowed(L"DeleteFolderContents", folder)) return false;
    bool isFolder = false;
    if (!PathExists(folder, &isFolder) || !isFolder) return false;
    FileSecurityToolExW security;
    DeleteContents(*this, security, folder, recursive, scheduleOnFail, exclusions, isTop);
    return true;
}

bool FileRemovalTool::ScheduleFolderRemovalOnRestart(const std::wstring& folder) noexcept {
    if (!isNtPlatform) return false;
    bool isFolder = false;
    if (!PathExists(folder, &isFolder) || !isFolder) return false;
    FileSecurityToolExW security;
    SavedSecurityList saved;
    security.UnlockFile(folder, saved, L"", 0);
    const bool scheduled = MoveFileExW(Long(folder).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
    if (!saved.empty()) security.RestoreFileSecurity(saved);
    return scheduled;
}

bool FileRemovalTool::CancelScheduledDelete(const std::wstring& path, bool partialMatch) noexcept {
    if (!isNtPlatform) return CancelOnWindows9x(path);

    UniqueHKey key;
    const LSTATUS opened =
        RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key.Put());
    if (opened != ERROR_SUCCESS) return false;
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegQueryValueExW(key.get(), kPendingRenamesValue, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status != ERROR_SUCCESS) return false;
    // Another program may add entries between the two reads: ask again for a larger buffer.
    Bytes data;
    do {
        data.resize(size + 2);
        size = static_cast<DWORD>(data.size());
        status = RegQueryValueExW(key.get(), kPendingRenamesValue, nullptr, &type, data.data(), &size);
    } while (status == ERROR_MORE_DATA);
    if (status != ERROR_SUCCESS) return false;
    data.resize(size);
    // A value of another type is not the system's list as we know it: leave it untouched.
    if (type != REG_MULTI_SZ) return false;

    const PendingRenameFilterResult filtered =
        DropScheduledDeletions(PendingRenameEntries(data), ScheduledDeletionSource(path), partialMatch);
    if (filtered.droppedPairs == 0) return true;
    if (filtered.kept.empty()) {
        status = RegDeleteValueW(key.get(), kPendingRenamesValue);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    const Bytes rest = JoinMultiStringUnits(filtered.kept);
    return RegSetValueExW(key.get(), kPendingRenamesValue, 0, REG_MULTI_SZ, rest.data(),
                          static_cast<DWORD>(rest.size())) == ERROR_SUCCESS;
}

std::wstring FileRemovalTool::MakeUniqueFileName(const std::wstring& folder, const std::wstring& extension,
                                                 bool addExtension, bool returnFullPath) noexcept {
    bool isFolder = false;
    if (!PathExists(folder, &isFolder) || !isFolder) return {};
    std::srand(static_cast<unsigned>(_time64(nullptr)));
    for (int attempt = 0; attempt < kUniqueNameAttempts; ++attempt) {
        const int first = std::rand();
        const int second = std::rand();
        std::wstring name = UniqueNameFromDraws(first, second);
        if (addExtension) name += L"." + extension;
        const std::wstring full = folder + L"\\" + name;
        if (Attributes(full) == INVALID_FILE_ATTRIBUTES) return returnFullPath ? full : name;
        Wait(1);
    }
    return {};
}

bool FileRemovalTool::CreateFolderTree(const std::wstring& path, SECURITY_ATTRIBUTES* security) noexcept {
    std::wstring_view rest = path;
    std::wstring built;
    std::size_t skip = 0;
    if (rest.starts_with(L"\\\\?\\UNC\\")) {
        built = L"\\\\";
        rest.remove_prefix(8);
        skip = 2;  // server and share
    } else if (rest.starts_with(L"\\\\?\\")) {
        rest.remove_prefix(4);
    } else if (rest.starts_with(L"\\\\")) {
        built = L"\\\\";
        rest.remove_prefix(2);
        skip = 2;
    }
    std::size_t index = 0;
    bool ok = true;
    while (!rest.empty() && ok) {
        const std::size_t end = rest.find(L'\\');
        const std::wstring_view component = rest.substr(0, end);
        rest.remove_prefix(end == std::wstring_view::npos ? rest.size() : end + 1);
        if (component.empty()) continue;
        if (!built.empty() && built.back() != L'\\') built += L'\\';
        built.append(component);
        if (index++ < skip) continue;
        // "C:" alone is the drive, which is there.
        if (built.size() == 2 && built[1] == L':') continue;
        bool isFolder = false;
        if (PathExists(built, &isFolder) && isFolder) continue;
        ok = CreateDirectoryW(Long(built).c_str(), security) != FALSE;
    }
    bool isFolder = false;
    return PathExists(path, &isFolder) && isFolder;
}

void FileRemovalTool::SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name) {
    qvn::SplitPath(path, folder, name);
}

bool FileRemovalTool::ReadProfileSection(const std::wstring& file, const std::wstring& section,
                                         std::wstring& text) noexcept {
    text.clear();
    if (isNtPlatform) {
        std::wstring buffer(kProfileSectionBufferChars, L'\0');
        const DWORD length = GetPrivateProfileSectionW(section.c_str(), buffer.data(),
                                                       static_cast<DWORD>(buffer.size()), file.c_str());
        text = ProfileSectionToText(std::wstring_view(buffer.data(), length));
    } else {
        std::string buffer(kProfileSectionBufferChars, '\0');
        const DWORD length =
            GetPrivateProfileSectionA(WideToAnsi(section).c_str(), buffer.data(),
                                      static_cast<DWORD>(buffer.size()), WideToAnsi(file).c_str());
        text = ProfileSectionToText(AnsiToWide(std::string_view(buffer.data(), length)));
    }
    return !text.empty();
}

bool FileRemovalTool::WriteProfileSection(const std::wstring& file, const std::wstring& section,
                                          const std::wstring& text) noexcept {
    const std::optional<std::wstring> buffer = ProfileTextToSection(text);
    if (!buffer) {
        TraceLog(L"WriteProfileSection: section %ls of %ls is too long to write", section.c_str(),
                 file.c_str());
        return false;
    }
    if (isNtPlatform)
        return WritePrivateProfileSectionW(section.c_str(), buffer->c_str(), file.c_str()) != FALSE;
    const std::string ansi = WideToAnsi(*buffer);
    return WritePrivateProfileSectionA(WideToAnsi(section).c_str(), ansi.c_str(), WideToAnsi(file).c_str()) !=
           FALSE;
}

bool FileRemovalTool::ScheduleOnWindows9x(const std::wstring& path) noexcept {
    const std::wstring shortPath = ShortPathOf(path);
    const std::wstring windows = WindowsFolder();
    bool isFolder = false;
    if (windows.empty() || !PathExists(windows, &isFolder) || !isFolder) return false;

    const std::wstring wininit = windows + L"\\wininit.ini";
    std::wstring section;
    ReadProfileSection(wininit, L"rename", section);
    const TextEdit edit = AddWininitEntry(section, L"NUL=" + shortPath);
    if (edit.changed) WriteProfileSection(wininit, L"rename", edit.text);

    const std::wstring root = g_driveRoot != nullptr ? std::wstring(g_driveRoot) : DriveRootOf(windows);
    if (root.empty()) return false;
    const AutoexecFiles files = AutoexecFilesIn(root);
    const std::wstring line = BatchDeleteLine(shortPath);
    if (line.empty()) {
        TraceLog(L"ScheduleDeleteOnRestart: %ls cannot be named safely in a batch file", shortPath.c_str());
        return false;
    }
    bool exists = false;
    const std::wstring existing = AnsiToWide(ReadAnsiFile(files.reboot, exists));
    if (!WriteAnsiFile(files.reboot,
                       WideToAnsi(AddReboot9xLine(
                           exists ? std::optional<std::wstring_view>(existing) : std::nullopt, line)))) {
        return false;
    }

    // The user's Autoexec.bat waits in Autoexec.new while ours is in place. When Autoexec.new is there
    // already, an earlier scheduling has set the chain up and it must not be overwritten.
    if (IsFile(files.bat)) {
        if (!CopyFileW(files.bat.c_str(), files.newer.c_str(), TRUE)) return false;
    } else {
        if (!WriteAnsiFile(files.bat, "@echo off\r\n")) return false;
        if (!CopyFileW(files.bat.c_str(), files.newer.c_str(), FALSE)) return false;
    }
    return WriteAnsiFile(files.bat, WideToAnsi(AutoexecChainText(files)));
}

bool FileRemovalTool::CancelOnWindows9x(const std::wstring& path) noexcept {
    if (!IsFile(path)) return false;
    const std::wstring shortPath = ShortPathOf(path);
    const std::wstring windows = WindowsFolder();
    if (windows.empty()) return false;

    const std::wstring wininit = windows + L"\\wininit.ini";
    std::wstring section;
    ReadProfileSection(wininit, L"rename", section);
    const TextEdit entries = RemoveWininitEntries(section, {L"NUL=" + shortPath, L"NUL=" + path});
    bool ok = true;
    if (entries.changed) ok = WriteProfileSection(wininit, L"rename", entries.text);

    const std::wstring root = g_driveRoot != nullptr ? std::wstring(g_driveRoot) : DriveRootOf(windows);
    const AutoexecFiles files = AutoexecFilesIn(root);
    bool exists = false;
    const std::wstring existing = AnsiToWide(ReadAnsiFile(files.reboot, exists));
    if (exists) {
        const TextEdit lines =
            RemoveReboot9xLines(existing, {L"del " + shortPath + L" >> NUL", L"del " + path + L" >> NUL"});
        if (lines.changed) ok = WriteAnsiFile(files.reboot, WideToAnsi(lines.text)) && ok;
    }
    return ok;
}

std::vector<std::wstring> GatherProtectedFolders() {
    std::vector<std::wstring> folders;
    auto add = [&folders](const std::wstring& folder) {
        if (folder.empty()) return;
        folders.push_back(folder);
        const std::wstring longForm = LongPathName(folder);
        if (longForm != folder) folders.push_back(longForm);
    };
    wchar_t buffer[MAX_PATH + 1] = {};
    using Getter = UINT(WINAPI*)(LPWSTR, UINT);
    for (Getter get : {Getter{&GetWindowsDirectoryW}, Getter{&GetSystemWindowsDirectoryW},
                       Getter{&GetSystemDirectoryW}, Getter{&GetSystemWow64DirectoryW}}) {
        const UINT length = get(buffer, MAX_PATH);
        if (length > 0 && length < MAX_PATH) add(buffer);
    }
    const std::wstring windows = WindowsFolder();
    if (!windows.empty()) {
        for (const wchar_t* name : {L"\\System", L"\\System32", L"\\SysWOW64", L"\\SysNative"})
            add(windows + name);
    }
    for (const wchar_t* variable :
         {L"%SystemRoot%", L"%windir%", L"%ProgramFiles%", L"%ProgramFiles(x86)%", L"%ProgramW6432%",
          L"%CommonProgramFiles%", L"%CommonProgramFiles(x86)%", L"%CommonProgramW6432%", L"%ProgramData%",
          L"%ALLUSERSPROFILE%", L"%PUBLIC%", L"%USERPROFILE%"}) {
        const std::wstring value = ExpandEnvironment(variable);
        if (value.find(L'%') == std::wstring::npos) add(value);
    }
    constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
    for (const wchar_t* name : {L"ProgramFilesDir", L"ProgramFilesDir (x86)", L"ProgramW6432Dir",
                                L"CommonFilesDir", L"CommonFilesDir (x86)", L"CommonW6432Dir"}) {
        add(ReadRegistryPath(HKEY_LOCAL_MACHINE, kCurrentVersion, name));
    }
    constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    for (const wchar_t* name : {L"ProfilesDirectory", L"ProgramData", L"Default", L"Public",
                                L"AllUsersProfile", L"DefaultUserProfile"}) {
        std::wstring value = ReadRegistryPath(HKEY_LOCAL_MACHINE, kProfileList, name);
        // Older systems keep the last two as names inside the profiles folder.
        if (!value.empty() && value.find(L'\\') == std::wstring::npos) {
            value = ReadRegistryPath(HKEY_LOCAL_MACHINE, kProfileList, L"ProfilesDirectory") + L"\\" + value;
        }
        add(value);
    }
    // Every profile the system knows of, and every folder in the profiles folder.
    UniqueHKey list;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_READ, list.Put()) == ERROR_SUCCESS) {
        wchar_t sid[256];
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            if (RegEnumKeyExW(list.get(), index, sid, &length, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            add(ReadRegistryPath(HKEY_LOCAL_MACHINE, (std::wstring(kProfileList) + L"\\" + sid).c_str(),
                                 L"ProfileImagePath"));
        }
    }
    const std::wstring profiles = ReadRegistryPath(HKEY_LOCAL_MACHINE, kProfileList, L"ProfilesDirectory");
    if (!profiles.empty()) {
        WIN32_FIND_DATAW entry{};
        UniqueFindHandle find{FindFirstFileW((profiles + L"\\*").c_str(), &entry)};
        if (find) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L".." && (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
                    add(profiles + L"\\" + name);
                }
            } while (FindNextFileW(find.get(), &entry));
        }
    }
    return folders;
}

void SetFileRemovalSleepForTesting(void (*sleep)(DWORD milliseconds)) noexcept { g_sleep = sleep; }

void SetWindows9xFoldersForTesting(const wchar_t* windowsFolder, const wchar_t* driveRoot) noexcept {
    g_windowsFolder = windowsFolder;
    g_driveRoot = driveRoot;
}

}  // namespace qvn

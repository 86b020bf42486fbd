// Removal of what the product put on disk: the install record's folders and files, the management
// agent's folders, the decoy folders on every drive, and the data folders of the install preparation.
#include "cleanup/product_files.h"

#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/step_line.h"
#include "modules/path_module.h"
#include "qvn/core/install_record.h"
#include "qvn/core/path_rules.h"
#include "qvn/core/product_type.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/checked_write.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/file_security_tool.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/privilege_tool.h"
#include "qvn/win/trace_log.h"
#include "qvn/win/unique_handle.h"
#include "qvn/win/verified_open.h"
#include "qvn/win/windows_version.h"

namespace {

constexpr wchar_t kInstallRecordName[] = L"unins000.dat";
constexpr wchar_t kPathDataFileName[] = L"ptl.dat";
constexpr DWORD kModulePathCapacity = 512;
// The drive letters looked at for decoy folders: C: to Z:. A: and B: are floppy drives by tradition,
// and asking for them could spin up a drive or wait for a disk.
constexpr int kFirstDriveBit = 2;
constexpr int kLastDriveBit = 25;

std::wstring Long(const std::wstring& path) { return qvn::WithLongPathPrefix(path); }

// The running program's folder: its full path without the last component, and without a trailing
// backslash except for a drive root.
std::wstring OwnFolder(const engine::StepContext& context) {
    std::wstring path = qvn::FolderOfPath(engine::OwnModulePath(context, kModulePathCapacity));
    if (path.size() == 2 && path[1] == L':') path += L'\\';
    return path;
}

// One install record section as its lines, in file order, each trimmed of blanks at both ends. Nothing
// when the section cannot be read, is empty, or was too long to be read whole.
std::optional<std::vector<std::wstring>> ReadRecordSection(qvn::FileRemovalTool& tool,
                                                           const std::wstring& record,
                                                           const wchar_t* section) {
    std::wstring text;
    if (!tool.ReadProfileSection(record, section, text)) return std::nullopt;
    return qvn::InstallRecordLines(text);
}

// Whether an empty folder may be taken away: never a drive or share root, nor one of the system's own
// folders (an empty ProgramData must stay, even when the product's folder was the last thing in it).
bool MayRemoveEmptyFolder(const std::wstring& folder) {
    return qvn::JudgeFolderRemoval(folder, qvn::GatherProtectedFolders()) ==
           qvn::FolderRemovalVerdict::kAllowed;
}

void RemoveEmptyFolder(const std::wstring& folder) {
    if (MayRemoveEmptyFolder(folder)) (void)qvn::FileRemovalTool().RemoveEmptyFolder(folder);
}

// The product data folder (common application data + "APPDATA_FOLDER"); nothing when the path module
// cannot answer.
std::optional<std::wstring> ProductDataFolder() {
    std::wstring folder;
    if (!PathModule::GetFolderPath2(L"COMMON_APPDATA", L"APPDATA_FOLDER", folder, 0)) return std::nullopt;
    return folder;
}

// Deletes a listed file that exists (and is not a folder); what resists is left to the restart.
void DeleteRecordFile(qvn::FileRemovalTool& tool, const std::wstring& path) {
    if (!qvn::FileRemovalTool::IsPresentFile(path)) return;
    if (!tool.DeleteFileNow(path)) (void)tool.ScheduleDeleteOnRestart(path);
}

// A folder or file link (a junction, a symbolic link, a Unix link under Wine) leads somewhere that is not
// this tree; Wine even deletes a link's target. Such entries are neither entered, copied nor deleted.
bool IsLink(const WIN32_FIND_DATAW& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsDotEntry(const WIN32_FIND_DATAW& entry) {
    return std::wstring_view(entry.cFileName) == L"." || std::wstring_view(entry.cFileName) == L"..";
}

// A decoy folder sits directly in a drive's root, so its name is one plain folder name. A name that
// holds a separator, a drive, a wildcard or only dots would reach other folders of the drive.
bool IsPlainFolderName(const std::wstring& name) {
    if (name.empty() || name.find_first_not_of(L'.') == std::wstring::npos) return false;
    for (const wchar_t c : name) {
        if (c < 32 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
    }
    return true;
}

// Folders that Windows, its installers and the users keep at the root of a drive. The decoy name comes
// from the product's data and chooses a folder on every fixed and removable drive: none of these may be
// chosen, whatever the data says.
constexpr const wchar_t* kNeverTouchedRootFolders[] = {
    L"System Volume Information",
    L"$Recycle.Bin",
    L"Recycler",
    L"Recycled",
    L"Recovery",
    L"Windows",
    L"Windows.old",
    L"Program Files",
    L"Program Files (x86)",
    L"ProgramData",
    L"Users",
    L"Documents and Settings",
    L"PerfLogs",
    L"Boot",
    L"EFI",
    L"Config.Msi",
    L"$WINDOWS.~BT",
    L"$WINDOWS.~WS",
    L"$WinREAgent",
    L"$SysReset",
    L"MSOCache",
};

// Whether the name, as the file system reads it (trailing dots and spaces ignored, letters in any case),
// is one of the folders above.
bool IsNeverTouchedRootFolder(const std::wstring& name) {
    std::wstring_view read = name;
    while (!read.empty() && (read.back() == L'.' || read.back() == L' ')) read.remove_suffix(1);
    for (const wchar_t* folder : kNeverTouchedRootFolders) {
        if (qvn::EqualsIgnoreAsciiCase(read, folder)) return true;
    }
    return false;
}

// Access lists for a data folder (or file) that someone other than the administrators or the system
// created before the installation: its owner becomes the administrators and its access list is replaced
// by one that inherits nothing. The administrators and the system have full control and users may read.
// Only in the log folder, where the product's programs that run without elevation write their records,
// may users add files, each of which its creator may then change.
constexpr wchar_t kServiceDataFolderAccess[] = L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)";
constexpr wchar_t kLogFolderAccess[] =
    L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;;0x100002;;;BU)(A;OICIIO;0x1301bf;;;CO)";
constexpr wchar_t kServiceDataFileAccess[] = L"D:P(A;;FA;;;BA)(A;;FA;;;SY)(A;;0x1200a9;;;BU)";

// Whether the open entry belongs to the administrators or the system.
bool IsOwnedByAdministratorsOrSystem(HANDLE entry, std::wstring& owner) {
    qvn::Bytes descriptor;
    if (!qvn::CurrentFileSecurityCalls().getSecurity(entry, OWNER_SECURITY_INFORMATION, descriptor) ||
        descriptor.empty()) {
        return false;
    }
    PSID sid = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor.data(), &sid, &defaulted) || sid == nullptr) return false;
    LPWSTR text = nullptr;
    if (ConvertSidToStringSidW(sid, &text)) {
        const qvn::UniqueLocalMemory textOwner(text);
        owner = text;
    }
    return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid);
}

// Hands a data folder (or file) to the administrators and the system: full access for them, merged into
// the access list it has. The previous descriptor is not kept; the grant is meant to stay. A folder that
// someone else owns (created by a user before the installation) would stay in that user's control
// whatever is merged in: its owner and access list are replaced instead. Everything goes through a handle
// opened without following a link.
void GrantDataFolderAccess(const wchar_t* folderVariable, const wchar_t* fileName, bool mayGrant,
                           const wchar_t* replacementAccess) {
    std::wstring path;
    if (!PathModule::GetFolderPath2(L"COMMON_APPDATA", folderVariable, path, 1) || path.empty()) return;
    if (fileName != nullptr) path += std::wstring(L"\\") + fileName;
    if (!mayGrant) return;
    qvn::VerifiedItem item;
    const qvn::OpenVerdict verdict =
        qvn::OpenPath(path, READ_CONTROL | WRITE_DAC | WRITE_OWNER | FILE_READ_ATTRIBUTES, item);
    if (verdict != qvn::OpenVerdict::kOpened) {
        if (verdict != qvn::OpenVerdict::kMissing) {
            qvn::TraceLog(L"PrepareDataFolders: %ls is %ls; left as it is", path.c_str(),
                          qvn::OpenVerdictName(verdict));
        }
        return;
    }
    if (item.IsFolder() != (fileName == nullptr)) return;
    ULONG links = 1;
    if (!item.IsFolder() && (qvn::QueryLinkCount(item.handle.get(), links) < 0 || links != 1)) {
        qvn::TraceLog(L"PrepareDataFolders: %ls has %lu names; left as it is", path.c_str(), links);
        return;
    }
    qvn::FileSecurityToolExW security;
    std::wstring owner;
    if (IsOwnedByAdministratorsOrSystem(item.handle.get(), owner)) {
        qvn::SavedSecurityList unused;
        security.UnlockHandle(item.handle.get(), path, unused, std::wstring(), 1);
        return;
    }
    PSECURITY_DESCRIPTOR access = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            item.IsFolder() ? replacementAccess : kServiceDataFileAccess, SDDL_REVISION_1, &access,
            nullptr)) {
        return;
    }
    const qvn::UniqueLocalMemory accessOwner{access};
    const bool replaced = security.ReplaceOwnerAndAccess(item.handle.get(), access);
    qvn::TraceLog(L"PrepareDataFolders: %ls was owned by %ls; its owner and access list %ls", path.c_str(),
                  owner.empty() ? L"an unknown account" : owner.c_str(),
                  replaced ? L"were replaced" : L"could not be replaced");
}

}  // namespace

namespace cleanup {

void DeleteProductFile(engine::StepContext& context) noexcept {
    // A failed allocation ends the step; what was not removed stays, and the sequence goes on.
    RunStep(context, L"DeleteProductFile", [&] {
        // Managed installations keep their configuration files wherever they lie in the data folders.
        qvn::FileNameSet keptFiles;
        if (qvn::IsManagedInstallation(context.productType)) {
            for (const wchar_t* variable : {L"CONFIG_FILE", L"CONFIG_USER_FILE"}) {
                std::wstring name;
                if (PathModule::GetFileName(variable, name) && !name.empty()) {
                    keptFiles.insert(qvn::AsciiLowerCase(name));
                }
            }
        }

        const std::wstring ownFolder = OwnFolder(context);
        if (ownFolder.empty()) return;
        const std::wstring record = ownFolder + L"\\" + kInstallRecordName;
        if (!qvn::FileRemovalTool::IsPresentFile(record)) return;

        qvn::FileRemovalTool tool;
        context.percent = 80;
        if (const auto folders = ReadRecordSection(tool, record, L"Folder")) {
            for (const std::wstring& line : *folders) {
                if (const auto path = qvn::InstallRecordPath(ownFolder, line))
                    (void)tool.DeleteFolderTree(*path, true);
                const std::optional<std::wstring> dataFolder = ProductDataFolder();
                if (!dataFolder) return;
                if (const auto path = qvn::InstallRecordPath(*dataFolder, line)) {
                    (void)tool.DeleteFolderTree(*path, true, &keptFiles);
                }
            }

            const std::optional<std::wstring> dataFolder = ProductDataFolder();
            if (!dataFolder) return;
            bool dataIsFolder = false;
            if (qvn::FileRemovalTool::PathExists(*dataFolder, &dataIsFolder) && dataIsFolder) {
                (void)tool.DeleteFileNow(*dataFolder + L"\\" + kPathDataFileName);
                (void)tool.RemoveEmptyFolder(*dataFolder);
            }

            // The data folder's parent goes when nothing is left in it; its grandparent only when it is
            // the product's own "commondata" layout.
            const std::size_t parentEnd = dataFolder->find_last_of(L'\\');
            if (parentEnd != std::wstring::npos) {
                const std::wstring parent = dataFolder->substr(0, parentEnd);
                if (!FolderHasFiles(parent)) {
                    RemoveEmptyFolder(parent);
                    const std::size_t grandparentEnd = parent.find_last_of(L'\\');
                    if (grandparentEnd != std::wstring::npos) {
                        const std::wstring grandparent = parent.substr(0, grandparentEnd);
                        if (grandparent.find(L"\\commondata") != std::wstring::npos &&
                            !FolderHasFiles(grandparent)) {
                            RemoveEmptyFolder(grandparent);
                        }
                    }
                }
            }
        }

        context.percent = 90;
        const auto files = ReadRecordSection(tool, record, L"File");
        if (!files) return;
        for (const std::wstring& line : *files) {
            if (const auto path = qvn::InstallRecordPath(ownFolder, line)) DeleteRecordFile(tool, *path);
            const std::optional<std::wstring> dataFolder = ProductDataFolder();
            if (!dataFolder) return;
            if (const auto path = qvn::InstallRecordPath(*dataFolder, line)) DeleteRecordFile(tool, *path);
        }
    });
}

void DeleteAgentSrvFile(engine::StepContext& context) noexcept {
    RunStep(context, L"DeleteAgentSrvFile", [&] {
        qvn::FileRemovalTool tool;
        const std::pair<const wchar_t*, const wchar_t*> agentFolders[] = {
            {L"PROGRAM_FILES", L"QSM_FOLDER"}, {L"COMMON_APPDATA", L"APP_QSM_FOLDER"}};
        for (const auto& [base, variable] : agentFolders) {
            std::wstring folder;
            bool isFolder = false;
            if (PathModule::GetFolderPath2(base, variable, folder, 0) &&
                qvn::FileRemovalTool::PathExists(folder, &isFolder) && isFolder) {
                (void)tool.DeleteFolderTree(folder, true);
            }
        }
    });
}

void DeleteRansomwareTrap(engine::StepContext& context) noexcept {
    RunStep(context, L"DeleteRansomwareTrap", [&] {
        context.config.LoadDataConfig();
        context.config.GetDataString(L"currentRansomwareTrapName", context.ransomwareTrapName);
        if (!IsPlainFolderName(context.ransomwareTrapName)) return;

        std::vector<std::wstring> roots;
        qvn::FileRemovalTool tool;
        if (IsNeverTouchedRootFolder(context.ransomwareTrapName)) {
            qvn::TraceLog(
                L"DeleteRansomwareTrap: the decoy name \"%ls\" is a folder that Windows or the users keep "
                L"at a drive root; nothing is removed",
                context.ransomwareTrapName.c_str());
            return;
        }
        // Users create and own folders at drive roots: nothing is taken over there, and nothing left to
        // the restart.
        for (const std::wstring& root : GetLocalDriveRoots(context, roots)) {
            (void)tool.DeleteFolderTree(root + context.ransomwareTrapName, true, nullptr,
                                        qvn::RemovalTrust::kUserWritable);
        }
    });
}

void DeleteUpdateFolder(engine::StepContext& context) noexcept {
    RunStep(context, L"DeleteUpdateFolder", [&] {
        std::wstring folder;
        if (!PathModule::GetFolderPath2(L"COMMON_APPDATA", L"UPDATE_FOLDER", folder, 1) || folder.empty())
            return;
        (void)qvn::FileRemovalTool().DeleteFolderTree(folder, false);
    });
}

void PrepareDataFolders(engine::StepContext& context) noexcept {
    RunStep(context, L"PrepareDataFolders", [&] {
        qvn::PrivilegeToolExW privileges;
        const bool isAdministrator = privileges.IsAdministrator() != 0;
        if (isAdministrator) privileges.EnableOwnershipAndRestorePrivileges();
        // Only an administrator on Windows NT can hand the folders over; elsewhere they stay as they are.
        const bool mayGrant = isAdministrator && qvn::WindowsVersion().isNtPlatform != 0;

        GrantDataFolderAccess(L"LOG_FOLDER", nullptr, mayGrant, kLogFolderAccess);
        GrantDataFolderAccess(L"APPCONFIG_FOLDER", nullptr, mayGrant, kServiceDataFolderAccess);
        GrantDataFolderAccess(L"APPDATA_FOLDER", kPathDataFileName, mayGrant, kServiceDataFolderAccess);

        // The installed configuration becomes the data folder's copy, which the product's services read.
        std::wstring installed;
        std::wstring dataCopy;
        if (PathModule::GetFilePath(L"CONFIG_FOLDER", L"CONFIG_FILE", installed, 1) &&
            PathModule::GetFilePath2(L"COMMON_APPDATA", L"APPCONFIG_FOLDER", L"CONFIG_FILE", dataCopy, 1)) {
            // The data folder may hold a link or a second name of a file elsewhere at the copy's name.
            (void)qvn::CopyFileChecked(installed, dataCopy);
        }

        if (qvn::IsManagedInstallation(context.productType)) {
            GrantDataFolderAccess(L"APP_QSMCONFIG_FOLDER", nullptr, mayGrant, kServiceDataFolderAccess);
        }
    });
}

bool FolderHasFiles(std::wstring folder) noexcept {
    try {
        WIN32_FIND_DATAW entry{};
        qvn::UniqueFindHandle find{FindFirstFileW(Long(folder + L"\\*.*").c_str(), &entry)};
        if (!find) return false;
        do {
            if (IsDotEntry(entry)) continue;
            // A link is not followed; it still means the folder is not empty.
            if (IsLink(entry)) return true;
            if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return true;
            if (FolderHasFiles(folder + L"\\" + entry.cFileName)) return true;
        } while (FindNextFileW(find.get(), &entry));
        return false;
    } catch (...) {
        // Unsure means "has files": the caller then leaves the folder alone.
        return true;
    }
}

std::vector<std::wstring>& GetLocalDriveRoots(engine::StepContext& context,
                                              std::vector<std::wstring>& roots) noexcept {
    roots.clear();
    try {
        const auto drivesSeam = context.seams.logicalDrives;
        const auto typeSeam = context.seams.driveType;
        const DWORD drives = drivesSeam != nullptr ? drivesSeam() : GetLogicalDrives();
        for (int bit = kFirstDriveBit; bit <= kLastDriveBit; ++bit) {
            if ((drives & (DWORD{1} << bit)) == 0) continue;
            const std::wstring root = {static_cast<wchar_t>(L'A' + bit), L':', L'\\'};
            const UINT type = typeSeam != nullptr ? typeSeam(root.c_str()) : GetDriveTypeW(root.c_str());
            if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) roots.push_back(root);
        }
    } catch (...) {
    }
    return roots;
}

void CopyFolderTree(const std::wstring& source, const std::wstring& target, bool move) noexcept {
    try {
        if (source.empty() || target.empty()) return;
        // A target inside the source would be copied into itself without end.
        const std::optional<std::wstring> canonicalSource = qvn::CanonicalFolderPath(source);
        const std::optional<std::wstring> canonicalTarget = qvn::CanonicalFolderPath(target);
        if (canonicalSource && canonicalTarget &&
            (qvn::EqualsIgnoreAsciiCase(*canonicalSource, *canonicalTarget) ||
             qvn::PathLiesBelow(source, target))) {
            return;
        }
        qvn::FileRemovalTool::CreateFolderTree(target);

        // Both trees lie where users may write: every folder and file is reached through handles without
        // following a link, one level after the other, and links are neither copied nor moved.
        constexpr ACCESS_MASK kReadAccess = FILE_READ_DATA | FILE_READ_ATTRIBUTES;
        constexpr ACCESS_MASK kTargetAccess =
            FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_READ_ATTRIBUTES;
        const ACCESS_MASK sourceAccess = kReadAccess | (move ? DELETE : 0);
        struct Level {
            qvn::VerifiedItem from;
            qvn::VerifiedItem to;
            std::vector<qvn::FolderEntry> entries;
            std::size_t next = 0;
        };
        std::vector<Level> stack(1);
        if (qvn::OpenPath(source, sourceAccess, stack[0].from) != qvn::OpenVerdict::kOpened ||
            !stack[0].from.IsFolder() ||
            qvn::OpenPath(target, kTargetAccess, stack[0].to) != qvn::OpenVerdict::kOpened ||
            !stack[0].to.IsFolder()) {
            return;
        }
        (void)qvn::ListFolder(stack[0].from.handle.get(), stack[0].entries);
        while (!stack.empty()) {
            Level& level = stack.back();
            if (level.next < level.entries.size()) {
                const std::wstring name = level.entries[level.next++].name;
                qvn::VerifiedItem entry;
                const qvn::OpenVerdict opened = qvn::OpenChild(level.from, name, sourceAccess, entry);
                if (opened != qvn::OpenVerdict::kOpened) {
                    if (opened != qvn::OpenVerdict::kMissing) {
                        qvn::TraceLog(L"CopyFolderTree: %ls is %ls; not copied",
                                      qvn::ChildPath(level.from.path, name).c_str(),
                                      qvn::OpenVerdictName(opened));
                    }
                    continue;
                }
                if (entry.IsFolder()) {
                    Level inner;
                    if (qvn::OpenOrCreateChildFolder(level.to, name, kTargetAccess, inner.to) !=
                        qvn::OpenVerdict::kOpened) {
                        continue;
                    }
                    inner.from = std::move(entry);
                    (void)qvn::ListFolder(inner.from.handle.get(), inner.entries);
                    stack.push_back(std::move(inner));
                    continue;
                }
                // A file is given up at its old place only once its copy is in the new one.
                qvn::VerifiedItem copy;
                const bool copied = qvn::OpenForWriting(level.to, name, qvn::WriteMode::kReplace, copy) ==
                                        qvn::OpenVerdict::kOpened &&
                                    qvn::CopyAll(entry.handle.get(), copy.handle.get());
                if (move && copied) (void)qvn::MarkForDeletion(entry.handle.get());
                continue;
            }
            // A moved folder goes once it is empty; one that still holds something stays.
            if (move) (void)qvn::MarkForDeletion(level.from.handle.get());
            stack.pop_back();
        }
    } catch (...) {
    }
}

void RemoveEmptyParentFolders(const std::wstring& path) noexcept {
    try {
        qvn::FileRemovalTool tool;
        std::wstring folder = path;
        for (;;) {
            const std::size_t slash = folder.find_last_of(L'\\');
            if (slash == std::wstring::npos) return;
            folder.resize(slash);
            // "C:" and "C:\" are drive roots, which are never touched.
            if (folder.size() < 4) return;
            if (!MayRemoveEmptyFolder(folder)) return;
            // Removed through a handle when it is empty; a folder that holds anything ends the walk.
            if (!tool.RemoveEmptyFolder(folder)) return;
        }
    } catch (...) {
    }
}

}  // namespace cleanup

// Deleting files and folder trees as far as the file system allows, and scheduling what resists for
// the next start of Windows.
//
// Product files are often in use while the uninstaller runs (drivers, DLLs mapped into other
// processes). Each operation deletes what it can, retries with cleared attributes and taken-over
// security, renames what still resists, and leaves the rest to the system's restart-time deletion:
// the pending-rename list on Windows NT, wininit.ini and a batch chain from Autoexec.bat on Windows 9x.
//
// Safety: the uninstaller runs elevated and works in folders that other users can write, so nothing
// here may reach what is not the product's own. On Windows NT every deletion works through handles: the
// top folder is opened without following a link and checked by the path the system gives for the open
// handle, each entry is opened relative to the folder that holds it and checked the same way, and the
// deletion, the rename and any change of security go through that handle (verified_open.h). A link is
// never entered, deleted or re-permissioned, wherever it stands on a path. The folder operations refuse
// drive roots, share roots and the system's own folders (see GatherProtectedFolders), judged on the path
// as given and on the handle's final path. A deletion is left to the next start only where nobody but
// the administrators controls the path (foreign_control.h), since the system carries it out by path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvn {

// Names of entries that a folder removal leaves alone, in lower case; they apply at every level.
using FileNameSet = std::set<std::wstring>;

// Where a folder tree lies. In the product's own folders a resisting entry may have its security taken
// over and may be left to the restart. Folders that other users create and own (the decoy folders at
// drive roots) get neither: their entries are deleted as they are, or left.
enum class RemovalTrust { kProductFolder, kUserWritable };

class FileRemovalTool {
  public:
    // Copies the NT-family flag of the Windows version facts.
    FileRemovalTool() noexcept;

    // Non-zero on Windows NT and later; chooses between the NT and the Windows 9x ways of scheduling.
    std::uint32_t isNtPlatform = 0;

    // True for an existing file or folder that is neither offline nor virtual nor a folder link;
    // isFolder (when given) tells which.
    [[nodiscard]] static bool PathExists(const std::wstring& path, bool* isFolder = nullptr) noexcept;
    // True for a path that PathExists takes and that is not a folder: an existing file that is neither
    // offline nor virtual. qvn::IsExistingFile is the plain attribute test.
    [[nodiscard]] static bool IsPresentFile(const std::wstring& path) noexcept;

    // A folder that is a link: both the directory and the reparse-point attribute. Without attributes,
    // the path's own are read.
    [[nodiscard]] static bool IsLinkFolder(const std::wstring& path,
                                           std::optional<DWORD> attributes = std::nullopt) noexcept;

    // Deletes the file now, after retries, or schedules it (and its "_reboot_" copy) for the restart.
    // True when the file is gone now, otherwise the result of the last scheduling.
    [[nodiscard]] bool DeleteFileOrSchedule(const std::wstring& path, bool& needsRestart) noexcept;

    // True when the file's deletion was scheduled for the next start (or the file is already gone).
    [[nodiscard]] bool ScheduleDeleteOnRestart(const std::wstring& path) noexcept;

    // Removes the folder with everything in it except excluded names; what resists is scheduled when
    // scheduleOnFail is set, and the folder itself is scheduled when it cannot be removed now. True
    // when the folder is gone. Refused (false, traced) for drive roots, share roots, system folders,
    // folder links and anything that is not a folder.
    [[nodiscard]] bool DeleteFolderTree(const std::wstring& folder, bool scheduleOnFail,
                                        const FileNameSet* exclusions = nullptr,
                                        RemovalTrust trust = RemovalTrust::kProductFolder) noexcept;

    // Deletes the folder's entries (sub-folders too when recursive); removes the folder itself only
    // when not isTop. False when refused (as for DeleteFolderTree) or when the folder is not there.
    bool DeleteFolderContents(const std::wstring& folder, bool recursive, bool scheduleOnFail,
                              const FileNameSet* exclusions, bool isTop) noexcept;

    // Schedules the file's deletion at the next start without deleting it now (a file still needed until
    // then), where nobody but the administrators controls its path. True when scheduled.
    bool LeaveToRestart(const std::wstring& path) noexcept;

    // NT only: asks the system to remove the (empty by then) folder at the next start, where nobody but
    // the administrators controls its path.
    bool ScheduleFolderRemovalOnRestart(const std::wstring& folder) noexcept;

    // Deletes the file once, through a handle, with nothing taken over and nothing scheduled. True when
    // it is gone (also when it was not there); false for a folder, a link, or a file that resists.
    [[nodiscard]] bool DeleteFileNow(const std::wstring& path) noexcept;

    // Removes the folder when it is empty, through a handle; refused (false) as DeleteFolderTree refuses.
    // True when the folder is gone.
    bool RemoveEmptyFolder(const std::wstring& folder) noexcept;

    // Withdraws our scheduled deletion of the path (with partialMatch: of the path and of every path
    // inside it).
    // On NT only deletion pairs whose source matches are dropped; every other entry stays as it was.
    // True when no matching deletion is scheduled any more.
    bool CancelScheduledDelete(const std::wstring& path, bool partialMatch) noexcept;

    // An 8-digit name (with "." + extension when addExtension) that no entry of the folder has; the full
    // path when returnFullPath. Empty when the folder does not exist.
    [[nodiscard]] std::wstring MakeUniqueFileName(const std::wstring& folder, const std::wstring& extension,
                                                  bool addExtension, bool returnFullPath) noexcept;

    // Creates each missing folder along the path; true when the whole path is a folder afterwards.
    static bool CreateFolderTree(const std::wstring& path, SECURITY_ATTRIBUTES* security = nullptr) noexcept;

    static void SplitPath(const std::wstring& path, std::wstring& folder, std::wstring& name);

    // A profile section as "\n"-separated lines. ReadProfileSection is true when the section has lines.
    bool ReadProfileSection(const std::wstring& file, const std::wstring& section,
                            std::wstring& text) noexcept;
    // Writes nothing (false) for a text of 31,999 characters or more; an empty text empties the section.
    bool WriteProfileSection(const std::wstring& file, const std::wstring& section,
                             const std::wstring& text) noexcept;

  private:
    bool CancelInSystem(const std::wstring& path, bool partialMatch) noexcept;
    bool ScheduleOnWindows9x(const std::wstring& path) noexcept;
    bool CancelOnWindows9x(const std::wstring& path) noexcept;
};

// Every path that this process has asked the system to delete at its next start, in the order asked,
// less those whose deletion it withdrew again. Tells whether a finished run leaves work to the restart.
[[nodiscard]] std::vector<std::wstring> LeftToRestartByThisProcess();
void ForgetLeftToRestartForTesting() noexcept;

// The system's own folders that a folder removal must never remove or empty, nor any folder above
// them: the Windows folder and its system folders, the Program Files roots, the ProgramData root, the
// profiles root and every profile in it. Each in its long form, as the system names it.
[[nodiscard]] std::vector<std::wstring> GatherProtectedFolders();

// Test seams, called at the moments a standard user's program could act on the folders the removal
// works in, and standing in for the access checks that Wine does not make on files.
struct FileRemovalHooks {
    // After a folder was listed, before its entry is opened.
    void (*beforeEntryOpen)(const std::wstring& folder, const std::wstring& name) = nullptr;
    // After a folder given by path was judged by its name, before it is opened.
    void (*beforeFolderOpen)(const std::wstring& folder) = nullptr;
    // True refuses an open for deletion of the entry at this (final) path as access denied, as Windows
    // refuses it for a file whose access list shuts the administrators out.
    bool (*refusesDeletion)(const std::wstring& path) = nullptr;
};
void SetFileRemovalHooksForTesting(const FileRemovalHooks* hooks) noexcept;

// Test seam: the Windows 9x folders replace GetWindowsDirectoryW and the root of its drive for the
// restart files (nullptr: the system's). The pauses between retries go through the clock (clock.h).
void SetWindows9xFoldersForTesting(const wchar_t* windowsFolder, const wchar_t* driveRoot) noexcept;

}  // namespace qvn

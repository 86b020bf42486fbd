// The product's shell shortcuts: on the all-users desktop, at the root of the all-users Start menu, in
// every user's quick-launch bar and in a program-menu folder. Each operation creates them (flag 1) or
// deletes them (flag 0). Folders and targets come from the path module, names and descriptions from
// the string module; whatever cannot be resolved skips its shortcut without a word.
//
// Deleting needs the names, and without a string module that the uninstaller trusts there are none. The
// product's shortcuts would then outlive it, pointing at programs that are gone. So when a deletion
// cannot name its shortcut, it looks in the same folders for shortcuts that lead into the product folder
// (read from the file's own bytes, shell_link.h) and deletes those; in the programs folder it looks into
// the menu folders below it too, and removes each one that this leaves empty.
//
// The uninstaller runs elevated, and each user controls the quick-launch folder in their own profile.
// Shortcuts are therefore deleted and written through handles only: opened without following a link
// and checked by the path the system gives for them (file_removal.h, checked_write.h), and the
// per-user folders reached from their profile folder down (profile_folders.h).
#include "cleanup/shortcuts.h"

#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "context/step_line.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "qvn/core/shell_link.h"
#include "qvn/core/text_encoding.h"
#include "qvn/win/checked_write.h"
#include "qvn/win/clock.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/profile_folders.h"
#include "qvn/win/shortcut_tool.h"
#include "qvn/win/trace_log.h"

namespace {

// A program-menu folder that is still held (by the shell or another program) gets this many removal
// attempts, one pause after each failed one.
constexpr int kMenuRemovalAttempts = 10;
constexpr DWORD kMenuRemovalPauseMs = 1000;

constexpr wchar_t kShortcutExtension[] = L".lnk";

// Shortcuts found by their target: the largest file read as one, and how deep the menu folders below
// the programs folder are searched (a menu name nests the product's folder one or two levels deep).
constexpr std::size_t kLargestShortcut = 1u << 20;
constexpr int kMenuSearchDepth = 3;

// The product's text for the identifier. On failure the text is what the lookup left (the string
// module leaves the identifier itself).
bool LookUpText(const engine::StepContext& context, const wchar_t* identifier, std::wstring& text) {
    if (const auto lookup = context.seams.stringLookup; lookup != nullptr) {
        return lookup(identifier, text);
    }
    return StringModule::GetText(identifier, text);
}

// One component of a file or folder name as the product's texts give it. The elevated uninstaller
// deletes and creates what these names lead to, so a text that could step out of its folder (a
// separator, a drive colon, "." or "..", which Windows also makes of any all-dot name) or that no
// folder can hold is not used at all.
bool IsPlainNameComponent(std::wstring_view name) {
    if (name.empty()) return false;
    bool onlyDotsAndBlanks = true;
    for (const wchar_t c : name) {
        if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
        if (c != L'.' && c != L' ') onlyDotsAndBlanks = false;
    }
    return !onlyDotsAndBlanks;
}

// A program-menu folder name: one or more plain components joined by backslashes.
bool IsPlainFolderName(std::wstring_view name) {
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = name.find(L'\\', start);
        if (!IsPlainNameComponent(
                name.substr(start, slash == std::wstring_view::npos ? name.npos : slash - start))) {
            return false;
        }
        if (slash == std::wstring_view::npos) return true;
        start = slash + 1;
    }
}

// The shortcut's name: a lookup that fails, or a text that is empty or no plain file name, gives none.
std::wstring ShortcutName(const engine::StepContext& context, const wchar_t* identifier) {
    std::wstring name;
    if (!LookUpText(context, identifier, name) || !IsPlainNameComponent(name)) return std::wstring();
    return name;
}

std::wstring ShortcutPath(const std::wstring& folder, const std::wstring& name) {
    return folder + L"\\" + name + kShortcutExtension;
}

// Deletes a shortcut through a handle; a link at its name, or on its folder's path, stays where it is.
void DeleteShortcut(std::uint32_t isNtPlatform, const std::wstring& link) {
    qvn::FileRemovalTool tool;
    tool.isNtPlatform = isNtPlatform;
    (void)tool.DeleteFileNow(link);
}

bool IsPlainFolder(const std::wstring& path) {
    bool isFolder = false;
    return qvn::FileRemovalTool::PathExists(path, &isFolder) && isFolder;
}

// The product's shortcuts found by what they lead to, for deletions that cannot name them. Everything is
// reached through handles: the folders are opened without following a link and checked, each shortcut
// is read and deleted through the one handle it was opened with, and menu folders are entered only when
// they are real folders. Only ".lnk" files with one name whose target lies strictly inside the product
// folder go; a menu folder goes only when this left it empty.
class ShortcutsByTarget {
  public:
    ShortcutsByTarget(const wchar_t* step, std::wstring productFolder)
        : step_(step), productFolder_(std::move(productFolder)) {}

    [[nodiscard]] bool Usable() const { return qvn::NativeFileCallsAvailable() && !productFolder_.empty(); }

    // The shortcuts directly in the folder at path, and with menuDepth those in the menu folders below it
    // that many levels deep; the folder at path itself always stays.
    void DeleteInFolderAt(const std::wstring& path, int menuDepth = 0) {
        qvn::VerifiedItem folder;
        if (Usable() &&
            qvn::OpenPath(path, qvn::kFolderWalkAccess | READ_CONTROL, folder) == qvn::OpenVerdict::kOpened &&
            folder.IsFolder()) {
            (void)DeleteIn(folder, menuDepth);
        }
    }

    // The shortcuts of a folder that the caller opened and checked.
    void DeleteInOpenFolder(const qvn::VerifiedItem& folder) {
        if (Usable()) (void)DeleteIn(folder, 0);
    }

  private:
    // True when something was deleted in the folder or below it.
    bool DeleteIn(const qvn::VerifiedItem& folder, int depthLeft) {
        std::vector<qvn::FolderEntry> entries;
        if (qvn::ListFolder(folder.handle.get(), entries) < 0) return false;
        bool deleted = false;
        for (const qvn::FolderEntry& entry : entries) {
            if ((entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) continue;
            if ((entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                if (depthLeft > 0) deleted = DeleteInMenu(folder, entry.name, depthLeft - 1) || deleted;
            } else if (qvn::AsciiLowerCase(entry.name).ends_with(kShortcutExtension)) {
                deleted = DeleteIfTheProducts(folder, entry.name) || deleted;
            }
        }
        return deleted;
    }

    bool DeleteIfTheProducts(const qvn::VerifiedItem& folder, const std::wstring& name) {
        qvn::VerifiedItem file;
        if (qvn::OpenChild(folder, name,
                           DELETE | FILE_READ_DATA | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           file) != qvn::OpenVerdict::kOpened ||
            file.IsFolder()) {
            return false;
        }
        ULONG links = 0;
        if (qvn::QueryLinkCount(file.handle.get(), links) < 0 || links != 1) return false;
        qvn::Bytes content;
        if (!qvn::ReadWholeFile(file.handle.get(), content, kLargestShortcut)) return false;
        const auto target = qvn::ReadShellLinkTarget(content);
        if (!target || !qvn::ShellLinkLeadsBelow(*target, folder.path, productFolder_)) return false;
        if ((file.attributes & FILE_ATTRIBUTE_READONLY) != 0)
            (void)qvn::SetAttributesByHandle(file.handle.get(), 0);
        const bool deleted = qvn::MarkForDeletion(file.handle.get()) >= 0;
        qvn::TraceLog(L"%ls: %ls %ls, a shortcut into the product folder found by its target", step_,
                      deleted ? L"deleted" : L"could not delete", file.path.c_str());
        return deleted;
    }

    // A menu folder: its shortcuts and folders, then the folder itself when that left it empty.
    bool DeleteInMenu(const qvn::VerifiedItem& parent, const std::wstring& name, int depthLeft) {
        qvn::VerifiedItem folder;
        if (qvn::OpenChild(parent, name, qvn::kFolderWalkAccess | DELETE | READ_CONTROL, folder) !=
                qvn::OpenVerdict::kOpened ||
            !folder.IsFolder()) {
            return false;
        }
        if (!DeleteIn(folder, depthLeft)) return false;
        std::vector<qvn::FolderEntry> left;
        for (int attempt = 0; attempt < kMenuRemovalAttempts; ++attempt) {
            if (qvn::ListFolder(folder.handle.get(), left) < 0 || !left.empty()) return true;
            if (qvn::MarkForDeletion(folder.handle.get()) >= 0) return true;
            qvn::Pause(kMenuRemovalPauseMs);
        }
        qvn::TraceLog(L"%ls: the emptied menu folder %ls stays", step_, folder.path.c_str());
        return true;
    }

    const wchar_t* step_;
    std::wstring productFolder_;
};

std::wstring ProductFolder() {
    std::wstring folder;
    if (!PathModule::GetFolderPath(L"PRODUCT_PATH", folder, 0)) folder.clear();
    return folder;
}

// The program that the shortcuts start, and the product's icon.
bool LaunchFile(std::wstring& path) {
    return PathModule::GetFilePath(L"PRODUCT_PATH", L"LAUNCH_FILE", path, 1);
}
bool ProgramIcon(std::wstring& path) {
    return PathModule::GetFilePath(L"ICON_FOLDER", L"PROGRAM_ICON", path, 1);
}

void WriteShortcut(const std::wstring& link, const std::wstring& target, const std::wstring& description,
                   const std::wstring& icon) {
    qvn::ShortCutToolExW tool;
    tool.CreateShortcut(link, target, description, icon, std::wstring());
}

// The desktop and Start-menu shortcuts: one shortcut in one shell folder.
void SingleShortcut(const engine::StepContext& context, const wchar_t* step, int create,
                    std::uint32_t isNtPlatform, const wchar_t* folderVariable, const wchar_t* nameIdentifier,
                    const wchar_t* descriptionIdentifier) {
    const std::wstring folder = PathModule::GetPathVariable(folderVariable);
    if (folder.empty()) return;
    const std::wstring name = ShortcutName(context, nameIdentifier);
    if (name.empty()) {
        if (create == 0) ShortcutsByTarget(step, ProductFolder()).DeleteInFolderAt(folder);
        return;
    }
    const std::wstring link = ShortcutPath(folder, name);

    if (create == 0) {
        DeleteShortcut(isNtPlatform, link);
        return;
    }
    std::wstring target;
    if (!LaunchFile(target)) return;
    std::wstring icon;
    if (!ProgramIcon(icon)) return;
    std::wstring description;
    LookUpText(context, descriptionIdentifier, description);
    WriteShortcut(link, target, description, icon);
}

std::wstring ProgramsFolder(std::uint32_t isNtPlatform) {
    return PathModule::GetPathVariable(isNtPlatform != 0 ? L"COMMON_PROGRAMS" : L"PROGRAMS");
}

// One pass of the program menu with the folder name behind the identifier. False when the identifier
// gives no usable folder name.
bool ProgramMenuPass(const engine::StepContext& context, int create, std::uint32_t isNtPlatform,
                     const wchar_t* menuIdentifier) {
    std::wstring menuName;
    if (!LookUpText(context, menuIdentifier, menuName) || !IsPlainFolderName(menuName)) return false;
    const std::wstring base = ProgramsFolder(isNtPlatform);
    if (base.empty()) return true;
    const std::wstring menuFolder = base + L"\\" + menuName;

    const std::wstring runName = ShortcutName(context, L"IDS_INSTALL_RUN_NAME");
    const std::wstring uninstallName = ShortcutName(context, L"IDS_INSTALL_UNSTALL_NAME");

    if (create == 0) {
        if (!runName.empty()) DeleteShortcut(isNtPlatform, ShortcutPath(menuFolder, runName));
        if (!uninstallName.empty()) DeleteShortcut(isNtPlatform, ShortcutPath(menuFolder, uninstallName));

        // A current directory inside the menu folder would keep it from going.
        std::wstring productFolder;
        if (PathModule::GetFolderPath(L"PRODUCT_PATH", productFolder, 0) && !productFolder.empty()) {
            SetCurrentDirectoryW(productFolder.c_str());
        }

        qvn::FileRemovalTool tool;
        tool.isNtPlatform = isNtPlatform;
        if (IsPlainFolder(menuFolder)) {
            for (int attempt = 0; attempt < kMenuRemovalAttempts; ++attempt) {
                if (tool.RemoveEmptyFolder(menuFolder)) break;
                qvn::Pause(kMenuRemovalPauseMs);
            }
        }

        // The outer folders of a nested menu name go too when they are empty; the programs folder
        // itself always stays.
        std::wstring folder = menuFolder;
        while (_wcsicmp(folder.c_str(), base.c_str()) != 0) {
            const std::size_t slash = folder.find_last_of(L'\\');
            if (slash == std::wstring::npos) break;
            folder.resize(slash);
            if (_wcsicmp(folder.c_str(), base.c_str()) == 0) break;
            if (IsPlainFolder(folder)) tool.RemoveEmptyFolder(folder);
        }
        return true;
    }

    if (!IsPlainFolder(menuFolder)) qvn::FileRemovalTool::CreateFolderTree(menuFolder);
    if (!runName.empty()) {
        std::wstring description;
        LookUpText(context, L"IDS_INSTALL_DESC", description);
        std::wstring target;
        std::wstring icon;
        if (LaunchFile(target) && ProgramIcon(icon)) {
            WriteShortcut(ShortcutPath(menuFolder, runName), target, description, icon);
        }
    }
    if (!uninstallName.empty()) {
        std::wstring description;
        LookUpText(context, L"IDS_UNINSTALL_DESC", description);
        std::wstring uninstaller;
        if (PathModule::GetFilePath(L"PRODUCT_PATH", L"UNINSTALL_FILE", uninstaller, 1)) {
            WriteShortcut(ShortcutPath(menuFolder, uninstallName), uninstaller, description, uninstaller);
        }
    }
    return true;
}

// The shortcut in each user's quick-launch folder. Each folder is reached from its user's profile
// folder down and acted on through handles; one that leaves its profile, or that lies in none, is left
// alone and logged. The Windows 9x family has no other users' folders: there the paths are used as given.
void QuickLaunchShortcuts(int create, std::uint32_t isNtPlatform, const std::vector<std::wstring>& folders,
                          const std::wstring& fileName, const std::wstring& target,
                          const std::wstring& description, const std::wstring& icon) {
    if (isNtPlatform == 0 || !qvn::NativeFileCallsAvailable()) {
        for (const std::wstring& folder : folders) {
            const std::wstring link = folder + L"\\" + fileName;
            if (create == 0) {
                DeleteShortcut(isNtPlatform, link);
            } else {
                WriteShortcut(link, target, description, icon);
            }
        }
        return;
    }
    const std::vector<std::wstring> roots = qvn::ProfileRoots();
    for (const std::wstring& folder : folders) {
        qvn::VerifiedItem opened;
        std::wstring why;
        const qvn::ProfileFolderVerdict verdict =
            qvn::OpenProfileFolder(folder, roots, create != 0 ? FILE_ADD_FILE : 0, opened, &why);
        if (verdict != qvn::ProfileFolderVerdict::kOpened) {
            if (verdict != qvn::ProfileFolderVerdict::kMissing) {
                qvn::TraceLog(L"QuickLaunchIcon: %ls is left alone: %ls", folder.c_str(), why.c_str());
            }
            continue;
        }
        if (create == 0) {
            if (!qvn::DeleteFileInFolder(opened, fileName, &why) && !why.empty()) {
                qvn::TraceLog(L"QuickLaunchIcon: the shortcut is left: %ls", why.c_str());
            }
        } else {
            qvn::ShortCutToolExW tool;
            (void)tool.CreateShortcutIn(opened, fileName, target, description, icon, std::wstring());
        }
    }
}

// The quick-launch shortcuts found by their target: in the all-users folder and in each user's folder,
// reached from the user's profile folder down.
void QuickLaunchShortcutsByTarget(std::uint32_t isNtPlatform, const std::wstring& commonFolder) {
    ShortcutsByTarget finder(L"QuickLaunchIcon", ProductFolder());
    if (isNtPlatform == 0 || !finder.Usable()) return;
    finder.DeleteInFolderAt(commonFolder);
    std::vector<std::wstring> folders;
    PathModule::GetPathVariableList(L"QUICKLAUNCH", folders);
    const std::vector<std::wstring> roots = qvn::ProfileRoots();
    for (const std::wstring& folder : folders) {
        qvn::VerifiedItem opened;
        std::wstring why;
        const qvn::ProfileFolderVerdict verdict = qvn::OpenProfileFolder(folder, roots, 0, opened, &why);
        if (verdict == qvn::ProfileFolderVerdict::kOpened) {
            finder.DeleteInOpenFolder(opened);
        } else if (verdict != qvn::ProfileFolderVerdict::kMissing) {
            qvn::TraceLog(L"QuickLaunchIcon: %ls is left alone: %ls", folder.c_str(), why.c_str());
        }
    }
}

}  // namespace

namespace cleanup {

void DesktopIcon(engine::StepContext& context, int create) noexcept {
    // A failed allocation ends the step; the shortcut is left as it was.
    RunStep(context, L"DesktopIcon", [&] {
        SingleShortcut(context, L"DesktopIcon", create, context.isNtPlatform, L"COMMON_DESKTOPDIRECTORY",
                       L"IDS_INSTALL_DESKTOP_NAME", L"IDS_INSTALL_DESKTOP_DESC");
    });
}

void StartupIcon(engine::StepContext& context, int create) noexcept {
    RunStep(context, L"StartupIcon", [&] {
        SingleShortcut(context, L"StartupIcon", create, context.isNtPlatform, L"COMMON_STARTMENU",
                       L"IDS_INSTALL_STARTUP_NAME", L"IDS_INSTALL_DESKTOP_DESC");
    });
}

// The quick-launch bar of every user; the all-users quick-launch folder of older systems only loses a
// shortcut, it never gets one.
void QuickLaunchIcon(engine::StepContext& context, int create) noexcept {
    RunStep(context, L"QuickLaunchIcon", [&] {
        const std::wstring commonFolder = PathModule::GetPathVariable(L"COMMON_QUICKLAUNCH");
        if (commonFolder.empty()) return;
        std::wstring name;
        const bool named = LookUpText(context, L"IDS_INSTALL_STARTUP_NAME", name);
        // A failed lookup, or a text that is no plain file name, counts as no name.
        if (!named || !IsPlainNameComponent(name)) name.clear();
        if (create == 0 && name.empty()) {
            QuickLaunchShortcutsByTarget(context.isNtPlatform, commonFolder);
            return;
        }
        if (!named) return;

        if (create == 0 && !name.empty())
            DeleteShortcut(context.isNtPlatform, ShortcutPath(commonFolder, name));

        // Here a missing target or icon does not stop the shortcuts: they are written with what is known.
        std::wstring description;
        std::wstring target;
        std::wstring icon;
        if (create != 0) {
            LookUpText(context, L"IDS_INSTALL_DESC", description);
            LaunchFile(target);
            ProgramIcon(icon);
        }

        std::vector<std::wstring> folders;
        PathModule::GetPathVariableList(L"QUICKLAUNCH", folders);
        if (folders.empty() || name.empty()) return;
        QuickLaunchShortcuts(create, context.isNtPlatform, folders, name + kShortcutExtension, target,
                             description, icon);
    });
}

// The program-menu folder with its run and uninstall shortcuts, in two passes: the product's menu name
// and its second menu name, when the product has one.
void ProgramMenu(engine::StepContext& context, int create) noexcept {
    NoteStep(context, L"ProgramMenu");
    constexpr const wchar_t* kMenuIdentifiers[] = {L"IDS_INSTALL_PROGRAM_MENU", L"IDS_INSTALL_PROGRAM_MENU2"};
    bool firstNamed = true;
    for (const wchar_t* menuIdentifier : kMenuIdentifiers) {
        try {
            const bool named = ProgramMenuPass(context, create, context.isNtPlatform, menuIdentifier);
            if (menuIdentifier == kMenuIdentifiers[0]) firstNamed = named;
        } catch (...) {
        }
    }
    // Without the product's menu name, its menu folders are found by the shortcuts in them. A product
    // that names its first menu and not a second one has no second menu.
    if (create != 0 || firstNamed || context.isNtPlatform == 0) return;
    try {
        const std::wstring base = ProgramsFolder(context.isNtPlatform);
        ShortcutsByTarget finder(L"ProgramMenu", ProductFolder());
        if (base.empty() || !finder.Usable()) return;
        // A current directory inside a menu folder would keep it from going.
        SetCurrentDirectoryW(ProductFolder().c_str());
        finder.DeleteInFolderAt(base, kMenuSearchDepth);
    } catch (...) {
    }
}

}  // namespace cleanup

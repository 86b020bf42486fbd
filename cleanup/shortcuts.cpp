// The product's shell shortcuts: on the all-users desktop, at the root of the all-users Start menu, in
// every user's quick-launch bar and in a program-menu folder. Each operation creates them (flag 1) or
// deletes them (flag 0). Folders and targets come from the path module, names and descriptions from
// the string module; whatever cannot be resolved skips its shortcut without a word.
//
// The uninstaller runs elevated, and each user controls the quick-launch folder in their own profile.
// Shortcuts are therefore deleted and written through handles only: opened without following a link
// and checked by the path the system gives for them (file_removal.h, checked_write.h), and the
// per-user folders reached from their profile folder down (profile_folders.h).
#include <windows.h>

#include <atomic>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_internal.h"
#include "engine/install_control.h"
#include "modules/path_module.h"
#include "modules/string_module.h"
#include "qvn/win/file_removal.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/profile_folders.h"
#include "qvn/win/shortcut_tool.h"
#include "qvn/win/trace_log.h"

namespace engine {
namespace {

std::atomic<StringLookup> g_stringLookup{nullptr};

}  // namespace

void SetStringLookupForTesting(StringLookup lookup) noexcept { g_stringLookup = lookup; }

}  // namespace engine

namespace {

using engine::NoteStep;

// A program-menu folder that is still held (by the shell or another program) gets this many removal
// attempts, one pause after each failed one.
constexpr int kMenuRemovalAttempts = 10;
constexpr DWORD kMenuRemovalPauseMs = 1000;

constexpr wchar_t kShortcutExtension[] = L".lnk";

// The product's text for the identifier. On failure the text is what the lookup left (the string
// module leaves the identifier itself).
bool LookUpText(const wchar_t* identifier, std::wstring& text) {
    if (const engine::StringLookup lookup = engine::g_stringLookup.load(); lookup != nullptr) {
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
std::wstring ShortcutName(const wchar_t* identifier) {
    std::wstring name;
    if (!LookUpText(identifier, name) || !IsPlainNameComponent(name)) return std::wstring();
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
void SingleShortcut(int create, std::uint32_t isNtPlatform, const wchar_t* folderVariable,
                    const wchar_t* nameIdentifier, const wchar_t* descriptionIdentifier) {
    const std::wstring folder = PathModule::GetPathVariable(folderVariable);
    if (folder.empty()) return;
    const std::wstring name = ShortcutName(nameIdentifier);
    if (name.empty()) return;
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
    LookUpText(descriptionIdentifier, description);
    WriteShortcut(link, target, description, icon);
}

// One pass of the program menu with the folder name behind the identifier.
void ProgramMenuPass(int create, std::uint32_t isNtPlatform, const wchar_t* menuIdentifier) {
    std::wstring menuName;
    if (!LookUpText(menuIdentifier, menuName) || !IsPlainFolderName(menuName)) return;
    const std::wstring base =
        PathModule::GetPathVariable(isNtPlatform != 0 ? L"COMMON_PROGRAMS" : L"PROGRAMS");
    if (base.empty()) return;
    const std::wstring menuFolder = base + L"\\" + menuName;

    const std::wstring runName = ShortcutName(L"IDS_INSTALL_RUN_NAME");
    const std::wstring uninstallName = ShortcutName(L"IDS_INSTALL_UNSTALL_NAME");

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
                engine::PauseMs(kMenuRemovalPauseMs);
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
        return;
    }

    if (!IsPlainFolder(menuFolder)) qvn::FileRemovalTool::CreateFolderTree(menuFolder);
    if (!runName.empty()) {
        std::wstring description;
        LookUpText(L"IDS_INSTALL_DESC", description);
        std::wstring target;
        std::wstring icon;
        if (LaunchFile(target) && ProgramIcon(icon)) {
            WriteShortcut(ShortcutPath(menuFolder, runName), target, description, icon);
        }
    }
    if (!uninstallName.empty()) {
        std::wstring description;
        LookUpText(L"IDS_UNINSTALL_DESC", description);
        std::wstring uninstaller;
        if (PathModule::GetFilePath(L"PRODUCT_PATH", L"UNINSTALL_FILE", uninstaller, 1)) {
            WriteShortcut(ShortcutPath(menuFolder, uninstallName), uninstaller, description, uninstaller);
        }
    }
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

}  // namespace

void InstallControl::DesktopIcon(int create) noexcept {
    NoteStep(L"DesktopIcon");
    try {
        SingleShortcut(create, isNtPlatform, L"COMMON_DESKTOPDIRECTORY", L"IDS_INSTALL_DESKTOP_NAME",
                       L"IDS_INSTALL_DESKTOP_DESC");
    } catch (...) {
        // Only a failed allocation gets here; the shortcut is left as it was.
    }
}

void InstallControl::StartupIcon(int create) noexcept {
    NoteStep(L"StartupIcon");
    try {
        SingleShortcut(create, isNtPlatform, L"COMMON_STARTMENU", L"IDS_INSTALL_STARTUP_NAME",
                       L"IDS_INSTALL_DESKTOP_DESC");
    } catch (...) {
    }
}

// The quick-launch bar of every user; the all-users quick-launch folder of older systems only loses a
// shortcut, it never gets one.
void InstallControl::QuickLaunchIcon(int create) noexcept {
    NoteStep(L"QuickLaunchIcon");
    try {
        const std::wstring commonFolder = PathModule::GetPathVariable(L"COMMON_QUICKLAUNCH");
        if (commonFolder.empty()) return;
        std::wstring name;
        if (!LookUpText(L"IDS_INSTALL_STARTUP_NAME", name)) return;
        // A text that is no plain file name counts as no name.
        if (!IsPlainNameComponent(name)) name.clear();

        if (create == 0 && !name.empty()) DeleteShortcut(isNtPlatform, ShortcutPath(commonFolder, name));

        // Here a missing target or icon does not stop the shortcuts: they are written with what is known.
        std::wstring description;
        std::wstring target;
        std::wstring icon;
        if (create != 0) {
            LookUpText(L"IDS_INSTALL_DESC", description);
            LaunchFile(target);
            ProgramIcon(icon);
        }

        std::vector<std::wstring> folders;
        PathModule::GetPathVariableList(L"QUICKLAUNCH", folders);
        if (folders.empty() || name.empty()) return;
        QuickLaunchShortcuts(create, isNtPlatform, folders, name + kShortcutExtension, target, description,
                             icon);
    } catch (...) {
    }
}

// The program-menu folder with its run and uninstall shortcuts, in two passes: the product's menu name
// and its second menu name, when the product has one.
void InstallControl::ProgramMenu(int create) noexcept {
    NoteStep(L"ProgramMenu");
    for (const wchar_t* menuIdentifier : {L"IDS_INSTALL_PROGRAM_MENU", L"IDS_INSTALL_PROGRAM_MENU2"}) {
        try {
            ProgramMenuPass(create, isNtPlatform, menuIdentifier);
        } catch (...) {
        }
    }
}

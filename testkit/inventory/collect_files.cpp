// Files and folders of the product: its program folder, its application-data folders, the management
// agent's folders, the ransomware-trap folder at the root of every local drive and its files in the system
// folders.
#include <windows.h>

#include <set>

#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"
#include "testkit/inventory/collectors.h"

namespace inventory {
namespace {

// A runaway tree (a loop through a link the walk failed to spot, a huge folder) must not flood the output.
constexpr std::size_t kMaxEntriesPerTree = 20000;

// Holds the product's locations outside the product folder, as Locate works them out from the
// facts; any of them is empty when the facts cannot supply it, and systemFiles holds full paths of
// single files rather than folders.
struct ProductLocations {
    std::wstring appData;        // C:\ProgramData\Qelvo
    std::wstring agentAppData;   // C:\ProgramData\Qelvo QSM
    std::wstring agentPrograms;  // C:\Program Files\Qelvo QSM
    std::wstring systemFolder;   // C:\windows\system32
    std::vector<std::wstring> systemFiles;
    std::set<std::wstring> keptNames;  // configuration file names, lower case
};

// Builds the locations afresh on each call; FileOwnership caches the result while CollectFiles
// calls it once more for the walk roots.
ProductLocations Locate(const ProductFacts& facts) {
    ProductLocations where;
    where.appData = facts.Subfolder(L"COMMON_APPDATA", L"APPDATA_FOLDER");
    where.agentAppData = facts.Subfolder(L"COMMON_APPDATA", L"APP_QSM_FOLDER");
    where.agentPrograms = facts.Subfolder(L"PROGRAM_FILES", L"QSM_FOLDER");
    where.systemFolder = facts.WindowsFolder(L"SYSTEM");
    // System files are listed only when the system folder is known; a variable whose file name is
    // empty is left out.
    if (!where.systemFolder.empty()) {
        const std::wstring native = facts.FileName(L"NATIVE_APPLICATION");
        if (!native.empty()) where.systemFiles.push_back(JoinPath(where.systemFolder, native));
        // These names are driver files, so they are looked for under "drivers" below the system
        // folder.
        for (const wchar_t* variable :
             {L"FILE_RTW_SYS", L"FILE_CONST_SYS", L"FILE_RTW_DAT", L"FILE_RTW_DAT2", L"FILE_ELAM_SYS"}) {
            const std::wstring name = facts.FileName(variable);
            if (!name.empty()) where.systemFiles.push_back(where.systemFolder + L"\\drivers\\" + name);
        }
        where.systemFiles.push_back(JoinPath(where.systemFolder, L"qvint32.dll"));
    }
    // Lower-cased here so FileOwnership can match a file name whatever its case.
    for (const wchar_t* variable : {L"CONFIG_FILE", L"CONFIG_USER_FILE"}) {
        const std::wstring name = facts.FileName(variable);
        if (!name.empty()) where.keptNames.insert(qvn::AsciiLowerCase(name));
    }
    return where;
}

// With no trap name there are no trap folders at all, so a drive root is never listed in their
// place.
std::vector<std::wstring> TrapFolders(const ProductFacts& facts) {
    std::vector<std::wstring> folders;
    if (facts.trapName.empty()) return folders;
    std::vector<std::wstring> roots;
    const DWORD mask = GetLogicalDrives();
    // The same drives the product's trap removal looks at: C: to Z:, fixed or removable.
    for (int bit = 2; bit <= 25; ++bit) {
        // Bit 2 is C:; for example, a mask of 0b1100 sets bits 2 and 3 and yields "C:\" and "D:\".
        if ((mask & (1u << bit)) == 0) continue;
        const std::wstring root = std::wstring(1, static_cast<wchar_t>(L'A' + bit)) + L":\\";
        const UINT type = GetDriveTypeW(root.c_str());
        // Network, optical and RAM drives are left out.
        if (type == DRIVE_FIXED || type == DRIVE_REMOVABLE) roots.push_back(root);
    }
    // Extra drives come without a backslash (e.g. "E:"); each is added once, case-insensitively,
    // and only when its root can be read, whatever its drive type.
    for (const std::wstring& drive : facts.extraDrives) {
        const std::wstring root = drive + L"\\";
        bool known = false;
        for (const std::wstring& seen : roots) known = known || qvn::EqualsIgnoreAsciiCase(seen, root);
        if (!known && GetFileAttributesW(root.c_str()) != INVALID_FILE_ATTRIBUTES) roots.push_back(root);
    }
    // For example, "D:\" and "$QelvoTrap" give "D:\$QelvoTrap".
    for (const std::wstring& root : roots) folders.push_back(root + facts.trapName);
    return folders;
}

// An empty side never matches, so an unknown product folder cannot match a path whose parent came
// out empty.
bool SameFolder(const std::wstring& a, const std::wstring& b) {
    return !a.empty() && !b.empty() && qvn::EqualsIgnoreAsciiCase(a, b);
}

// For example, "C:\a\b.exe" gives "C:\a"; a path with no backslash gives an empty string.
std::wstring ParentOf(const std::wstring& path) {
    const std::size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Lists one root and, for a folder, everything below it into the shared item list, classifying
// each entry through FileOwnership; count_ caps the entries below one root.
class TreeWalker {
  public:
    TreeWalker(const ProductFacts& facts, ItemList& items) : facts_(facts), items_(items) {}

    void Walk(const std::wstring& root) {
        const DWORD attributes = GetFileAttributesW(root.c_str());
        // A root that does not exist is skipped silently; any other failure to read it becomes an
        // error item.
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                items_.push_back(ErrorItem(L"cannot read " + root + L": error " + std::to_wstring(error)));
            }
            return;
        }
        // The count is reset for each root, so every tree gets its own limit; the root itself is
        // not counted.
        count_ = 0;
        Add(root, attributes);
        // A root that is a file or a link is listed but not entered.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
            Descend(root);
        }
    }

  private:
    void Add(const std::wstring& path, DWORD attributes) {
        const Ownership ownership = FileOwnership(facts_, path);
        // A reparse point is shown as "link" even when it is also a folder.
        const wchar_t* kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? L"link"
                              : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? L"folder"
                                                                               : L"file";
        JsonObject item;
        item.Text("path", path).Text("kind", kind);
        // An entry no capability claims gets an explicit null owner; "managed" is written only
        // when true.
        if (ownership.owner.empty()) {
            item.Null("owner");
        } else {
            item.Text("owner", ownership.owner);
        }
        if (ownership.managed) item.Boolean("managed", true);
        items_.push_back(item.Json());
    }

    // Recurses once per folder level, with every level sharing count_.
    void Descend(const std::wstring& folder) {
        WIN32_FIND_DATAW found;
        qvn::UniqueFindHandle find{FindFirstFileW((folder + L"\\*").c_str(), &found)};
        if (!find) {
            const DWORD error = GetLastError();
            // A folder that cannot be listed because it is missing or empty adds nothing; other
            // errors are reported.
            if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND &&
                error != ERROR_NO_MORE_FILES) {
                items_.push_back(ErrorItem(L"cannot list " + folder + L": error " + std::to_wstring(error)));
            }
            return;
        }
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            // Once the limit is passed, the message is written only at the first excess entry;
            // each outer level then returns on its next entry, since count_ is already past the
            // limit.
            if (++count_ > kMaxEntriesPerTree) {
                if (count_ == kMaxEntriesPerTree + 1) {
                    items_.push_back(ErrorItem(L"more than " + std::to_wstring(kMaxEntriesPerTree) +
                                               L" entries below " + folder + L"; the rest is not listed"));
                }
                return;
            }
            const std::wstring path = folder + L"\\" + name;
            Add(path, found.dwFileAttributes);
            // A link is listed but never entered: what it leads to is not the product's.
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
                Descend(path);
            }
        } while (FindNextFileW(find.get(), &found));
    }

    const ProductFacts& facts_;
    ItemList& items_;
    std::size_t count_ = 0;
};

}  // namespace

// Checks in a fixed order: product folder, agent folders, application data, trap folders, then
// exact system files; a path matching none gets an empty owner. The cache is keyed by the address
// of the facts object.
Ownership FileOwnership(const ProductFacts& facts, const std::wstring& path) {
    // The locations are looked up once per run: every file of every tree is classified against them.
    static const ProductFacts* cachedFor = nullptr;
    static ProductLocations where;
    static std::vector<std::wstring> traps;
    if (cachedFor != &facts) {
        where = Locate(facts);
        traps = TrapFolders(facts);
        cachedFor = &facts;
    }
    if (StartsWithFolder(path, facts.productFolder)) {
        // The uninstaller itself (UNINSTALL_FILE of the path table), its self-removal batch and the path
        // module it holds loaded go with the self-removal, after everything else.
        const std::wstring name = qvn::AsciiLowerCase(LastComponent(path));
        const std::wstring uninstaller = qvn::AsciiLowerCase(facts.FileName(L"UNINSTALL_FILE"));
        if (SameFolder(ParentOf(path), facts.productFolder) &&
            ((!uninstaller.empty() && name == uninstaller) || name == L"unins000.bat" ||
             name == L"ptl.qvm")) {
            return {L"self", false};
        }
        return {L"files", false};
    }
    // Everything below the agent's folders belongs to "files" and is marked managed.
    if (StartsWithFolder(path, where.agentPrograms) || StartsWithFolder(path, where.agentAppData)) {
        return {L"files", true};
    }
    // Only entries whose last name is a configuration file name are marked kept, at any depth
    // below the folder.
    if (StartsWithFolder(path, where.appData)) {
        // A managed installation keeps its configuration files (and the folders holding them).
        const bool kept = where.keptNames.count(qvn::AsciiLowerCase(LastComponent(path))) != 0;
        return {L"files", kept};
    }
    for (const std::wstring& trap : traps) {
        if (StartsWithFolder(path, trap)) return {L"files", false};
    }
    // System files must match the whole path, ignoring case, and belong to "services".
    for (const std::wstring& file : where.systemFiles) {
        if (qvn::EqualsIgnoreAsciiCase(path, file)) return {L"services", false};
    }
    return {};
}

// Even without a path table, the walk still runs over whatever roots are known; an empty root is
// skipped.
ItemList CollectFiles(const ProductFacts& facts) {
    ItemList items;
    if (!facts.HavePathTable()) {
        items.push_back(ErrorItem(L"the path table is missing: only the product folder is listed"));
    }
    const ProductLocations where = Locate(facts);
    TreeWalker walker(facts, items);
    std::vector<std::wstring> roots{facts.productFolder, where.appData, where.agentAppData,
                                    where.agentPrograms};
    for (const std::wstring& trap : TrapFolders(facts)) roots.push_back(trap);
    // Each system file is a root of its own and is listed alone, if it exists.
    for (const std::wstring& file : where.systemFiles) roots.push_back(file);
    for (const std::wstring& root : roots) {
        if (!root.empty()) walker.Walk(root);
    }
    return items;
}

}  // namespace inventory

// Shortcuts of the product: the ".lnk" files in the all-users desktop, the Start menu's root, the program
// menus and every quick-launch folder whose target lies in the product folder, and the program-menu
// folders that hold them. The shortcut names come from the product's string module, so the shortcuts are
// found by what they point at rather than by their names.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <memory>
#include <set>

#include "qvn/core/text_encoding.h"
#include "qvn/win/unique_handle.h"
#include "testkit/inventory/collectors.h"

namespace inventory {
namespace {

// The program menus nest the product's folder one or two levels deep.
constexpr int kMaxMenuDepth = 4;

template <typename T>
struct ComRelease {
    void operator()(T* object) const noexcept {
        if (object != nullptr) object->Release();
    }
};

bool ShortcutTarget(const std::wstring& path, std::wstring& target) {
    IShellLinkW* rawLink = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&rawLink)))) {
        return false;
    }
    std::unique_ptr<IShellLinkW, ComRelease<IShellLinkW>> link{rawLink};
    IPersistFile* rawFile = nullptr;
    if (FAILED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&rawFile)))) return false;
    std::unique_ptr<IPersistFile, ComRelease<IPersistFile>> file{rawFile};
    if (FAILED(file->Load(path.c_str(), STGM_READ))) return false;
    wchar_t buffer[MAX_PATH * 2] = {};
    // The raw path: the target may already be gone, and its text is what tells whose shortcut it is.
    if (FAILED(link->GetPath(buffer, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) return false;
    target = buffer;
    return true;
}

class ShortcutScanner {
  public:
    ShortcutScanner(const ProductFacts& facts, ItemList& items) : facts_(facts), items_(items) {}

    void Scan(const std::wstring& folder, const std::wstring& menuBase, int depth) {
        WIN32_FIND_DATAW found;
        qvn::UniqueFindHandle find{FindFirstFileW((folder + L"\\*").c_str(), &found)};
        if (!find) return;
        do {
            const std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring path = folder + L"\\" + name;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
                if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && depth < kMaxMenuDepth &&
                    !menuBase.empty()) {
                    Scan(path, menuBase, depth + 1);
                }
                continue;
            }
            if (qvn::AsciiLowerCase(name).ends_with(L".lnk")) Consider(path, menuBase);
        } while (FindNextFileW(find.get(), &found));
    }

  private:
    void Consider(const std::wstring& path, const std::wstring& menuBase) {
        std::wstring target;
        if (!ShortcutTarget(path, target)) {
            items_.push_back(ErrorItem(L"cannot read the shortcut " + path));
            return;
        }
        if (!StartsWithFolder(target, facts_.productFolder)) return;
        // The program-menu folders that hold it, outermost first, below the programs folder itself.
        if (!menuBase.empty()) {
            std::vector<std::wstring> folders;
            std::wstring folder = path.substr(0, path.rfind(L'\\'));
            while (folder.size() > menuBase.size() && StartsWithFolder(folder, menuBase)) {
                folders.push_back(folder);
                folder = folder.substr(0, folder.rfind(L'\\'));
            }
            for (auto it = folders.rbegin(); it != folders.rend(); ++it) Add(*it, L"folder", L"");
        }
        Add(path, L"link", target);
    }

    void Add(const std::wstring& path, const wchar_t* kind, const std::wstring& target) {
        if (!listed_.insert(qvn::AsciiLowerCase(path)).second) return;
        JsonObject item;
        item.Text("path", path).Text("kind", kind);
        if (*kind == L'l') item.Text("target", target);
        items_.push_back(item.Text("owner", L"shortcuts").Json());
    }

    const ProductFacts& facts_;
    ItemList& items_;
    std::set<std::wstring> listed_;
};

}  // namespace

ItemList CollectShortcuts(const ProductFacts& facts) {
    ItemList items;
    if (!facts.HavePathTable()) {
        items.push_back(ErrorItem(L"the path table is missing: the shortcut folders are not known"));
        return items;
    }
    ShortcutScanner scanner(facts, items);
    for (const wchar_t* variable : {L"COMMON_DESKTOPDIRECTORY", L"COMMON_STARTMENU", L"COMMON_QUICKLAUNCH"}) {
        const std::wstring folder = facts.WindowsFolder(variable);
        if (!folder.empty()) scanner.Scan(folder, L"", 0);
    }
    for (const std::wstring& folder : facts.ListFolders(L"QUICKLAUNCH")) scanner.Scan(folder, L"", 0);
    for (const wchar_t* variable : {L"COMMON_PROGRAMS", L"PROGRAMS"}) {
        const std::wstring folder = facts.WindowsFolder(variable);
        if (!folder.empty()) scanner.Scan(folder, folder, 0);
    }
    return items;
}

}  // namespace inventory

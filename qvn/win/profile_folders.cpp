#include "qvn/win/profile_folders.h"

#include <sddl.h>

#include <optional>

#include "qvn/core/bytes.h"
#include "qvn/core/path_rules.h"
#include "qvn/win/file_security_tool.h"
#include "qvn/win/nt_file.h"
#include "qvn/win/unique_handle.h"

namespace qvn {
namespace {

constexpr wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// The owners whose links inside a profile are Windows' own: LocalSystem and the Windows installer
// service. A user cannot give a link either owner.
constexpr const wchar_t* kSystemOwners[] = {
    L"S-1-5-18",
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
};

// What each folder on the way is opened with: enough to open the next one relative to it, to judge its
// owner, and to read its attributes.
constexpr ACCESS_MASK kStepAccess = kFolderWalkAccess | READ_CONTROL | FILE_READ_ATTRIBUTES;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

ProfileFolderVerdict Refuse(ProfileFolderVerdict verdict, std::wstring* why, const std::wstring& reason) {
    if (why != nullptr) *why = reason;
    return verdict;
}

// A text value of the key, REG_SZ or REG_EXPAND_SZ, with environment variables expanded.
std::wstring ReadPathValue(HKEY key, const wchar_t* name) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 || size > 64 * 1024) {
        return {};
    }
    std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
    DWORD read = size;
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(raw.data()), &read) !=
            ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return {};
    }
    raw.resize(read / sizeof(wchar_t));
    while (!raw.empty() && raw.back() == L'\0') raw.pop_back();
    if (type == REG_SZ || raw.find(L'%') == std::wstring::npos) return raw;
    const DWORD needed = ExpandEnvironmentStringsW(raw.c_str(), nullptr, 0);
    if (needed == 0) return {};
    std::wstring expanded(needed, L'\0');
    const DWORD length = ExpandEnvironmentStringsW(raw.c_str(), expanded.data(), needed);
    if (length == 0 || length > needed) return {};
    expanded.resize(length - 1);
    return expanded;
}

// Whether path lies strictly below folder (both in the same full form).
bool IsBelow(std::wstring_view path, std::wstring_view folder) {
    if (folder.empty() || path.size() <= folder.size()) return false;
    if (!SamePath(path.substr(0, folder.size()), folder)) return false;
    return folder.back() == L'\\' || path[folder.size()] == L'\\';
}

bool IsSystemOwner(const std::wstring& sid) {
    for (const wchar_t* owner : kSystemOwners) {
        if (sid == owner) return true;
    }
    return false;
}

// The owner of the open entry as identifier text; nothing when it cannot be read.
std::optional<std::wstring> OwnerOf(HANDLE entry) {
    Bytes descriptor;
    if (!CurrentFileSecurityCalls().getSecurity(entry, OWNER_SECURITY_INFORMATION, descriptor) ||
        descriptor.empty() || !IsValidSecurityDescriptor(descriptor.data())) {
        return std::nullopt;
    }
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    if (!GetSecurityDescriptorOwner(descriptor.data(), &owner, &defaulted) || owner == nullptr)
        return std::nullopt;
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(owner, &text)) return std::nullopt;
    UniqueLocalMemory release{text};
    return std::wstring(text);
}

bool IsLinkEntry(ULONG attributes, ULONG tag) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag == 0 || IsNameSurrogateTag(tag));
}

// Opens the folder `name` of current as the next step below the root: a folder of its own, or a link
// that the system owns and that leads to a folder inside the profile.
ProfileFolderVerdict Step(const VerifiedItem& current, const std::wstring& name, const std::wstring& rootPath,
                          ACCESS_MASK access, VerifiedItem& next, std::wstring* why) {
    const std::wstring expected = ChildPath(current.path, name);
    UniqueHandle handle;
    NtStatus status =
        OpenRelative(current.handle.get(), name, access, kOpenReparsePoint | kOpenForBackupIntent, handle);
    // Windows' compatibility junctions refuse listing to everyone: open such a link to look at it only.
    if (status == kStatusAccessDenied) {
        status = OpenRelative(current.handle.get(), name, kInspectAccess,
                              kOpenReparsePoint | kOpenForBackupIntent, handle);
    }
    if (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound ||
        status == kStatusDeletePending) {
        return ProfileFolderVerdict::kMissing;
    }
    if (status < 0) return Refuse(ProfileFolderVerdict::kRefused, why, expected + L" cannot be opened");
    ULONG attributes = 0;
    ULONG tag = 0;
    if (QueryAttributeTag(handle.get(), attributes, tag) < 0)
        return Refuse(ProfileFolderVerdict::kRefused, why, expected + L" cannot be read");
    const std::optional<std::wstring> final = FinalPathOf(handle.get());
    if (!final)
        return Refuse(ProfileFolderVerdict::kRefused, why, expected + L" has no path the system can tell");

    // Windows opens a link itself and shows it by its tag; Wine opens what the link leads to, and only
    // the final path shows that a link was on the way.
    if (!IsLinkEntry(attributes, tag) && SamePath(*final, expected)) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return Refuse(ProfileFolderVerdict::kRefused, why, expected + L" is no folder");
        next.handle = std::move(handle);
        next.path = *final;
        next.attributes = attributes;
        next.reparseTag = tag;
        return ProfileFolderVerdict::kOpened;
    }

    const std::optional<std::wstring> owner = OwnerOf(handle.get());
    if (!owner || !IsSystemOwner(*owner)) {
        return Refuse(ProfileFolderVerdict::kForeignLink, why,
                      expected + L" is a link owned by " + (owner ? *owner : L"an unreadable owner"));
    }
    // The link is Windows' own: follow it, and accept what it leads to only inside the profile. The
    // user may rewrite or replace the link meanwhile; wherever it then leads, it must still be a folder
    // of the user's own profile, which the user controls anyway.
    handle.Reset();
    status = OpenRelative(current.handle.get(), name, access, kOpenForBackupIntent, handle);
    if (status < 0) {
        if (status == kStatusObjectNameNotFound || status == kStatusObjectPathNotFound)
            return ProfileFolderVerdict::kMissing;
        return Refuse(ProfileFolderVerdict::kRefused, why, expected + L" cannot be followed");
    }
    const std::optional<std::wstring> target = FinalPathOf(handle.get());
    if (!target || !IsBelow(*target, rootPath)) {
        return Refuse(ProfileFolderVerdict::kLeavesProfile, why,
                      expected + L" leads out of the profile " + rootPath +
                          (target ? L" to " + *target : std::wstring()));
    }
    if (QueryAttributeTag(handle.get(), attributes, tag) < 0 || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return Refuse(ProfileFolderVerdict::kRefused, why, *target + L" is no folder");
    next.handle = std::move(handle);
    next.path = *target;
    next.attributes = attributes;
    next.reparseTag = tag;
    return ProfileFolderVerdict::kOpened;
}

}  // namespace

std::vector<std::wstring> ProfileRoots() {
    std::vector<std::wstring> roots;
    try {
        UniqueHKey list;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProfileList, 0, KEY_READ, list.Put()) != ERROR_SUCCESS)
            return roots;
        wchar_t sid[256];
        for (DWORD index = 0;; ++index) {
            DWORD length = 256;
            const LSTATUS status =
                RegEnumKeyExW(list.get(), index, sid, &length, nullptr, nullptr, nullptr, nullptr);
            if (status == ERROR_MORE_DATA) continue;
            if (status != ERROR_SUCCESS) break;
            UniqueHKey profile;
            if (RegOpenKeyExW(list.get(), sid, 0, KEY_QUERY_VALUE, profile.Put()) != ERROR_SUCCESS) continue;
            const std::wstring path = ReadPathValue(profile.get(), L"ProfileImagePath");
            if (path.empty()) continue;
            if (std::optional<std::wstring> full = ExpectedFinalPath(path)) roots.push_back(std::move(*full));
        }
    } catch (...) {
        // Out of memory: the roots found so far.
    }
    return roots;
}

ProfileFolderVerdict OpenProfileFolder(const std::wstring& path, const std::vector<std::wstring>& roots,
                                       ACCESS_MASK extraAccess, VerifiedItem& folder,
                                       std::wstring* why) noexcept {
    folder = VerifiedItem{};
    try {
        const std::optional<std::wstring> expected = ExpectedFinalPath(path);
        if (!expected)
            return Refuse(ProfileFolderVerdict::kOutsideProfiles, why, path + L" is no local path");
        const std::wstring* root = nullptr;
        for (const std::wstring& candidate : roots) {
            if (IsBelow(*expected, candidate) && (root == nullptr || candidate.size() > root->size()))
                root = &candidate;
        }
        if (root == nullptr)
            return Refuse(ProfileFolderVerdict::kOutsideProfiles, why,
                          *expected + L" lies in no user profile");

        // The root is where the machine's own profile list puts it, wherever links there may lead.
        UniqueFile rootFile{CreateFileW(WithLongPathPrefix(*root).c_str(), kStepAccess | SYNCHRONIZE,
                                        kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                        nullptr)};
        if (!rootFile) {
            const DWORD error = GetLastError();
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
                return ProfileFolderVerdict::kMissing;
            return Refuse(ProfileFolderVerdict::kRefused, why,
                          L"the profile " + *root + L" cannot be opened");
        }
        VerifiedItem current;
        current.handle.Reset(rootFile.Take());
        const std::optional<std::wstring> rootPath = FinalPathOf(current.handle.get());
        if (!rootPath ||
            QueryAttributeTag(current.handle.get(), current.attributes, current.reparseTag) < 0 ||
            (current.attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            return Refuse(ProfileFolderVerdict::kRefused, why, L"the profile " + *root + L" is no folder");
        }
        current.path = *rootPath;

        std::size_t start = root->size() + (root->back() == L'\\' ? 0 : 1);
        while (start < expected->size()) {
            std::size_t end = expected->find(L'\\', start);
            if (end == std::wstring::npos) end = expected->size();
            const std::wstring name = expected->substr(start, end - start);
            const bool last = end >= expected->size();
            VerifiedItem next;
            const ProfileFolderVerdict verdict =
                Step(current, name, *rootPath, kStepAccess | (last ? extraAccess : 0), next, why);
            if (verdict != ProfileFolderVerdict::kOpened) return verdict;
            current = std::move(next);
            start = end + 1;
        }
        folder = std::move(current);
        return ProfileFolderVerdict::kOpened;
    } catch (...) {
        return Refuse(ProfileFolderVerdict::kRefused, why, path + L": out of memory");
    }
}

bool DeleteFileInFolder(const VerifiedItem& folder, std::wstring_view name, std::wstring* why) noexcept {
    try {
        VerifiedItem file;
        const OpenVerdict verdict = OpenChild(folder, name, kDeleteAccess, file);
        if (verdict == OpenVerdict::kMissing) return true;
        if (verdict != OpenVerdict::kOpened || file.IsFolder()) {
            if (why != nullptr) {
                *why = ChildPath(folder.path, name) + L" is " +
                       (verdict == OpenVerdict::kOpened ? L"a folder" : OpenVerdictName(verdict));
            }
            return false;
        }
        if ((file.attributes & FILE_ATTRIBUTE_READONLY) != 0)
            (void)SetAttributesByHandle(file.handle.get(), 0);
        return MarkForDeletion(file.handle.get()) >= 0;
    } catch (...) {
        return false;
    }
}

}  // namespace qvn

// Unix symbolic links inside the test prefix, the only links a test can make under Wine (it makes no
// junctions and only pretends to make symbolic links). Wine shows a link to a folder as a reparse point
// and a link to a file as a plain file, opens the target through either, and deletes the target through
// any handle: both ends of every link made here lie inside the prefix's own drive C:.
#pragma once

#include <windows.h>

#include <string>

#include "qvn/core/text_encoding.h"
#include "tests/support/bounded_wait.h"
#include "tests/support/child_process.h"

namespace qvn::testing_links {

// The Unix path of a Windows path in the prefix, through Wine's own export.
inline std::string UnixPathOf(const std::wstring& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    const auto toUnix = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* name = toUnix(path.c_str());
    if (name == nullptr) return {};
    std::string result = name;
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// Runs a Unix program (Wine starts one given by its "\\?\unix" path) and waits for it.
inline bool RunUnix(const wchar_t* program, const std::wstring& commandLine) {
    testsupport::ChildProcess child = testsupport::ChildProcess::Start(program, commandLine);
    if (!child.started()) return false;
    // The handle of a Unix program does not always report its end: the callers wait for the effect.
    child.WaitForExit(30000);
    return true;
}

// A Unix program started from Wine may still be running when its handle reports it ended: wait for the
// effect itself.
template <typename Done>
bool WaitUntil(Done done) {
    return testsupport::WaitUntil(done, 10000);
}

inline bool Present(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Makes `link` (a Windows path whose folder exists) a Unix symbolic link to `target` (a Windows path).
// Both must lie on the prefix's drive C:; anything else is refused.
inline bool MakeUnixLink(const std::wstring& target, const std::wstring& link) {
    // The link does not exist yet: its Unix path is its folder's (which does) and its name.
    const std::size_t slash = link.find_last_of(L'\\');
    if (slash == std::wstring::npos) return false;
    const std::string drive = UnixPathOf(L"C:\\");
    const std::string unixTarget = UnixPathOf(target);
    const std::string unixLink = UnixPathOf(link.substr(0, slash)) + "/" + WideToUtf8(link.substr(slash + 1));
    if (drive.empty() || !unixTarget.starts_with(drive) || !unixLink.starts_with(drive)) return false;
    if (!RunUnix(L"\\\\?\\unix\\bin\\ln",
                 L"/bin/ln -s \"" + Utf8ToWide(unixTarget) + L"\" \"" + Utf8ToWide(unixLink) + L"\"")) {
        return false;
    }
    return WaitUntil([&] { return Present(link); });
}

// Removes the link itself from the Linux side (Wine would delete its target).
inline bool RemoveUnixLink(const std::wstring& link) {
    const std::string unixLink = UnixPathOf(link);
    const std::string drive = UnixPathOf(L"C:\\");
    if (drive.empty() || !unixLink.starts_with(drive)) return false;
    if (!RunUnix(L"\\\\?\\unix\\bin\\rm", L"/bin/rm -f \"" + Utf8ToWide(unixLink) + L"\"")) return false;
    return WaitUntil([&] { return !Present(link); });
}

// Replaces the folder or file at `path` by a link to `target`: the original is moved to `path` + ".moved"
// (as a user who owns the folder can do at any moment), then the link takes its name.
inline bool SwapForUnixLink(const std::wstring& path, const std::wstring& target) {
    if (!MoveFileW(path.c_str(), (path + L".moved").c_str())) return false;
    return MakeUnixLink(target, path);
}

}  // namespace qvn::testing_links

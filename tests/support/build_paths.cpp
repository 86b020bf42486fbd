/*
 * Finds build-tree files from the running program's folder. ProgramFolder cuts the module path at
 * its last backslash, and BuildPath joins a relative path to that folder, turns '/' into '\\' and
 * resolves the result to a full path.
 */
#include "tests/support/build_paths.h"

#include <windows.h>

namespace testsupport {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring program(path, length);
    // With no backslash, find_last_of gives npos and substr returns the whole path.
    return program.substr(0, program.find_last_of(L'\\'));
}

std::wstring BuildPath(const std::wstring& relative) {
    std::wstring joined = ProgramFolder() + L"\\" + relative;
    for (wchar_t& c : joined) {
        if (c == L'/') c = L'\\';
    }
    wchar_t full[MAX_PATH] = {};
    const DWORD length = GetFullPathNameW(joined.c_str(), MAX_PATH, full, nullptr);
    // A result of 0 means failure, and MAX_PATH or more means the buffer was too small. In both
    // cases the joined path is returned unresolved.
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : joined;
}

}  // namespace testsupport

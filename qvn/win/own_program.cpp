#include "qvn/win/own_program.h"

#include <shlwapi.h>

#include <cwchar>

#include "qvn/core/path_rules.h"

namespace qvn {

std::wstring OwnProgramPath(DWORD capacity) noexcept {
    try {
        std::wstring buffer(capacity, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
        if (length == 0 || length >= capacity) return std::wstring();
        buffer.resize(length);
        return buffer;
    } catch (...) {
        return std::wstring();
    }
}

std::wstring OwnProgramFolder(DWORD capacity, DriveRootForm root) noexcept {
    try {
        std::wstring path = OwnProgramPath(capacity);
        if (root == DriveRootForm::kBare) return FolderOfPath(path);
        if (path.empty()) return path;
        PathRemoveFileSpecW(path.data());
        path.resize(std::wcslen(path.c_str()));
        return path;
    } catch (...) {
        return std::wstring();
    }
}

}  // namespace qvn

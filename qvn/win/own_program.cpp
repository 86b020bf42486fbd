/*
 * Reads the program's path with GetModuleFileNameW and derives its folder from it; any failure,
 * including a throw while allocating, gives an empty string.
 */
#include "qvn/win/own_program.h"

namespace qvn {

std::wstring OwnProgramPath(DWORD capacity) noexcept {
    try {
        std::wstring buffer(capacity, L'\0');
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), capacity);
        // A length equal to the capacity means the path was cut off.
        if (length == 0 || length >= capacity) return std::wstring();
        buffer.resize(length);
        return buffer;
    } catch (...) {
        return std::wstring();
    }
}

std::wstring OwnProgramFolder(DWORD capacity, DriveRootForm root) noexcept {
    try {
        return FolderOfPath(OwnProgramPath(capacity), root);
    } catch (...) {
        return std::wstring();
    }
}

}  // namespace qvn

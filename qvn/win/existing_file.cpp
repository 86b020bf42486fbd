/*
 * Answers with one attribute query on the path; any failed query, including one refused for
 * access, counts as no file.
 */
#include "qvn/win/existing_file.h"

#include <windows.h>

namespace qvn {

bool IsExistingFile(const std::wstring& path) noexcept {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace qvn

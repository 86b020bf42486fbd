// Small file helpers shared by the tests of the cleanup steps and of qvn/win: existence, whole-file
// writes and reads, and UTF-8 text for failure messages.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "qvn/core/text_encoding.h"

namespace cleanup_test {

inline std::string Narrow(const std::wstring& text) { return qvn::WideToUtf8(text); }

inline bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Creates or replaces the file with exactly these bytes; a failure fails the test.
inline void WriteBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << Narrow(path);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

// The first 4 KiB of the file, or "(missing)" when it cannot be opened.
inline std::string ReadBytes(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "(missing)";
    std::string bytes(4096, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

}  // namespace cleanup_test

// Faults that a test plants for the stand-ins to act out: text files in the testkit folder that name, one
// per line, the services or modules that are to misbehave. A stand-in reads its list at the moment it
// would act, so that a test can change it while the stand-in runs.
//
//   stubborn_services.txt      services that ignore every stop control and stop message
//   refused_initialisation.txt module files (e.g. "qvconn.qvm") whose initialisation answers 0
#pragma once

#include <windows.h>

#include <string>

#include "qvn/win/unique_handle.h"
#include "testkit/common/testkit_folder.h"

namespace testkit {

inline constexpr wchar_t kStubbornServicesFile[] = L"stubborn_services.txt";
inline constexpr wchar_t kRefusedInitialisationFile[] = L"refused_initialisation.txt";

// The lists lie in the testkit folder, or in the folder that the environment variable names (tests that
// share a machine keep their faults to their own process with it).
inline constexpr wchar_t kFaultFolderVariable[] = L"QV_TESTKIT_FAULTS";

// Whether the list file names `name` on a line of its own (ASCII, letters compared without case, blanks
// and a carriage return at a line's end ignored). A missing file names nothing.
inline bool ListedInFaultFile(const wchar_t* fileName, const std::wstring& name) {
    wchar_t folder[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(kFaultFolderVariable, folder, MAX_PATH);
    const std::wstring path =
        (length > 0 && length < MAX_PATH ? std::wstring(folder, length) : std::wstring(kTestkitFolder)) +
        L"\\" + fileName;
    qvn::UniqueFile file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
    if (!file) return false;
    char buffer[4096] = {};
    DWORD read = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer - 1, &read, nullptr)) return false;
    const std::string text(buffer, read);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        const std::wstring listed(line.begin(), line.end());
        if (!listed.empty() && _wcsicmp(listed.c_str(), name.c_str()) == 0) return true;
        start = end + 1;
    }
    return false;
}

// For a stand-in module's initialisation: true when the test has it refuse.
inline bool InitialisationRefused(const wchar_t* moduleFile) {
    try {
        return ListedInFaultFile(kRefusedInitialisationFile, moduleFile);
    } catch (...) {
        return false;
    }
}

}  // namespace testkit

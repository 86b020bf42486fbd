/*
 * Plants a copy of the program's ptl.qvm as qvplanted.dll in a fresh folder and makes that folder
 * the current directory. The test then checks that qvn::RemoveCurrentDirectoryFromDllSearch stops
 * a bare-name load from finding the copy.
 */
#include "qvn/win/dll_search.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The running executable's folder: its full path up to the last backslash.
std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder = path;
    return folder.substr(0, folder.find_last_of(L'\\'));
}

// A DLL planted in the current directory is found by its bare name until the directory leaves the search.
TEST(DllSearchTest, ThePlantedDllInTheCurrentDirectoryIsNoLongerFound) {
    const std::wstring folder = L"C:\\qv_dll_search_" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring planted = folder + L"\\qvplanted.dll";
    ASSERT_TRUE(CopyFileW((ProgramFolder() + L"\\ptl.qvm").c_str(), planted.c_str(), FALSE));
    ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));

    HMODULE before = LoadLibraryW(L"qvplanted.dll");
    ASSERT_NE(before, nullptr);
    FreeLibrary(before);

    EXPECT_TRUE(qvn::RemoveCurrentDirectoryFromDllSearch());
    // Clearing the error first makes sure the error checked next comes from this load.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(L"qvplanted.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    // A full path still loads.
    HMODULE byPath = LoadLibraryW(planted.c_str());
    EXPECT_NE(byPath, nullptr);
    if (byPath != nullptr) FreeLibrary(byPath);

    // The current directory is moved back before the folder is removed, because Windows does not
    // remove a folder that is a process's current directory.
    SetCurrentDirectoryW(ProgramFolder().c_str());
    DeleteFileW(planted.c_str());
    RemoveDirectoryW(folder.c_str());
}

}  // namespace

// Reads a shortcut file back through the shell's own link object, for the shortcut tests.
#pragma once

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

namespace cleanup_test {

// What a shortcut file holds, as the shell's link object reads it.
struct LinkContents {
    bool loaded = false;
    std::wstring target;
    std::wstring workingFolder;
    std::wstring description;
    int iconIndex = -1;
};

inline LinkContents ReadLink(const std::wstring& path) {
    LinkContents contents;
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
        return contents;
    }
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        if (SUCCEEDED(file->Load(path.c_str(), STGM_READ))) {
            contents.loaded = true;
            wchar_t text[1024] = {};
            link->GetPath(text, 1024, nullptr, SLGP_RAWPATH);
            contents.target = text;
            text[0] = L'\0';
            link->GetWorkingDirectory(text, 1024);
            contents.workingFolder = text;
            text[0] = L'\0';
            link->GetDescription(text, 1024);
            contents.description = text;
            text[0] = L'\0';
            link->GetIconLocation(text, 1024, &contents.iconIndex);
        }
        file->Release();
    }
    link->Release();
    return contents;
}

}  // namespace cleanup_test

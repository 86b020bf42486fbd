// The connector to the product's skin module ("SKIN_MODULE" in "UTIL_FOLDER"), which draws the product's
// own popups (the administrator lock, the removal confirmation) from a skin file. The look of the popups,
// their input fields and the comparison of what the user typed belong to the module; the program only
// names the popup and reads its answer.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "modules/connector.h"

class SkinCtl : public ModuleConnector {
  public:
    // The entry points, in the order they are kept.
    enum Entry : std::size_t {
        kInitialize,
        kUnInitialize,
        kDestroy,
        kLoadFile,
        kSetDialog,
        kShowPopup,
        kHidePopup,
        kCloseDialog,
        kSetCmdLine,
        kGetWnd,
        kSetPopup,
        kProcessMessage,
        kSetShowScreen,
        kQVSTSExecuteAction,
        kGetString,
        kSlotCount
    };

    SkinCtl() noexcept;
    // Gives the module back when it is still held.
    virtual ~SkinCtl();

    // Resolves the module, loads it (only when signed by the maker), binds the 15 names and starts it with
    // "Initialize"(module token, first, second). True when the module answers non-zero; a module that
    // refuses gets "UnInitialize"() and is freed again. The popup code passes its owner window as the
    // first argument.
    bool Load(HWND first, int second) noexcept;
    // The same from a path the caller resolved; for tests.
    bool LoadFromPath(const std::wstring& path, HWND first, int second) noexcept;

    // "LoadFile"(skin file, skin folder); 0 when unbound.
    int LoadFile(const std::wstring& skinFile, const std::wstring& skinFolder) noexcept;

    // "ShowPopup"(name, 0, 1, 1, 0): the popup's answer, 0 when unbound.
    int ShowPopup(const std::wstring& name) noexcept;

    // "UnInitialize"() when bound, then frees the module and clears every entry point.
    void Unload() noexcept;

    // The skin file the module is given: the data form's choice by language (GetSkinFilePath), with its
    // ".dat" turned back into ".skn". False, with an empty path, when nothing resolves.
    static bool GetSkinFilePath(std::wstring& path) noexcept;

  private:
    bool Start(HWND first, int second) noexcept;
};

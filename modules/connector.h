// The connector pattern that every product module other than the path module follows.
//
// A connector owns one load of its module: the handle, a table of entry points bound by export name in a
// fixed order, and a loaded flag. Each concrete connector declares its module (file and folder variables),
// its exports in slot order and whether its signer is checked, and adds only its own initialisation,
// unload rules and forwarders:
//
//     constexpr const char* kVersionExports[] = {"Initialize", "GetSpywareEngineVersion", ...};
//     constexpr ConnectorDeclaration kVersionModule{L"UTIL_FOLDER", L"VERSION_MODULE", kVersionExports};
//
//     class VersionInfoConnector : public ModuleConnector {
//       public:
//         VersionInfoConnector() : ModuleConnector(kVersionModule) {}
//         bool Load() { ... LoadModule(), then CallSlot<InitFn>(0, 0, BuildModuleToken().c_str()) ... }
//     };
//
// Two connectors of one module load it twice; the system counts the references.
//
// Destruction: the base frees nothing, and each connector's own destructor decides what happens to its
// module. The configuration and connection connectors leave it loaded: their users end the module's use
// with Unload at the point their sequence gives. Every other connector (report, process monitor, version,
// string, skin, HTTP, Security Center helper, firewall control, early-launch control) uninitialises where
// its module needs it and frees the module in its destructor. The destructor is virtual, so that a
// connector destroyed through a base pointer still runs its own.
#pragma once

#include <windows.h>

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "qvn/win/unique_handle.h"

struct ConnectorDeclaration {
    // The folder and file variables that the path module resolves to the module's full path.
    const wchar_t* folderVariable;
    const wchar_t* fileVariable;
    // The exports, in slot order.
    std::span<const char* const> exports;
    // The module is loaded only when signed by one of the maker's companies.
    bool checkSigner = false;
};

class ModuleConnector {
  public:
    explicit ModuleConnector(const ConnectorDeclaration& declaration);
    virtual ~ModuleConnector();
    ModuleConnector(const ModuleConnector&) = delete;
    ModuleConnector& operator=(const ModuleConnector&) = delete;

    [[nodiscard]] HMODULE Handle() const noexcept { return module_.get(); }
    [[nodiscard]] bool IsLoaded() const noexcept { return loaded_ != 0; }
    [[nodiscard]] bool IsBound(std::size_t slot) const noexcept {
        return slot < slots_.size() && slots_[slot] != nullptr;
    }

  protected:
    // Binds a path module that someone else loaded, resolves the module's path (flag 1) and loads it by
    // that path. False when the path does not resolve, the signer check fails or the DLL does not load.
    bool LoadModule() noexcept;

    // Loads the module from a path that the caller resolved. Binds every export in slot order; a missing
    // export leaves its slot null and does not fail the load.
    bool LoadModuleFromPath(const std::wstring& path) noexcept;

    // Frees the module and forgets the handle, every slot and the loaded flag.
    void UnloadModule() noexcept;

    void SetLoaded(bool loaded) noexcept { loaded_ = loaded ? 1 : 0; }

    // The slot as the function type the export has; null while unbound.
    template <typename Fn>
    [[nodiscard]] Fn Slot(std::size_t slot) const noexcept {
        return slot < slots_.size() ? reinterpret_cast<Fn>(reinterpret_cast<void*>(slots_[slot])) : nullptr;
    }

    // Calls the slot when it is bound; otherwise returns the fallback.
    template <typename Fn, typename Result, typename... Args>
    Result CallSlot(std::size_t slot, Result fallback, Args... args) const noexcept {
        Fn fn = Slot<Fn>(slot);
        return fn != nullptr ? static_cast<Result>(fn(args...)) : fallback;
    }

  private:
    ConnectorDeclaration declaration_;
    qvn::UniqueLibrary module_;
    int loaded_ = 0;
    std::vector<FARPROC> slots_;
};

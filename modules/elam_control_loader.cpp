/*
 * Loads the early-launch control library from a caller-given path and holds the one interface it
 * hands out. The pointer and the library live and die together, so Unload and the destructor clear
 * the pointer before freeing.
 */
#include "modules/elam_control_loader.h"

namespace {

constexpr const char* kElamExports[] = {"DrlElamControlGetInstance"};
constexpr std::size_t kGetInstance = 0;
constexpr ConnectorDeclaration kElamLibrary{L"REALTIME_WATCH_FOLDER", L"FILE_ELAM_CONTROL", kElamExports,
                                            true};
constexpr wchar_t kInstanceName[] = L"ElamInstance";

}  // namespace

ElamControlLoader::ElamControlLoader() noexcept : ModuleConnector(kElamLibrary) {}

ElamControlLoader::~ElamControlLoader() { Unload(); }

drl::ElamControlInterface* ElamControlLoader::Load(const std::wstring& path) noexcept {
    // An earlier library is freed first, so a second Load never holds two.
    Unload();
    if (!LoadModuleFromPath(path)) return nullptr;
    const auto getInstance = Slot<drl::ElamControlGetInstanceFn>(kGetInstance);
    instance_ = getInstance != nullptr ? getInstance(kInstanceName) : nullptr;
    if (instance_ == nullptr) {
        // A library without an interface goes back at once, and the loaded flag stays unset.
        UnloadModule();
        return nullptr;
    }
    SetLoaded(true);
    return instance_;
}

void ElamControlLoader::Unload() noexcept {
    instance_ = nullptr;
    UnloadModule();
}

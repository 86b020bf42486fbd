#include "modules/connector.h"

#include <utility>

#include "modules/path_module.h"
#include "qvn/win/dll_search.h"
#include "qvn/win/signature_reader.h"

ModuleConnector::ModuleConnector(const ConnectorDeclaration& declaration)
    : declaration_(declaration), slots_(declaration.exports.size(), nullptr) {}

// The base frees nothing (see the header): a module that the concrete connector did not unload stays
// loaded, and its reference is handed over to its users' later Unload or to the process's end.
ModuleConnector::~ModuleConnector() { (void)module_.Take(); }

bool ModuleConnector::LoadModule() noexcept {
    try {
        PathModule::BindIfLoaded();
        std::wstring path;
        PathModule::GetFilePath(declaration_.folderVariable, declaration_.fileVariable, path, 1);
        return LoadModuleFromPath(path);
    } catch (...) {
        return false;
    }
}

bool ModuleConnector::LoadModuleFromPath(const std::wstring& path) noexcept {
    if (path.empty()) return false;
    if (declaration_.checkSigner && !qvn::IsSignedByProductSigner(path)) return false;
    qvn::UniqueLibrary module{qvn::LoadModuleByFullPath(path)};
    if (!module) return false;
    module_ = std::move(module);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        slots_[i] = GetProcAddress(module_.get(), declaration_.exports[i]);
    }
    return true;
}

void ModuleConnector::UnloadModule() noexcept {
    module_.Reset();
    for (FARPROC& slot : slots_) slot = nullptr;
    loaded_ = 0;
}

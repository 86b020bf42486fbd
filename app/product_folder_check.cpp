/*
 * Checks that this program runs from the folder the product recorded, and remembers that folder
 * for later steps in the same process. The recorded path comes from the configuration module,
 * reached through a connector wrapped as a DataConfiguration. When the configuration has no path,
 * it comes from the registry and is then written back to the configuration. The accepted folder is
 * one process-wide string behind a static lock: IsRunFromProductFolder sets it when it passes, and
 * AcceptedProductFolder reads it.
 */
#include "app/product_folder_check.h"

#include <windows.h>

#include <memory>

#include "modules/config_connector.h"
#include "qvn/core/maker_registry_key.h"
#include "qvn/core/registry_text.h"
#include "qvn/win/own_program.h"
#include "qvn/win/registry_tool.h"
#include "qvn/win/sync_object.h"

namespace app {

namespace {

// A function-local static is built on its first use, so the lock exists whenever SetAccepted or
// AcceptedProductFolder take it.
qvn::SyncObjectEx& AcceptedLock() noexcept {
    static qvn::SyncObjectEx lock;
    return lock;
}
// Empty until the check passes, and read or written only while AcceptedLock is held.
std::wstring g_accepted;

void SetAccepted(const std::wstring& folder) {
    const qvn::SyncLock lock(AcceptedLock());
    g_accepted = folder;
}

std::wstring WithoutOneTrailingBackslash(std::wstring folder) {
    if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    return folder;
}

// The data strings of the product's configuration module, through its connector. The module is
// unloaded when the object goes.
class ModuleDataConfiguration : public DataConfiguration {
  public:
    ~ModuleDataConfiguration() override { connector_.Unload(); }

    // The module is open when its DLL loaded, whatever its initialisation answered.
    bool Open() noexcept {
        connector_.Load();
        return connector_.IsLoaded();
    }

    // The connector always passes 0, the only argument the check uses.
    void LoadDataConfig(int /*argument*/) noexcept override { connector_.LoadDataConfig(); }
    std::wstring GetDataTypeStr(const std::wstring& key) noexcept override {
        try {
            std::wstring text;
            connector_.GetDataString(key, text);
            return text;
        } catch (...) {
            return std::wstring();
        }
    }
    void SetDataTypeStr(const std::wstring& key, const std::wstring& value) noexcept override {
        connector_.SetDataString(key, value);
    }
    void SaveDataConfig() noexcept override { connector_.CallSaveDataConfig(); }

  private:
    ConfigConnector connector_;
};

std::unique_ptr<DataConfiguration> OpenConfiguration() noexcept {
    try {
        auto config = std::make_unique<ModuleDataConfiguration>();
        // A module whose DLL did not load gives null, which IsRunFromProductFolder takes as a
        // failed check.
        if (!config->Open()) return nullptr;
        return config;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

std::wstring RecordedProductPath(DataConfiguration& config) noexcept {
    try {
        config.LoadDataConfig(0);
        std::wstring productPath = config.GetDataTypeStr(L"productPath");
        // A stored path wins, and the registry is read only when the configuration has none.
        if (!productPath.empty()) return productPath;
        DWORD type = 0;
        // The product's own key below the maker's, whose name is a build setting.
        const std::wstring productKey = std::wstring(L"SOFTWARE\\") + qvn::kMakerRegistryName + L"\\Qelvo";
        if (!qvn::ReadStringValue(qvn::kMachineRootName, productKey, L"RootDir", productPath, type)) {
            productPath.clear();
        }
        // Only a path that was found is stored and saved, so the next run reads it straight from
        // the configuration.
        if (!productPath.empty()) {
            config.SetDataTypeStr(L"productPath", productPath);
            config.SaveDataConfig();
        }
        return productPath;
    } catch (...) {
        return std::wstring();
    }
}

bool IsSameFolder(const std::wstring& ownFolder, const std::wstring& productPath) noexcept {
    try {
        return _wcsicmp(WithoutOneTrailingBackslash(ownFolder).c_str(),
                        WithoutOneTrailingBackslash(productPath).c_str()) == 0;
    } catch (...) {
        return false;
    }
}

std::wstring OwnFolder() noexcept {
    return qvn::OwnProgramFolder(MAX_PATH, qvn::DriveRootForm::kWithBackslash);
}

bool IsRunFromProductFolder() noexcept {
    std::unique_ptr<DataConfiguration> config = OpenConfiguration();
    if (!config) return false;
    const std::wstring productPath = RecordedProductPath(*config);
    // The configuration, and with it its module, goes as soon as the path is read, before the
    // folders are compared.
    config.reset();
    if (productPath.empty()) return false;
    const std::wstring ownFolder = OwnFolder();
    // A program whose own path cannot be read is not known to run from the product folder.
    if (ownFolder.empty()) return false;
    if (!IsSameFolder(ownFolder, productPath)) return false;
    // A failure to store the folder is swallowed and the check still passes. The accepted folder
    // then keeps its earlier value, which is empty when the check has not passed before, and
    // LeaveProductFolderToRestart leaves no folder to the restart.
    try {
        SetAccepted(ownFolder);
    } catch (...) {
    }
    return true;
}

std::wstring AcceptedProductFolder() {
    const qvn::SyncLock lock(AcceptedLock());
    return g_accepted;
}

void SetAcceptedProductFolderForTesting(const wchar_t* folder) {
    SetAccepted(folder != nullptr ? folder : L"");
}

}  // namespace app

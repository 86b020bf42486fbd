// The check that this program runs from the product folder that the product recorded.
#pragma once

#include <string>

namespace app {

// The configuration module's data strings, as far as the check uses them.
class DataConfiguration {
  public:
    virtual ~DataConfiguration() = default;
    virtual void LoadDataConfig(int argument) noexcept = 0;
    [[nodiscard]] virtual std::wstring GetDataTypeStr(const std::wstring& key) noexcept = 0;
    virtual void SetDataTypeStr(const std::wstring& key, const std::wstring& value) noexcept = 0;
    virtual void SaveDataConfig() noexcept = 0;
};

// The recorded product path, from the configuration or else from the registry's "RootDir" (which is then
// stored in the configuration). Empty when neither knows it.
[[nodiscard]] std::wstring RecordedProductPath(DataConfiguration& config) noexcept;

// The two folders are the same: one trailing backslash dropped from each, letters compared without case.
[[nodiscard]] bool IsSameFolder(const std::wstring& ownFolder, const std::wstring& productPath) noexcept;

// This program's own folder.
[[nodiscard]] std::wstring OwnFolder() noexcept;

// The whole check: false when the configuration module cannot be opened, no product path is known, or this
// program is not in that folder. When it passes, this program's folder is the accepted product folder.
[[nodiscard]] bool IsRunFromProductFolder() noexcept;

// The folder that the check accepted in this process; empty when it has not passed.
[[nodiscard]] std::wstring AcceptedProductFolder();

// Test seam: the folder taken as accepted (null: none).
void SetAcceptedProductFolderForTesting(const wchar_t* folder);

}  // namespace app
